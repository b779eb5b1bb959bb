// The ping stand-in against the real Linux ping, inside the test's own network
// namespace: replies on loopback, an unreachable range, a host that never
// answers, and arguments that must never reach the real ping.
#include "netnstestmain.h"

#include "platform/win/winsim.h"

#include <QJsonArray>

#include <QFile>
#include <QProcess>

// Each test slot runs ping.exe from the directory in ZAVIX_BIN_DIR as a child process, then checks
// its exit code and its standard output split into lines.
class TestPingStandIn : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Stays -1 when the process does not finish within the wait, so a hung or unstarted run
        // fails every exit-code comparison.
        int exitCode = -1;
        QStringList lines;
    };

    Run ping(const QStringList &args)
    {
        QProcess p;
        p.start(qEnvironmentVariable("ZAVIX_BIN_DIR") + QStringLiteral("/ping.exe"), args);
        Run run;
        // On a timeout or a failed start the returned Run keeps exitCode -1 and holds no lines.
        if (!p.waitForFinished(15000))
            return run;
        run.exitCode = p.exitCode();
        const QByteArray out = p.readAllStandardOutput();
        run.lines = QString::fromLatin1(out).split(QStringLiteral("\r\n"));
        // Output ending in CRLF leaves a trailing empty string after the split; dropping it lets
        // last() return the final text line.
        while (!run.lines.isEmpty() && run.lines.last().isEmpty())
            run.lines.removeLast();
        return run;
    }

private slots:
    void initTestCase()
    {
        QString error;
        // Puts the WinSim state, including the journal read by refused(), under the scratch
        // directory before any run.
        WinSim::setStateDir(TestNamespace::scratchDir() + QStringLiteral("/winsim"));
        // 127.0.66.0/24 has no route at all: the real ping fails at once.
        QVERIFY2(TestNamespace::ip(
                     { "route", "add", "unreachable", "127.0.66.0/24", "table", "local" }, &error),
            qPrintable(error));
    }

    void reply_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("sent");
        QTest::newRow("the client's form") << QStringList { "127.0.0.1", "-n", "1" } << 1;
        // Switches come before the host, the count uses the slash form, and -w sets a timeout; two
        // replies are expected.
        QTest::newRow("switches first, slash form")
            << QStringList { "/n", "2", "-w", "1000", "127.0.0.7" } << 2;
    }

    void reply()
    {
        QFETCH(QStringList, args);
        QFETCH(int, sent);
        const Run run = ping(args);
        QCOMPARE(run.exitCode, 0);
        const QString host = args.at(args.indexOf(QRegularExpression(QStringLiteral("127\\..*"))));
        QCOMPARE(run.lines.at(1), QStringLiteral("Pinging %1 with 32 bytes of data:").arg(host));
        // Exactly one reply line per packet sent, e.g. two for the second row.
        QCOMPARE(
            run.lines.filter(QStringLiteral("Reply from ") + host + ": bytes=32 time<1ms TTL=64")
                .size(),
            sent);
        QVERIFY(run.lines.contains(
            QStringLiteral("    Packets: Sent = %1, Received = %1, Lost = 0 (0% loss),")
                .arg(sent)));
        QCOMPARE(
            run.lines.last(), QStringLiteral("    Minimum = 0ms, Maximum = 0ms, Average = 0ms"));
    }

    void noRoute()
    {
        const Run run = ping({ "127.0.66.1", "-n", "1" });
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.lines.contains(QStringLiteral("PING: transmit failed. General failure.")));
        // With nothing received, the packet summary is the last line and no round-trip line
        // follows.
        QCOMPARE(run.lines.last(),
            QStringLiteral("    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),"));
    }

    void noAnswer()
    {
        // Setting this switch to 1 makes the kernel of the test's namespace drop echo requests, so
        // the ping gets no answer; -w 300 keeps the wait short.
        QFile ignore(QStringLiteral("/proc/sys/net/ipv4/icmp_echo_ignore_all"));
        QVERIFY(ignore.open(QIODevice::WriteOnly));
        ignore.write("1");
        ignore.close();
        const Run run = ping({ "127.0.0.1", "-n", "1", "-w", "300" });
        // Restored before any check, since a failing QCOMPARE returns at once and would leave echo
        // replies off for the later tests.
        QVERIFY(ignore.open(QIODevice::WriteOnly));
        ignore.write("0");
        ignore.close();

        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.lines.contains(QStringLiteral("Request timed out.")));
        QCOMPARE(run.lines.last(),
            QStringLiteral("    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),"));
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("answer");
        QTest::newRow("host is an option") << QStringList { "-c", "-n", "1" } << "Bad option -c.";
        QTest::newRow("long option") << QStringList { "--help" } << "Bad option --help.";
        // A host carrying shell text is refused as an unknown name rather than passed on.
        QTest::newRow("shell text") << QStringList { "127.0.0.1;reboot", "-n", "1" }
                                    << "Ping request could not find host 127.0.0.1;reboot. Please "
                                       "check the name and try again.";
        QTest::newRow("blank inside") << QStringList {
            "127.0.0.1 -f", "-n", "1"
        } << "Ping request could not find host 127.0.0.1 -f. Please check the name and try again.";
        QTest::newRow("second host")
            << QStringList { "127.0.0.1", "127.0.0.2" } << "Bad parameter 127.0.0.2.";
        QTest::newRow("no host") << QStringList { "-n", "1" } << "IP address must be specified.";
        QTest::newRow("count not a number") << QStringList { "127.0.0.1", "-n",
            "x" } << "Bad value for option -n, valid range is from 1 to 4294967295.";
        QTest::newRow("unsupported switch")
            << QStringList { "127.0.0.1", "-t" } << "Bad option -t.";
    }

    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, answer);
        // Cleared first so the journal holds only this run's entry.
        WinSim::clearJournal();
        const Run run = ping(args);
        QCOMPARE(run.exitCode, 1);
        // The refusal message is the whole output.
        QCOMPARE(run.lines, QStringList { answer });

        // The journal shows the refused run as it was asked.
        const QList<QJsonObject> journal = WinSim::journalEntries();
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal.first().value("who").toString(), QStringLiteral("ping"));
        // The journal records the refused arguments exactly as given.
        QCOMPARE(journal.first().value("args").toVariant().toStringList(), args);
        QCOMPARE(journal.first().value("rc").toInt(), 1);
    }

    void unknownName()
    {
        // Names under .invalid never resolve, so the lookup fails.
        const Run run = ping({ "no-such-host.invalid", "-n", "1" });
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.lines.last(),
            QStringLiteral("Ping request could not find host "
                           "no-such-host.invalid. Please check the name and try again."));
    }
};

ZAVIX_NETNS_TEST_MAIN(TestPingStandIn)
#include "tst_pingstandin.moc"
