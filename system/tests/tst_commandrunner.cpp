// The command runner and the process waits: numbered log lines, output,
// exit codes, time-outs, programs that cannot start, and the command mapping
// that sends Windows command names to the stand-ins and never to PATH.
#include "core/settings.h"
#include "platform/win/childprocess.h"
#include "system/systemhelper.h"
#include "systemtestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace SystemTest;

namespace {

QStringList linesOfCommand(int number)
{
    QStringList lines;
    const QString head = QStringLiteral("======== %1) ").arg(number);
    const QString tail = QStringLiteral("  %1) [").arg(number);
    for (const QString &line : capturedLog()) {
        if (line.startsWith(head) || line.startsWith(tail))
            lines << line;
    }
    return lines;
}

// The processes whose parent is this one (a child not yet reaped included), as "pid comm".
QStringList childrenOfThisProcess()
{
    QStringList children;
    const QString self = QString::number(::getpid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold blanks, so the fields after its ")".
        const QString line = QString::fromLocal8Bit(stat.readAll());
        const QStringList after
            = line.mid(line.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (after.size() > 1 && after.at(1) == self)
            children << line.left(line.lastIndexOf(QLatin1Char(')')) + 1);
    }
    return children;
}

int lastCommandNumber()
{
    const QRegularExpression pattern(QStringLiteral("^======== (\\d+)\\) "));
    int number = 0;
    for (const QString &line : capturedLog()) {
        const auto match = pattern.match(line);
        if (match.hasMatch())
            number = match.captured(1).toInt();
    }
    return number;
}

} // namespace

class TestCommandRunner : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void runsInPrivateNetworkNamespace();
    void windowsCommandNamesRunTheStandIns();
    void hostProgramsAreNotFoundByBareName();
    void numberedLogLinesAndQuietCommands();
    void outputIsReturnedWholeAndLoggedWithoutBlankLines();
    void errorsAndExitCode();
    void firstCommandOfAPlainThreadSeesItsEnd();
    void programSeesWhatQProcessGaveIt_data();
    void programSeesWhatQProcessGaveIt();
    void commandEndsWithItsProgramNotWithWhatItLeft();
    void timeout_data();
    void timeout();
    void floodingProgramEndsAtItsTimeOut_data();
    void floodingProgramEndsAtItsTimeOut();
    void programThatCannotStartIsAFailure();
    void fullLogOffLogsNothing();
    void programInAppFolderIsShownShortened();
    void commandLineWithBlanksIsOneProgram();
    void waitForProcessStoppedAndRunning();
    // Last: the end's limits hold for the rest of the process.
    void theProgramsEndBoundsEveryCommand();

private:
    QTemporaryDir m_dir;
};

void TestCommandRunner::initTestCase()
{
    QFile::remove(Settings::fileName());
    installLogCapture();
}

void TestCommandRunner::init()
{
    useFreshState(m_dir.path(), WinSim::defaultState());
    Settings::instance()->setValue(QStringLiteral("FullLog"), true);
    clearCapturedLog();
}

void TestCommandRunner::runsInPrivateNetworkNamespace()
{
    QVERIFY2(QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"))
            != QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net")),
        "system tests must run under unshare -n");
}

void TestCommandRunner::windowsCommandNamesRunTheStandIns()
{
    QString output;
    QCOMPARE(SystemHelper::execCommand("route", { "print" }, output, -1, false, false), 0);
    QVERIFY(output.contains(QLatin1String("IPv4 Route Table")));
    QCOMPARE(commandsOf("route"), QList<QStringList> { { "print" } });
    QCOMPARE(
        SystemHelper::execCommand("netsh",
            { "interface", "ipv4", "show", "dnsservers", "Ethernet" }, output, -1, false, false),
        0);
    QCOMPARE(commandsOf("netsh").size(), 1);
}

void TestCommandRunner::hostProgramsAreNotFoundByBareName()
{
    // "true" exists on this host's PATH; a bare name must only ever mean a
    // stand-in of the program folder.
    QString output;
    QCOMPARE(SystemHelper::execCommand("true", {}, output, -1, false, false),
        SystemHelper::CommandNotStarted);
}

