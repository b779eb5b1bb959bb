// Latency measurement with the real system ping (through the Windows "ping"
// stand-in) inside the test's own network namespace: loopback servers answer,
// an unreachable range fails at once, and ICMP echo can be switched off to
// make every ping time out.
#include "services/getlocations.h"
#include "services/pingoutput.h"

#include "core/settingoption.h"
#include "core/settings.h"
#include "platform/win/winsim.h"

#include "messagelog.h"
#include "netnstestmain.h"
#include "servicefixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>

#include <unistd.h>

namespace {

void setEchoIgnored(bool ignored)
{
    // Writes "1" or "0" to the kernel's switch for ignoring every ICMP echo request; if the file
    // cannot be opened for writing, nothing changes and no error is raised. With "1", no ping to a
    // loopback address is answered, so each attempt runs into its time-out.
    QFile file(QStringLiteral("/proc/sys/net/ipv4/icmp_echo_ignore_all"));
    if (file.open(QIODevice::WriteOnly))
        file.write(ignored ? "1" : "0");
}

// Keeps only the journal entries that the ping program wrote, in the journal's order; the tests
// read "args", "rc", "out", "start" and "end" from them.
QList<QJsonObject> pingRuns()
{
    QList<QJsonObject> runs;
    for (const QJsonObject &e : WinSim::journalEntries()) {
        if (e.value(QStringLiteral("who")).toString() == QLatin1String("ping"))
            runs << e;
    }
    return runs;
}

// For each run's start time t, counts the runs whose [start, end) interval contains t; the peak
// overlap always begins at some start, so checking starts alone is enough. Example: runs (0,3),
// (1,4), (2,5) give 3 at t = 2, since 0 ≤ 2 < 3, 1 ≤ 2 < 4 and 2 ≤ 2 < 5.
int maxConcurrent(const QList<QJsonObject> &runs)
{
    int best = 0;
    for (const QJsonObject &r : runs) {
        const double t = r.value("start").toDouble();
        int n = 0;
        for (const QJsonObject &o : runs)
            n += (o.value("start").toDouble() <= t && t < o.value("end").toDouble()) ? 1 : 0;
        best = qMax(best, n);
    }
    return best;
}

// Ping stand-ins that are still children of this process.
int runningPingChildren()
{
    int n = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // Entries of /proc that are not processes have no stat file and are skipped here.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in the stat line is in parentheses and may itself hold spaces or ')',
        // so the fields are taken after the last ')'.
        const int close = text.lastIndexOf(')');
        // Skipping ") " makes field 0 the process state and field 1 the parent's pid.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (text.contains("(ping.exe)") && fields.size() > 1 && fields.at(1).toInt() == getpid())
            ++n;
    }
    return n;
}

// Builds a JSON array with one location object per (code, host) pair: the code fills "n" and the
// city name, and the host fills "h". A comma goes before every entry but the first, and an empty
// list gives "[]". Codes and hosts are inserted unescaped, so they must hold no quote or
// backslash.
QByteArray catalogue(const QList<QPair<QString, QString>> &codeAndHost)
{
    QByteArray doc = "[";
    for (const auto &entry : codeAndHost) {
        if (doc.size() > 1)
            doc += ',';
        doc += QStringLiteral(R"({"l":"City %1","h":"%2","c":"Land","n":"%1","z":"Test"})")
                   .arg(entry.first, entry.second)
                   .toUtf8();
    }
    return doc + "]";
}

} // namespace

// Each test builds its own GetLocations and calls stop() on it before returning. init() clears the
// WinSim journal, so pingRuns() sees only the current test's runs.
class TestLatency : public QObject
{
    Q_OBJECT

    ServiceFixture fixture;

    // Serves `doc` as the desktop list (and an empty IKE list) on the first base.
    void serve(const QByteArray &doc)
    {
        fixture.server.setRoutes(
            { { ServiceFixture::routeKey(Settings::locationsUrls(false).first()),
                  FixtureServer::ok(doc) },
                { ServiceFixture::routeKey(Settings::locationsUrls(true).first()),
                    FixtureServer::ok(R"({"VPNs":[]})") } });
    }