void TestCommandRunner::numberedLogLinesAndQuietCommands()
{
    QString output;
    SystemHelper::execCommand("route", { "print" }, output, -1, false, false);
    const int first = lastCommandNumber();
    QVERIFY(first > 0);
    const QStringList lines = linesOfCommand(first);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0),
        QStringLiteral("======== %1) command: route print | timeout -1 ms").arg(first));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("  %1) [").arg(first)));
    QVERIFY(lines.at(1).contains(QLatin1String(" ms] command result <0> | ")));

    SystemHelper::execCommand("route", { "print" }, output, -1, true, false); // quiet
    SystemHelper::execCommand("route", { "print" }, output, -1, false, false);
    QCOMPARE(lastCommandNumber(), first + 2); // the quiet one took a number too
    QVERIFY(linesOfCommand(first + 1).isEmpty());
}

void TestCommandRunner::outputIsReturnedWholeAndLoggedWithoutBlankLines()
{
    QString output;
    QCOMPARE(SystemHelper::execCommand(
                 "/bin/sh", { "-c", "printf 'a\\r\\n\\r\\nb\\r\\n'" }, output, -1, false, false),
        0);
    QCOMPARE(output, QStringLiteral("a\r\n\r\nb\r\n"));
    const QStringList lines = linesOfCommand(lastCommandNumber());
    QVERIFY(lines.last().endsWith(QStringLiteral("command result <0> | <a\r\nb\r>")));
}

void TestCommandRunner::errorsAndExitCode()
{
    QString output;
    QCOMPARE(SystemHelper::execCommand(
                 "/bin/sh", { "-c", "echo oops >&2; echo out; exit 3" }, output, -1, false, false),
        3);
    QCOMPARE(output, QStringLiteral("out\n"));
    QVERIFY(linesOfCommand(lastCommandNumber())
                .last()
                .contains(QLatin1String("command result <3> | errors: <oops\n> | <out> ")));
}

void TestCommandRunner::firstCommandOfAPlainThreadSeesItsEnd()
{
    // A thread not started by QThread has no event dispatcher until its first
    // event loop; the command must still see its program end, not time out.
    int result = 0;
    QString output;
    std::thread worker([&] {
        result = SystemHelper::execCommand(
            "/bin/sh", { "-c", "echo done" }, output, 20000, false, false);
    });
    worker.join();
    QCOMPARE(result, 0);
    QCOMPARE(output, QStringLiteral("done\n"));
}

// What a started program finds of its own: the client's environment and working folder, pipes
// for its three channels (standard input held open, nothing written to it), SIGPIPE at its
// default although the client ignores it, and output far larger than a pipe holds.
void TestCommandRunner::programSeesWhatQProcessGaveIt_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("output");
    qputenv("ZAVIX_RUNNER_PROBE", "probe value");
    QTest::newRow("environment") << "printf '%s' \"$ZAVIX_RUNNER_PROBE\"" << -1 << 0
                                 << "probe value";
    QTest::newRow("working folder") << "pwd" << -1 << 0 << QDir::currentPath() + "\n";
    QTest::newRow("pipes, standard input open")
        << "test -p /dev/stdin && test -p /dev/stdout && test -p /dev/stderr && echo pipes;"
           " read line; echo \"read $line\""
        << 500 << -1 << "pipes\n";
    // A program ended by a signal: the signal's number, as QProcess reports it on Linux.
    QTest::newRow("SIGPIPE at its default") << "kill -PIPE $$; echo ignored" << -1 << 13 << "";
    QTest::newRow("output larger than a pipe holds")
        << "head -c 1000000 /dev/zero | tr '\\0' x" << -1 << 0 << QString(1000000, 'x');
}

void TestCommandRunner::programSeesWhatQProcessGaveIt()
{
    QFETCH(QString, script);
    QFETCH(int, timeoutMs);
    QFETCH(int, result);
    QFETCH(QString, output);
    ::signal(SIGPIPE, SIG_IGN); // as Qt has it in the client once it has used a pipe
    QString received;
    QCOMPARE(
        SystemHelper::execCommand("/bin/sh", { "-c", script }, received, timeoutMs, false, true),
        result);
    QCOMPARE(received.size(), output.size());
    QCOMPARE(received, output);
}