    // Polls every 50 ms with QTest::qWait, which keeps the event loop turning so queued
    // pingMeasured signals reach collect(). It checks done() once more at the end, so a condition
    // met just as the time runs out still passes. A 20000 ms limit means at most 400 waits.
    static bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        for (int waited = 0; !done() && waited < timeoutMs; waited += 50)
            QTest::qWait(50);
        return done();
    }

    // pingMeasured comes from the ping threads; collected here in the test's
    // thread, queued, as the view model receives it.
    QMap<QString, QList<int>> measured;
    // Each report is appended under its code, so repeated attempts keep every value in arrival
    // order and last() is the latest. The connection ends when the local GetLocations is destroyed
    // at the end of the test.
    void collect(GetLocations &locations)
    {
        measured.clear();
        connect(&locations, &GetLocations::pingMeasured, this,
            [this](const QString &code, int ms) { measured[code] << ms; });
    }

private slots:
    // The unreachable route goes into the local table of the test's own namespace; the whole test
    // case fails if `ip` reports an error.
    void initTestCase()
    {
        QString error;
        QVERIFY2(fixture.setUp(&error), qPrintable(error));
        WinSim::setStateDir(TestNamespace::scratchDir() + QStringLiteral("/winsim"));
        // 127.0.66.0/24 has no route: its pings fail at once.
        QVERIFY2(TestNamespace::ip(
                     { "route", "add", "unreachable", "127.0.66.0/24", "table", "local" }, &error),
            qPrintable(error));
    }

    void init()
    {
        setEchoIgnored(false);
        WinSim::clearJournal();
    }

    // Restores echo replies even when a test that turned them off stopped early at a failed check.
    void cleanup() { setEchoIgnored(false); }

    // An expected value of -1 means "no latency".
    void parsePingOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("ms");
        const QString reply
            = QStringLiteral("\r\nPinging 127.0.0.1 with 32 bytes of data:\r\nReply from "
                             "127.0.0.1: bytes=32 time=13ms TTL=64\r\n\r\n"
                             "Ping statistics for 127.0.0.1:\r\n    Packets: Sent = 1, Received = "
                             "1, Lost = 0 (0% loss),\r\n"
                             "Approximate round trip times in milli-seconds:\r\n    Minimum = "
                             "12ms, Maximum = 14ms, Average = 13ms\r\n");
        QTest::newRow("reply: the average") << reply << 0 << 13;
        QTest::newRow("ends in = 12ms") << "x\nAverage = 12ms" << 0 << 12;
        // The row expects the digits after the equals sign to be read with other characters
        // skipped, so "1 2" gives 12.
        QTest::newRow("digits apart") << "x\nAverage = 1 2" << 0 << 12;
        QTest::newRow("below 1 ms") << "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n"
                                    << 0 << 0;
        QTest::newRow("no equals sign") << "Request timed out.\r\n" << 0 << -1;
        QTest::newRow("Linux summary") << "rtt min/avg/max/mdev = 0.097/0.097/0.097/0.000 ms\n"
                                       << 0 << -1;
        // Eleven digits exceed the int range; the row expects -1 rather than a wrapped number.
        QTest::newRow("too many digits") << "Average = 99999999999ms" << 0 << -1;
        QTest::newRow("empty") << "" << 0 << -1;
        // Windows' time-out output: its last line would read as 1100 ms.
        QTest::newRow("timed out")
            << "Request timed out.\r\n\r\nPing statistics for 10.0.0.1:\r\n"
               "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\r\n"
            << 1 << -1;
        // "Destination host unreachable" counts as received and exits 0 on
        // Windows; its last line would read as 0 ms.
        QTest::newRow("unreachable, exit 0")
            << "Reply from 10.0.0.254: Destination host unreachable.\r\n\r\n"
               "Ping statistics for 10.0.0.1:\r\n"
               "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"
            << 0 << -1;
        // A complete reply with exit code -1 still reads as -1: the exit code outweighs the text.
        QTest::newRow("killed at its time-out") << reply << -1 << -1;
        QTest::newRow("not started") << QString() << -2 << -1;
    }

    void parsePingOutput()
    {
        QFETCH(QString, output);
        QFETCH(int, exitCode);
        QFETCH(int, ms);
        // Qualified with :: because this slot has the same name and would otherwise hide the free
        // function.
        QCOMPARE(::parsePingOutput(output, exitCode), ms);
    }

    void measuresEveryLocation()
    {
        QList<QPair<QString, QString>> servers;
        // Zero-padded to two digits, so the codes run p01 to p12 and all start with 'p', which the
        // checks below rely on.
        for (int i = 1; i <= 12; ++i)
            servers << qMakePair(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')),
                QStringLiteral("127.0.0.%1").arg(i));
        servers << qMakePair(QStringLiteral("v6"), QStringLiteral("::1"))
                << qMakePair(QStringLiteral("named"), QStringLiteral("localhost"))
                << qMakePair(QStringLiteral("dead"), QStringLiteral("127.0.66.1"));
        serve(catalogue(servers));
        // With "debugping" the attempts after the first are logged too.
        Settings::instance()->setValue(QStringLiteral("debugping"), true);
        MessageLog log;

        GetLocations locations(
            nullptr, Settings::locationsUrls(false), Settings::locationsUrls(true));
        collect(locations);
        QSignalSpy ok(&locations, &GetLocations::locatoinsGetSuccessfully);
        locations.updateLocations();
        // Waits up to 10 s for the location list before extracting it.
        QVERIFY(ok.wait(10000));
        QList<Location::Ptr> list;
        QList<Region::Ptr> regions;
        locations.extractLocations(list, regions);

        // Every answering location needs at least one value. "dead" and "named" need all six of
        // their reports.
        const auto done = [&] {
            const auto &values = measured;
            for (const auto &s : servers) {
                if (s.first == QLatin1String("dead") || s.first == QLatin1String("named")) {
                    // Three attempts, each reported twice.
                    if (values.value(s.first).size() < 6)
                        return false;
                } else if (!values.contains(s.first)) {
                    return false;
                }
            }
            return true;
        };
        QVERIFY(waitFor(done, 20000));
        // Stopped before the setting is removed, so no attempt runs without "debugging" logged.
        locations.stop();
        Settings::instance()->remove(QStringLiteral("debugping"));

        // The location without a usable host makes its three attempts and
        // their log lines, though no ping is run for it.
        const QString named = QStringLiteral("\"Land - City named - Test\"");
        QCOMPARE(log.count(QStringLiteral("can't ping location: ") + named), 3);
        QCOMPARE(log.count(QStringLiteral("can't parse ping result: ") + named), 3);
        QCOMPARE(measured.value(QStringLiteral("named")).size(), 6);
        QVERIFY(log.count(QStringLiteral("ping additional attempt 2")) >= 2);
        QVERIFY(log.count(QStringLiteral("ping additional attempt 3")) >= 2);

        const auto values = measured;
        for (const auto &s : servers) {
            const bool answers
                = s.first.startsWith(QLatin1Char('p')) || s.first == QLatin1String("v6");
            // Only the latest value of an answering location must be a real latency; for the
            // others, every reported value must be -1.
            if (answers)
                QVERIFY2(values.value(s.first).last() >= 0, qPrintable(s.first));
            else
                QCOMPARE(values.value(s.first).toVector(),
                    QVector<int>(values.value(s.first).size(), -1));
        }
        // Each Location's stored latency agrees: it is non-negative exactly for the p-codes and
        // "v6".
        for (const Location::Ptr &l : list)
            QCOMPARE(
                l->pingMs() >= 0, l->code().startsWith('p') || l->code() == QLatin1String("v6"));

        const QList<QJsonObject> runs = pingRuns();
        QStringList hosts;
        for (const QJsonObject &r : runs) {
            const QStringList args = r.value("args").toVariant().toStringList();
            // Every run is the host followed by "-n 1": one echo request per run.
            QCOMPARE(args.mid(1), QStringList({ "-n", "1" }));
            hosts << args.first();
        }
        // Only address literals are ever pinged.
        QVERIFY(!hosts.contains(QString()));
        QVERIFY(!hosts.contains(QStringLiteral("localhost")));
        // The unreachable address is run once per attempt, three times in all.
        QCOMPARE(hosts.count(QStringLiteral("127.0.66.1")), 3);
        // The journal's start and end times show at most five pings running at once.
        QVERIFY2(maxConcurrent(runs) <= 5, qPrintable(QString::number(maxConcurrent(runs))));
    }

    void timedOutPingReadsAsNoLatency()
    {
        setEchoIgnored(true);
        serve(catalogue({ qMakePair(QStringLiteral("silent"), QStringLiteral("127.0.0.5")) }));
        GetLocations locations(
            nullptr, Settings::locationsUrls(false), Settings::locationsUrls(true));
        collect(locations);
        locations.updateLocations();
        // Attempts of 3, 4 and 5 s; the last one ends with the stand-in's own
        // Windows time-out answer.
        QVERIFY(waitFor(
            [] { return !pingRuns().isEmpty() && pingRuns().last().value("rc").toInt() == 1; },
            20000));
        // Six values, as with "dead" in measuresEveryLocation.
        QVERIFY(waitFor([&] { return measured.value("silent").size() >= 6; }, 15000));
        locations.stop();
        QVERIFY(pingRuns().last().value("out").toString().contains("Lost = 1 (100% loss),"));
        const QList<int> values = measured.value("silent");
        QCOMPARE(values.toVector(), QVector<int>(values.size(), -1));
    }

    void disabledLatencyTestStartsNoPing()
    {
        serve(catalogue({ qMakePair(QStringLiteral("p01"), QStringLiteral("127.0.0.1")) }));
        GetLocations locations(
            nullptr, Settings::locationsUrls(false), Settings::locationsUrls(true));
        SettingOption::Ptr disabled(new SettingOption(true, false));
        locations.setOptionDisableLatencyTest(disabled);
        collect(locations);
        QSignalSpy ok(&locations, &GetLocations::locatoinsGetSuccessfully);
        locations.updateLocations();
        QVERIFY(ok.wait(10000));
        // Leaves 2.5 s after the list arrives for any ping to start; none may.
        QTest::qWait(2500);
        QVERIFY(pingRuns().isEmpty());
        QVERIFY(measured.isEmpty());

        // Clearing the option starts measuring without another updateLocations() call.
        disabled->setValue(false);
        QVERIFY(waitFor([&] { return !measured.isEmpty(); }, 5000));
        QCOMPARE(measured.firstKey(), QStringLiteral("p01"));
        locations.stop();
    }

    void stopEndsRunningPings()
    {
        // Every ping goes unanswered for its whole attempt (3 s and more): the
        // stop kills the running ones at once, and their cut-off answers are
        // not reported as measurements.
        setEchoIgnored(true);
        QList<QPair<QString, QString>> servers;
        for (int i = 1; i <= 8; ++i)
            servers << qMakePair(QStringLiteral("s%1").arg(i), QStringLiteral("127.0.0.%1").arg(i));
        serve(catalogue(servers));
        GetLocations locations(
            nullptr, Settings::locationsUrls(false), Settings::locationsUrls(true));
        collect(locations);
        QSignalSpy ok(&locations, &GetLocations::locatoinsGetSuccessfully);
        locations.updateLocations();
        QVERIFY(ok.wait(10000));
        // Passes only once exactly five pings run as children; more than five at once would make
        // this wait time out.
        QVERIFY(waitFor([] { return runningPingChildren() == 5; }, 5000));
        QElapsedTimer elapsed;
        elapsed.start();
        locations.stop();
        // stop() must return within 2 s although each unanswered attempt lasts 3 s or more.
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(runningPingChildren(), 0);
        const int runs = pingRuns().size();
        QTest::qWait(500);
        // No further run is journaled in the 500 ms after stop().
        QCOMPARE(pingRuns().size(), runs);
        // On failure, the message lists the codes that were still reported.
        QVERIFY2(measured.isEmpty(), qPrintable(QStringList(measured.keys()).join(' ')));
    }
};

ZAVIX_NETNS_TEST_MAIN(TestLatency)
#include "tst_latency.moc"