// A program that leaves a process of its own behind, holding its output open: the command
// ends with the program (its time-out would give -1), and what it wrote is returned.
void TestCommandRunner::commandEndsWithItsProgramNotWithWhatItLeft()
{
    QString output;
    QCOMPARE(SystemHelper::execCommand(
                 "/bin/sh", { "-c", "sleep 60 & echo $!" }, output, 20000, false, false),
        0);
    const pid_t left = pid_t(output.trimmed().toLongLong());
    QVERIFY(left > 0);
    QCOMPARE(::kill(left, SIGKILL), 0);
}

void TestCommandRunner::timeout_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("kill flag") << true;
    QTest::newRow("no kill flag") << false;
}

void TestCommandRunner::timeout()
{
    QFETCH(bool, kill);
    QString output;
    QCOMPARE(SystemHelper::execCommand(
                 "/bin/sh", { "-c", "echo $$; exec sleep 30" }, output, 300, false, kill),
        -1);
    QVERIFY(capturedLog().contains(QStringLiteral("/bin/sh timeout expired")));
    const QString pid = output.trimmed();
    QVERIFY(!pid.isEmpty()); // what was written before the time-out is returned
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))); // killed and reaped
}

void TestCommandRunner::floodingProgramEndsAtItsTimeOut_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("toErrors");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("kill");
    // Started as the program itself, it floods as soon as it runs. To its standard error it
    // goes through a shell, whose own start of it comes on top: that case waits longer, so that
    // the flood has begun however late each start is.
    const QString yes = QStringLiteral("/usr/bin/yes");
    QTest::newRow("output, kill flag") << yes << QStringList() << false << 500 << true;
    QTest::newRow("output, no kill flag") << yes << QStringList() << false << 500 << false;
    QTest::newRow("errors, kill flag")
        << QStringLiteral("/bin/sh") << QStringList { "-c", "exec /usr/bin/yes >&2" } << true << 800
        << true;
}

// A program that writes without end, faster than the runner reads: the time-out bounds the
// whole command, the reading of its output included, and the runner keeps what it read until
// then: at most its rate per millisecond of the run, and what the pipes held at its end.
void TestCommandRunner::floodingProgramEndsAtItsTimeOut()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, toErrors);
    QFETCH(int, timeoutMs);
    QFETCH(bool, kill);
    QVERIFY(QFileInfo(QStringLiteral("/usr/bin/yes")).isExecutable());
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    const qint64 capacity = ::fcntl(ends[0], F_GETPIPE_SZ);
    ::close(ends[0]);
    ::close(ends[1]);
    QVERIFY(capacity > 0);

    QElapsedTimer took;
    took.start();
    QString output;
    QString errors;
    const int result = SystemHelper::execCommand(
        program, arguments, output, timeoutMs, false, kill, {}, &errors);
    const qint64 ms = took.elapsed();
    QCOMPARE(result, -1);
    const QString &flood = toErrors ? errors : output;
    QVERIFY2(flood.startsWith(QStringLiteral("y\ny\ny\n")), qPrintable(flood.left(20)));
    const qint64 bound = (ms + 1) * ChildProcess::outputBytesPerMs + 2 * capacity;
    QVERIFY2(flood.size() <= bound,
        qPrintable(
            QStringLiteral("%1 bytes in %2 ms; at most %3").arg(flood.size()).arg(ms).arg(bound)));
    // Killed and reaped, with the kill flag or by the runner's end.
    QCOMPARE(childrenOfThisProcess(), QStringList());
}

void TestCommandRunner::programThatCannotStartIsAFailure()
{
    QString output;
    QCOMPARE(SystemHelper::execCommand("/nonexistent/program", {}, output, -1, false, false),
        SystemHelper::CommandNotStarted);
    QCOMPARE(SystemHelper::execCommandLine("/nonexistent/program", output, -1),
        SystemHelper::CommandNotStarted);
}

void TestCommandRunner::fullLogOffLogsNothing()
{
    Settings::instance()->setValue(QStringLiteral("FullLog"), false);
    QString output;
    QCOMPARE(SystemHelper::execCommand("route", { "print" }, output, -1, false, false), 0);
    QCOMPARE(lastCommandNumber(), 0);
    Settings::instance()->remove(QStringLiteral("FullLog"));
    SystemHelper::execCommand("route", { "print" }, output, -1, false, false);
    QCOMPARE(Settings::instance()->value(QStringLiteral("FullLog")).toBool(), true); // written back
    QVERIFY(lastCommandNumber() > 0);
}

void TestCommandRunner::programInAppFolderIsShownShortened()
{
    const QString name = QStringLiteral("/probe-%1.sh").arg(QCoreApplication::applicationPid());
    const QString path = QCoreApplication::applicationDirPath() + name;
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit 0\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString output;
    QCOMPARE(SystemHelper::execCommand(path, { "x" }, output, -1, false, false), 0);
    QFile::remove(path);
    QCOMPARE(linesOfCommand(lastCommandNumber()).first(),
        QStringLiteral("======== %1) command: ...%2 x | timeout -1 ms")
            .arg(lastCommandNumber())
            .arg(name));
}

void TestCommandRunner::commandLineWithBlanksIsOneProgram()
{
    const QString path = m_dir.path() + QStringLiteral("/folder with blanks/installer.sh");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho installed\nexit 4\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString output;
    QCOMPARE(SystemHelper::execCommandLine(path, output, -1), 4);
    QCOMPARE(output, QStringLiteral("installed\n"));
}

void TestCommandRunner::waitForProcessStoppedAndRunning()
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    QVERIFY(SystemHelper::waitForProcessRunning(nullptr, QStringLiteral("/x/none.exe"), pid, 10));
    QVERIFY(!SystemHelper::waitForProcessStopped(nullptr, QStringLiteral("/x/none.exe"), pid, 0));
    child.kill();
    child.waitForFinished();
    QVERIFY(SystemHelper::waitForProcessStopped(nullptr, QStringLiteral("/x/none.exe"), pid, 10));
    SystemHelper::release();
}

// Once the program ends, a command that never returns (the route stand-in made to hang) is
// stopped after the per-command limit, one that was running already too (on another thread,
// counted from the end's begin); a command that answers runs as before; past the end's whole
// limit, none is started.
void TestCommandRunner::theProgramsEndBoundsEveryCommand()
{
    constexpr int perCommandMs = 3000;
    constexpr int totalMs = 8000;
    setSection(QStringLiteral("route"), QJsonObject { { "hang", QJsonArray { "delete" } } });
    const auto hung = [] {
        int entries = 0;
        for (const QJsonObject &entry : WinSim::journalEntries())
            entries += entry.value(QStringLiteral("hang")).toBool() ? 1 : 0;
        return entries;
    };
    int before = -2;
    std::thread earlier([&before] {
        QString output;
        before = SystemHelper::execCommand(
            "route", { "delete", "192.0.2.0", "mask", "255.255.255.0" }, output, -1, false, false);
    });
    QTRY_COMPARE_WITH_TIMEOUT(hung(), 1, 30000);
    QElapsedTimer ending;
    ending.start();
    SystemHelper::limitCommandsForEnd(perCommandMs, totalMs);

    QString output;
    QCOMPARE(SystemHelper::execCommand("route", { "print" }, output, -1, false, false), 0);
    QElapsedTimer took;
    took.start();
    QCOMPARE(SystemHelper::execCommand("route",
                 { "delete", "198.51.100.0", "mask", "255.255.255.0" }, output, -1, false, false),
        -1);
    QVERIFY2(took.elapsed() >= perCommandMs - 50, qPrintable(QString::number(took.elapsed())));
    earlier.join();
    QCOMPARE(before, -1);
    // The earlier one from the end's begin on, not from its own start.
    QVERIFY2(ending.elapsed() < totalMs, qPrintable(QString::number(ending.elapsed())));
    QCOMPARE(hung(), 2);
    QCOMPARE(capturedWarnings()
                 .filter(QStringLiteral("gave no answer in time while the program ends; stopped"))
                 .size(),
        2);
    // Stopped and reaped, both.
    QCOMPARE(childrenOfThisProcess(), QStringList());

    QTest::qWait(int(qMax<qint64>(0, totalMs - ending.elapsed())) + 100);
    const int commands = commandsOf("route").size();
    QCOMPARE(SystemHelper::execCommand("route", { "print" }, output, -1, false, false), -1);
    QCOMPARE(commandsOf("route").size(), commands);
    QVERIFY(capturedWarnings().contains(
        QStringLiteral("route print not run: the program's end has no time left")));
}

QTEST_GUILESS_MAIN(TestCommandRunner)
#include "tst_commandrunner.moc"
