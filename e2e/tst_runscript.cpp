// The run command (scripts/run.sh) as a user runs it: it starts the local service and the
// client, and prints what the user needs (the account, how to end the run, the scenario file)
// once the window shows, on the first run of a program folder and on every later one. A second
// run while a client runs, from any program folder, starts nothing (no service, and without a
// display no X server) and says which client runs where. Every way the run ends the moment the
// client shows Connected ends the client in order (status 0, the stand-in machine's network as
// before the connect) before the service and the X server go: Ctrl-C, once or twice in quick
// succession, or under xvfb-run (whose X server goes with the Ctrl-C: the client ends in order
// without it); HUP or TERM to the run's whole process group, or TERM to its script alone, on the
// run's own X server; the display ending under the client, or the run's own X server killed
// outright; the window closed and the question agreed to; the script killed outright (and a new
// run after it), also with its X server's keeper; every script of the run killed, whose client
// the next run ends. The run says how the client ended, and leaves no X server, socket, lock,
// folder or process behind (a killed run's are gone once a new run has started). So does a
// --real-service run whose script was killed outright.
//
// The test's own mount, network and IPC namespaces, temporary folder and X server (as the shell
// tests have them): the client's single-instance lock meets no other copy on the machine.
// Scratch build folders whose program folder (bin) is this build's.
#include "core/settings.h"
#include "instancepeers.h"
#include "processalive.h"
#include "shelltestmain.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// A run's service and client come up.
constexpr int startTimeoutMs = 120000;
// From the moment the window shows until the run prints what the user needs: far below the
// half minute after which the command used to give up waiting for the client.
constexpr int blockAfterWindowMs = 15000;
constexpr int endTimeoutMs = 60000;

// One scripts/run.sh in a terminal of its own, its output collected: a process group of its
// own, to which an interrupt goes as Ctrl-C sends it.
class Run
{
public:
    // On `display`, or without one; under `wrapper` (a command that runs the script).
    Run(const QString &buildDir, const QStringList &args, const QString &display = QString(),
        const QStringList &wrapper = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("XAUTHORITY"));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("ZAVIX_RUN_BUILT"), QStringLiteral("1"));
        env.insert(QStringLiteral("ZAVIX_BUILD_DIR"), buildDir);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        programFolder = buildDir
            + (args.contains(QStringLiteral("--real-service")) ? QStringLiteral("/run/real")
                                                               : QStringLiteral("/run/local"));
        process.start(QStringLiteral("setsid"),
            wrapper
                + QStringList { QStringLiteral("bash"),
                    qEnvironmentVariable("ZAVIX_SOURCE_DIR") + QStringLiteral("/scripts/run.sh") }
                + args);
        process.waitForStarted();
    }
    ~Run()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        interrupt();
        if (!process.waitForFinished(endTimeoutMs)) {
            ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(endTimeoutMs);
        }
    }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;

    bool running() const { return process.state() != QProcess::NotRunning; }
    // Ctrl-C.
    void interrupt() { ::kill(-pid_t(process.processId()), SIGINT); }

    // The output so far.
    QString output()
    {
        // What the pipe holds as well, not only what was read from it before.
        do
            said += process.readAll();
        while (process.state() == QProcess::Running && process.waitForReadyRead(0));
        return QString::fromLocal8Bit(said);
    }
    // The first capture of `pattern` in the output, once it appears (empty when it did not
    // before `deadline`, or the run ended without it).
    QString waitFor(const QString &pattern, const QDeadlineTimer &deadline)
    {
        const QRegularExpression expression(pattern);
        for (;;) {
            const QRegularExpressionMatch match = expression.match(output());
            if (match.hasMatch())
                return match.captured(1);
            if (process.state() == QProcess::NotRunning || deadline.hasExpired())
                return QString();
            process.waitForReadyRead(100);
        }
    }
    // Ends: its exit code, -1 when it did not end.
    int finish(int timeoutMs = endTimeoutMs)
    {
        if (!process.waitForFinished(timeoutMs))
            return -1;
        output();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString folder() const { return programFolder; }
    // The script's process id (the session of its terminal).
    qint64 pid() const { return process.processId(); }

private:
    QProcess process;
    QByteArray said;
    QString programFolder;
};

// Whether a window titled ZAVIX shows on the test's display, as a user sees it. Asked of the
// server directly: a search of xdotool's fails as a whole when any other window goes while it
// looks, as the client's short-lived helper windows do around the moment its window shows.
bool windowShows(const XServer &x)
{
    const QList<quint32> windows = x.windows(0, QStringLiteral("ZAVIX"));
    return std::any_of(
        windows.cbegin(), windows.cend(), [&x](quint32 window) { return x.isShown(window); });
}

// Whether the X server of `display` answers at all.
bool displayAnswers(const QString &display)
{
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), { QStringLiteral("getdisplaygeometry") });
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

// A build folder of its own, whose programs are this build's.
QString scratchBuild(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    QFile::link(qEnvironmentVariable("ZAVIX_BIN_DIR"), path + QStringLiteral("/bin"));
    return path;
}

// The stand-in machine's network as a run left it in the program folder `folder`: its routes,
// adapters (with their DNS servers) and firewall rules.
QJsonObject standInNetwork(const QString &folder)
{
    QFile file(folder + QStringLiteral("/winsim/state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    QJsonObject network;
    for (const char *key : { "routes", "interfaces", "firewall" })
        network.insert(QLatin1String(key), state.value(QLatin1String(key)));
    return network;
}

// The processes below `pid`, children first.
QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found;
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &child : children.readAll().split(' ')) {
        if (child.trimmed().isEmpty())
            continue;
        found << child.trimmed().toLongLong();
        found << descendantsOf(found.last());
    }
    return found;
}

// The scenario file of the local service that the run `runPid` starts, once it exists (empty when
// it did not before `deadline`): in the service's work folder, "/tmp/zavix-service-<pid of
// local-service.sh>.XXXXXX", made before the service starts the client. The service script
// runs below the run's script (and below the X server's script that the run goes on through
// when it has no display).
QString serviceScenarioOf(qint64 runPid, const QDeadlineTimer &deadline)
{
    while (!deadline.hasExpired()) {
        for (const qint64 child : descendantsOf(runPid)) {
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(child));
            if (!command.open(QIODevice::ReadOnly)
                || !command.readAll().contains("local-service.sh"))
                continue;
            const QStringList folders
                = QDir(QStringLiteral("/tmp"))
                      .entryList({ QStringLiteral("zavix-service-%1.*").arg(child) }, QDir::Dirs);
            for (const QString &folder : folders) {
                const QString scenario
                    = QStringLiteral("/tmp/") + folder + QStringLiteral("/documents/scenario.json");
                if (QFileInfo::exists(scenario))
                    return scenario;
            }
        }
        QThread::msleep(20);
    }
    return QString();
}

// Holds the external-address document back from every address but the home one: a look-up
// through a tunnel gets no answer. Written whole, in one rename, as the service reads it.
bool holdBackTunnelLookUps(const QString &scenario)
{
    QFile file(scenario);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject routes = document.value(QStringLiteral("routes")).toObject();
    const QString geo = QStringLiteral("geo.zavix.net/geo/");
    QJsonObject route = routes.value(geo).toObject();
    QJsonObject byClient = route.value(QStringLiteral("by_client")).toObject();
    if (byClient.size() < 2)
        return false;
    for (const QString &address : byClient.keys()) {
        if (address == QLatin1String("203.0.113.45"))
            continue;
        QJsonObject reply = byClient.value(address).toObject();
        reply.insert(QStringLiteral("delay"), 60);
        byClient.insert(address, reply);
    }
    route.insert(QStringLiteral("by_client"), byClient);
    routes.insert(geo, route);
    document.insert(QStringLiteral("routes"), routes);
    QFile draft(scenario + QStringLiteral(".draft"));
    return draft.open(QIODevice::WriteOnly) && draft.write(QJsonDocument(document).toJson()) > 0
        && draft.flush() && (draft.close(), true)
        && ::rename(QFile::encodeName(draft.fileName()).constData(),
               QFile::encodeName(scenario).constData())
        == 0;
}

// One variable of a running process's environment.
QString environmentOf(qint64 pid, const QByteArray &name)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &entry : file.readAll().split('\0')) {
        if (entry.startsWith(name + '='))
            return QString::fromLocal8Bit(entry.mid(name.size() + 1));
    }
    return QString();
}

// The processes below `pid` whose command line holds `text` (its arguments separated by NUL
// bytes).
QList<qint64> descendantsWith(qint64 pid, const QByteArray &text)
{
    QList<qint64> found;
    for (const qint64 process : descendantsOf(pid)) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(process));
        if (command.open(QIODevice::ReadOnly) && command.readAll().contains(text))
            found << process;
    }
    return found;
}

// The work folders that scripts/xserver.sh made for its run `pid` in the test's TMPDIR.
QStringList xserverFoldersOf(qint64 pid)
{
    return QDir::temp().entryList(
        { QStringLiteral("zavix-xserver-%1.*").arg(pid) }, QDir::Dirs | QDir::NoDotAndDotDot);
}

// The process id a display's lock file names; -1 without one.
qint64 lockOwnerOf(const QString &display)
{
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(display.mid(1)));
    if (!lock.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 owner = lock.readAll().trimmed().toLongLong(&ok);
    return ok ? owner : -1;
}

// Closes the window of the client `pid` as its close button does and agrees to every question
// it asks then (each box's default button), until it has ended.
void closeAgreeing(const XServer &x, qint64 pid, const QDeadlineTimer &deadline)
{
    const quint64 started = processStartTicks(pid);
    const QList<quint32> windows = x.windows(pid, QStringLiteral("ZAVIX"));
    for (const quint32 window : windows)
        x.close(window);
    while (processAlive(pid, started) && !deadline.hasExpired()) {
        for (const quint32 box : x.windows(pid, QStringLiteral("ZAVIX Client Software"))) {
            if (x.isShown(box))
                QProcess::execute(QStringLiteral("xdotool"),
                    { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
                        QStringLiteral("key"), QStringLiteral("Return") });
        }
        QThread::msleep(100);
    }
}

// The lines printed once the window shows, to their last.
const QString block = QStringLiteral("(?s)run: zavix runs \\(pid (\\d+)\\)[.;].*Account: .*"
                                     "To end the run: .*Scenario file: .*the service down");

} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

public:
    explicit TestRunScript(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void initTestCase();
    void blockOnceTheWindowShows();
    void secondRun_data();
    void secondRun();
    void endWhenConnected_data();
    void endWhenConnected();
    void realServiceRunKilled();
    void anotherUsersZavixIsNoClient_data();
    void anotherUsersZavixIsNoClient();

private:
    // Waits until the run's client shows its window (on `server`, the test's by default) and
    // the run says what the user needs; the client's process id. Without a server (a run on its
    // own X server) the run's lines alone tell that the window shows.
    bool startFirst(Run &run, qint64 *pid);
    bool startFirst(Run &run, qint64 *pid, const XServer *server);
    // Ends the run as Ctrl-C in its terminal does.
    void endRun(Run &run, qint64 pid);

    XServer *x;
    // In the test's own temporary folder, which goes with the test's mount namespace.
    QTemporaryDir builds;
};

void TestRunScript::initTestCase()
{
    for (const char *program : { "xdotool", "Xvfb", "openvpn", "v2ray", "nft" }) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()
            && QStandardPaths::findExecutable(QLatin1String(program), { "/usr/sbin", "/sbin" })
                   .isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)")
                                 .arg(QLatin1String(program))));
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
        QSKIP("the local service needs /dev/net/tun");
    QVERIFY(builds.isValid());
    // The program folders' copies of the installers are read-only.
    builds.setAutoRemove(false);
}

bool TestRunScript::startFirst(Run &run, qint64 *pid)
{
    return startFirst(run, pid, x);
}

bool TestRunScript::startFirst(Run &run, qint64 *pid, const XServer *server)
{
    if (!server) {
        *pid = run.waitFor(block, QDeadlineTimer(startTimeoutMs)).toLongLong();
        if (*pid <= 0)
            qWarning().noquote() << "the window did not show; the run said:" << run.output();
        return *pid > 0;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    const QString display = server->display();
    while (!windowShows(*server) && run.running() && !deadline.hasExpired())
        QThread::msleep(50);
    if (!windowShows(*server)) {
        qWarning().noquote() << "the X server" << display
                             << (displayAnswers(display) ? "answers" : "does not answer");
        run.finish(run.running() ? 1 : endTimeoutMs);
        QFile console(run.folder() + QStringLiteral("/console.txt"));
        console.open(QIODevice::ReadOnly);
        qWarning().noquote() << "no window shows; the run said:" << run.output()
                             << "\nthe client's console ends:\n"
                             << QString::fromLocal8Bit(console.readAll().right(4000));
        return false;
    }
    // Shown: what the user needs comes now, not after a wait of the command's own.
    *pid = run.waitFor(block, QDeadlineTimer(blockAfterWindowMs)).toLongLong();
    if (*pid <= 0) {
        qWarning().noquote() << "nothing printed once the window shows:" << run.output();
        return false;
    }
    return true;
}

void TestRunScript::endRun(Run &run, qint64 pid)
{
    const quint64 started = processStartTicks(pid);
    run.interrupt();
    // As Ctrl-C ends it: the run reports the interrupt, and its client and service are gone.
    QCOMPARE(run.finish(), 130);
    QVERIFY(!processAlive(pid, started));
    QVERIFY2(!run.output().contains(QStringLiteral("before a window of it showed")),
        qPrintable(run.output()));
}

// The first run of a program folder and later ones, whose folder holds the log of the one
// before: the client empties that log as it starts.
void TestRunScript::blockOnceTheWindowShows()
{
    const QString build = scratchBuild(builds, QStringLiteral("runs"));
    for (const char *which : { "first run", "later run", "one more later run" }) {
        Run run(build, {}, x->display());
        qint64 pid = 0;
        QVERIFY2(startFirst(run, &pid), which);
        endRun(run, pid);
    }
    QVERIFY(QFile::exists(build + QStringLiteral("/run/local/log.txt")));
}

void TestRunScript::secondRun_data()
{
    QTest::addColumn<QString>("build");
    QTest::addColumn<QStringList>("args");
    // A cleaner of the temporary folder took the running client's files meanwhile.
    QTest::addColumn<bool>("cleaned");

    QTest::newRow("the same program folder") << QStringLiteral("one") << QStringList() << false;
    QTest::newRow("the real service's program folder")
        << QStringLiteral("one") << QStringList { QStringLiteral("--real-service") } << false;
    QTest::newRow("another build's program folder")
        << QStringLiteral("two") << QStringList() << false;
    QTest::newRow("the same program folder, the temporary folder emptied")
        << QStringLiteral("one") << QStringList() << true;
}

// A second run while a client runs: it starts neither a service nor an X server, and names
// the running client (process id, program folder, display), whose window it shows.
void TestRunScript::secondRun()
{
    QFETCH(QString, build);
    QFETCH(QStringList, args);
    QFETCH(bool, cleaned);

    const QString firstBuild = scratchBuild(builds, QStringLiteral("one"));
    Run first(firstBuild, {}, x->display());
    const QString display = x->display();
    qint64 pid = 0;
    QVERIFY(startFirst(first, &pid));
    if (cleaned) {
        // The client's temporary folder is the test's own: everything in it but the builds,
        // once its channel answers (a moment after its window shows).
        QTRY_VERIFY_WITH_TIMEOUT(
            InstancePeers::channelAnswers(QDir::tempPath() + QStringLiteral("/zavix.ipcServer")),
            30000);
        const QStringList entries = QDir::temp().entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            const QString path = QDir::temp().filePath(entry);
            if (path != builds.path())
                QVERIFY(
                    QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
        }
    }

    Run second(scratchBuild(builds, build), args);
    QCOMPARE(second.finish(), 0);
    const QString said = second.output();
    const QString expected
        = QStringLiteral("run: zavix runs already (pid %1, on display %2), from %3.")
              .arg(pid)
              .arg(display, firstBuild + QStringLiteral("/run/local"));
    QVERIFY2(said.contains(expected), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Started\n     nothing")), qPrintable(said));
    // The copy that answered, named by the new copy, and its window.
    QVERIFY2(said.contains(QStringLiteral("which answered (process %1 of user root, program %2);\n"
                                          "     its window shows on display %3.")
                               .arg(pid)
                               .arg(firstBuild + QStringLiteral("/run/local/zavix"), display)),
        qPrintable(said));
    for (const char *never : { "virtual X server", "run: program folder", "local service" })
        QVERIFY2(!said.contains(QLatin1String(never)), qPrintable(said));
    QVERIFY(processAlive(pid));
    endRun(first, pid);
}

void TestRunScript::endWhenConnected_data()
{
    QTest::addColumn<QString>("way");
    // The run on an X server of its own (it is given no display), which it ends itself.
    QTest::addColumn<bool>("ownDisplay");
    QTest::newRow("Ctrl-C") << "Ctrl-C" << false;
    QTest::newRow("Ctrl-C twice, 0.1 s apart") << "Ctrl-C twice" << false;
    // Its X server, in the terminal's process group, ends on the same Ctrl-C.
    QTest::newRow("Ctrl-C under xvfb-run -a") << "Ctrl-C under xvfb-run" << false;
    QTest::newRow("HUP to the whole group (the terminal closed), its own X server")
        << "HUP to the group" << true;
    QTest::newRow("TERM to the whole group, its own X server") << "TERM to the group" << true;
    QTest::newRow("TERM to the script alone, three times, its own X server")
        << "TERM to the script" << true;
    QTest::newRow("the display ends under the client") << "display ends" << false;
    QTest::newRow("its own X server killed outright") << "X server killed" << true;
    QTest::newRow("the window closed, the question agreed to") << "window closed" << false;
    QTest::newRow("the script killed, its own X server, then a new run") << "script killed" << true;
    QTest::newRow("the script and its X server's keeper killed, then a new run")
        << "script and keeper killed" << true;
    QTest::newRow("every script of the run killed, then a new run ends its client")
        << "scripts killed" << false;
}

// Ended the moment the client shows Connected, while the external-address look-up it starts
// then gets no answer: the client ends in order (status 0; the kill switch and the other
// protection put back) before the service goes, and the X server the run started lives until
// the client has ended. A second signal does not cut the removal of the service short.
void TestRunScript::endWhenConnected()
{
    QFETCH(QString, way);
    QFETCH(bool, ownDisplay);
    const QString build = scratchBuild(builds, QStringLiteral("end-%1").arg(qHash(way)));
    const QString folder = build + QStringLiteral("/run/local");
    QVERIFY(QDir().mkpath(folder));
    {
        // Signed in, with the last connect's choice and the kill switch on, as run.sh's new
        // folder has it otherwise.
        std::unique_ptr<Settings> settings(
            Settings::createForFile(folder + QStringLiteral("/zavix.conf")));
        settings->writeEncrypted(QStringLiteral("username"), QStringLiteral("zavix-user"));
        settings->writeEncrypted(QStringLiteral("password"), QStringLiteral("zavix-pass"));
        const QList<QPair<QString, QString>> values {
            { "minimizeOnClose2", "false" },
            { "useOpenVPNInsteadOpenSSL", "true" },
            { "AutoConnect", "false" },
            { "Protocol", "OpenVPN 128-bit" },
            { "VpnDropProtection", "true" },
            { "group_settings_openvpn/location", "nl3" },
            { "group_settings_openvpn/port", "UDP-53" },
            { "group_settings_openvpn/killswitch", "true" },
        };
        for (const auto &value : values)
            settings->setValue(value.first, value.second);
        QVERIFY(settings->sync());
    }
    // A run that does not connect: the stand-in machine as a run leaves it.
    {
        Run run(build, {}, x->display());
        qint64 pid = 0;
        QVERIFY(startFirst(run, &pid));
        endRun(run, pid);
    }
    const QJsonObject before = standInNetwork(folder);
    QVERIFY(!before.value(QStringLiteral("routes")).toArray().isEmpty());
    {
        std::unique_ptr<Settings> settings(
            Settings::createForFile(folder + QStringLiteral("/zavix.conf")));
        settings->setValue(QStringLiteral("AutoConnect"), QStringLiteral("true"));
        QVERIFY(settings->sync());
    }

    // The display that ends is an X server of the test's, apart from its own.
    XServer ending;
    const bool underXvfbRun = way == QLatin1String("Ctrl-C under xvfb-run");
    if (underXvfbRun && QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        QSKIP("xvfb-run is not installed");
    const XServer *server = ownDisplay || underXvfbRun ? nullptr : x;
    if (way == QLatin1String("display ends")) {
        QString error;
        QVERIFY2(ending.start(&error), qPrintable(error));
        qputenv("DISPLAY", x->display().toLatin1());
        server = &ending;
    }
    Run run(build, {}, server ? server->display() : QString(),
        underXvfbRun ? QStringList { QStringLiteral("xvfb-run"), QStringLiteral("-a") }
                     : QStringList());
    const QString scenario = serviceScenarioOf(run.pid(), QDeadlineTimer(startTimeoutMs));
    QVERIFY2(!scenario.isEmpty(), qPrintable(run.output()));
    QVERIFY(holdBackTunnelLookUps(scenario));
    qint64 pid = 0;
    QVERIFY(startFirst(run, &pid, server));
    QFile log(folder + QStringLiteral("/log.txt"));
    const auto logText = [&log] {
        if (!log.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray text = log.readAll();
        log.close();
        return text;
    };
    QVERIFY2(QTest::qWaitFor([&] { return logText().contains("onConnected()"); }, startTimeoutMs),
        qPrintable(run.output()));
    // The service as it runs: its namespaces, its folder and its OpenVPN servers; the client's
    // display.
    const QStringList namespaces
        = environmentOf(pid, "ZAVIX_SERVICE_NAMESPACES").split(' ', Qt::SkipEmptyParts);
    const QString serviceFolder = environmentOf(pid, "ZAVIX_SERVICE_DIR");
    QVERIFY(!namespaces.isEmpty() && !serviceFolder.isEmpty());
    // Each with its start: once ended, its id may be another process's within seconds.
    QMap<qint64, quint64> servers;
    for (const QString &name : QDir(serviceFolder).entryList({ QStringLiteral("*.pid") })) {
        QFile pidFile(serviceFolder + QLatin1Char('/') + name);
        if (pidFile.open(QIODevice::ReadOnly)) {
            const qint64 server = pidFile.readAll().trimmed().toLongLong();
            servers.insert(server, processStartTicks(server));
        }
    }
    QVERIFY(!servers.isEmpty());
    QVERIFY(QFileInfo::exists(QStringLiteral("/run/netns/") + namespaces.first()));
    const QString display = environmentOf(pid, "DISPLAY");
    const QString displaySocket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
    QVERIFY2(QFileInfo::exists(displaySocket), qPrintable(display));
    const quint64 started = processStartTicks(pid);
    // The run's own X server (the script goes on through scripts/xserver.sh, which starts it).
    const QList<qint64> ownServers = ownDisplay
        ? descendantsWith(run.pid(), QByteArray("Xvfb\0", 5) + display.toLatin1() + '\0')
        : QList<qint64>();
    QCOMPARE(ownServers.size(), ownDisplay ? 1 : 0);
    const quint64 serverStarted = ownDisplay ? processStartTicks(ownServers.first()) : 0;
    const QString cookie = environmentOf(pid, "XAUTHORITY");
    QCOMPARE(xserverFoldersOf(run.pid()).size(), ownDisplay ? 1 : 0);

    // The script leads its process group (a terminal's job).
    const pid_t group = -pid_t(run.pid());
    QMap<qint64, quint64> runProcesses;
    if (way.startsWith(QLatin1String("Ctrl-C"))) {
        run.interrupt();
        if (way == QLatin1String("Ctrl-C twice")) {
            QThread::msleep(100);
            run.interrupt();
        }
    } else if (way == QLatin1String("HUP to the group")) {
        ::kill(group, SIGHUP);
    } else if (way == QLatin1String("TERM to the group")) {
        ::kill(group, SIGTERM);
    } else if (way == QLatin1String("TERM to the script")) {
        for (int i = 0; i < 3; ++i) {
            ::kill(pid_t(run.pid()), SIGTERM);
            QThread::msleep(100);
        }
    } else if (way == QLatin1String("display ends")) {
        ending.stop();
    } else if (way == QLatin1String("X server killed")) {
        ::kill(pid_t(ownServers.first()), SIGKILL);
    } else if (way == QLatin1String("window closed")) {
        closeAgreeing(*x, pid, QDeadlineTimer(endTimeoutMs));
    } else if (way == QLatin1String("script killed")) {
        ::kill(pid_t(run.pid()), SIGKILL);
    } else if (way == QLatin1String("script and keeper killed")) {
        // What the run runs besides its X server, which must have ended before a new run can
        // take that server for left over.
        for (const qint64 process : descendantsOf(run.pid())) {
            if (!ownServers.contains(process))
                runProcesses.insert(process, processStartTicks(process));
        }
        // The keeper first: nothing watches it.
        const QList<qint64> keepers = descendantsWith(run.pid(), "keep_server");
        QCOMPARE(keepers.size(), 1);
        ::kill(pid_t(keepers.first()), SIGKILL);
        ::kill(pid_t(run.pid()), SIGKILL);
    } else {
        // Every script of the run, and nothing else, so that none of them sees another go and
        // acts on it: stopped from the top down, each before its children are listed (the list
        // of a running process's children may miss one it makes meanwhile), then killed from
        // the bottom up (no process group then loses its last link outside while members of it
        // are stopped, which would wake them with SIGHUP and SIGCONT).
        QList<qint64> scripts;
        QList<qint64> toStop { run.pid() };
        while (!toStop.isEmpty()) {
            const qint64 process = toStop.takeFirst();
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(process));
            const QByteArray line = command.open(QIODevice::ReadOnly) ? command.readAll() : "";
            const bool script = process == run.pid() || line.contains("/scripts/run.sh")
                || line.contains("/scripts/local-service.sh");
            if (script) {
                ::kill(pid_t(process), SIGSTOP);
                // Stopped once its state says so (a subshell of a script may end meanwhile).
                const auto settled = [process] {
                    const char state = processState(process);
                    return state == 'T' || state == 'Z' || state == 0;
                };
                QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
                scripts << process;
            }
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(process));
            if (children.open(QIODevice::ReadOnly)) {
                for (const QByteArray &child : children.readAll().split(' ')) {
                    if (!child.trimmed().isEmpty())
                        toStop << child.trimmed().toLongLong();
                }
            }
        }
        for (int i = scripts.size() - 1; i >= 0; --i)
            ::kill(pid_t(scripts.at(i)), SIGKILL);
    }

    const bool killed = way.endsWith(QLatin1String("killed")) && way != "X server killed";
    if (underXvfbRun) {
        // xvfb-run itself goes at once on the Ctrl-C (its exit status is its own); the run goes
        // on without it.
        run.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid, started), endTimeoutMs);
    } else if (killed) {
        QCOMPARE(run.finish(), -1);
    } else {
        const bool byItself = way == QLatin1String("display ends")
            || way == QLatin1String("X server killed") || way == QLatin1String("window closed");
        const int status = way.startsWith(QLatin1String("Ctrl-C")) ? 130
            : way == QLatin1String("HUP to the group")             ? 129
            : byItself                                             ? 0
                                                                   : 143;
        QCOMPARE(run.finish(), status);
        QVERIFY(!processAlive(pid, started));
    }
    if (way == QLatin1String("scripts killed")) {
        // Nothing of the run is left to end its client: it runs on, connected, until a new
        // run (from another program folder, whose files the old client's are not) ends it.
        QVERIFY(processAlive(pid, started));
        Run next(
            scratchBuild(builds, QStringLiteral("end-%1-next").arg(qHash(way))), {}, x->display());
        const QString said = next.waitFor(
            QStringLiteral("zavix of a run that was killed still runs \\(pid (\\d+)"),
            QDeadlineTimer(startTimeoutMs));
        QCOMPARE(said.toLongLong(), pid);
        QVERIFY2(
            !next.waitFor(QStringLiteral("(It has ended)"), QDeadlineTimer(endTimeoutMs)).isEmpty(),
            qPrintable(next.output()));
        QVERIFY(!processAlive(pid, started));
        qint64 nextPid = 0;
        QVERIFY(startFirst(next, &nextPid));
        endRun(next, nextPid);
    } else if (killed) {
        // The rest of the run ends the client by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid, started), endTimeoutMs);
    }
    const QByteArray text = logText();
    // Under xvfb-run the display goes with the Ctrl-C, mostly before the client has ended.
    if (way == QLatin1String("display ends") || way == QLatin1String("X server killed")
        || (underXvfbRun && text.contains("The X11 connection broke"))) {
        QVERIFY2(text.contains("ended in order without its display: exit status 0"),
            text.right(4000).constData());
    } else {
        // The client ended as its Exit ends it: asked to (or agreed to), with status 0.
        QVERIFY2(text.contains("app.exec result:  0"), text.right(4000).constData());
        // Its display stayed until then.
        QVERIFY2(!text.contains("The X11 connection broke"), text.right(4000).constData());
        // It did not wait for the look-up that gets no answer: it cancelled it. A new run that
        // ends a killed run's client asks only once it has started, which may come after the
        // look-up's own time-out (5 s): then the look-up was over before the end was asked.
        const int askedAt = way == QLatin1String("window closed")
            ? text.indexOf("bool Model::onMainWindowClosing() begin")
            : text.indexOf("asked to end:");
        const int lookUpOverAt = text.lastIndexOf("Get external Ip error:", askedAt);
        QVERIFY2(askedAt >= 0, text.right(4000).constData());
        QVERIFY2(text.contains("the external address look-up is cancelled: the program closes")
                || (way == QLatin1String("scripts killed") && lookUpOverAt >= 0),
            text.right(4000).constData());
    }
    // Nothing recorded as left in place.
    {
        std::unique_ptr<Settings> settings(
            Settings::createForFile(folder + QStringLiteral("/zavix.conf")));
        for (const char *key : { "killSwitchRoutes", "killSwitchServerRoute", "openvpnrun_pid" })
            QVERIFY2(!settings->contains(QLatin1String(key)), key);
    }
    // The network as before the connect: no kill-switch routes, host route, DNS change or IPv6
    // block left.
    QCOMPARE(standInNetwork(folder), before);
    // Nothing of the service left (it goes once the client has ended: at once for a run that
    // ends, meanwhile for one whose script was killed, as the next service starts for one whose
    // scripts were all killed).
    for (const QString &name : namespaces)
        QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/run/netns/") + name),
            qPrintable(name), endTimeoutMs);
    QTRY_VERIFY2_WITH_TIMEOUT(
        !QFileInfo::exists(serviceFolder), qPrintable(serviceFolder), endTimeoutMs);
    for (auto server = servers.cbegin(); server != servers.cend(); ++server)
        QTRY_VERIFY2_WITH_TIMEOUT(!processAlive(server.key(), server.value()),
            qPrintable(QString::number(server.key())), endTimeoutMs);
    // The run's own X server goes after the client (xvfb-run's with the Ctrl-C), and with it
    // its socket, its lock and the work folder of the script that started it (one whose script
    // and keeper were killed once a new run has started: below).
    const bool serverLeft = way == QLatin1String("script and keeper killed");
    if ((ownDisplay && !serverLeft) || underXvfbRun)
        QTRY_VERIFY2_WITH_TIMEOUT(
            !QFileInfo::exists(displaySocket), qPrintable(display), endTimeoutMs);
    if (ownDisplay && !serverLeft) {
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(ownServers.first(), serverStarted), endTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(lockOwnerOf(display) != run.pid(), endTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(xserverFoldersOf(run.pid()), QStringList(), endTimeoutMs);
    }
    if (!killed && !underXvfbRun && way != QLatin1String("display ends")) {
        // The run waited for the client's end, and says how it ended, before the service went.
        const QString said = run.output();
        const QString expected = way == QLatin1String("X server killed")
            ? QStringLiteral("run: zavix ended (exit status 0) by itself: its display went away")
            : way == QLatin1String("window closed")
            ? QStringLiteral("run: zavix ended (exit status 0) by itself: its window was closed "
                             "or Exit was chosen")
            : QStringLiteral("run: zavix ended (exit status 0) as asked");
        QVERIFY2(said.contains(expected), qPrintable(said));
    }
    if (way == QLatin1String("display ends")) {
        QVERIFY2(run.output().contains(
                     QStringLiteral("run: zavix ended (exit status 0) by itself: its display went "
                                    "away (it ended in order without it). The service goes now.")),
            qPrintable(run.output()));
    }
    if (underXvfbRun) {
        // Its display is named with its cookie.
        QVERIFY(!cookie.isEmpty());
        QVERIFY2(run.output().contains(QStringLiteral("The display's cookie is %1").arg(cookie)),
            qPrintable(run.output()));
    }
    if (serverLeft) {
        // With nothing of its run left to need it, the next run's X server ends it.
        for (auto process = runProcesses.cbegin(); process != runProcesses.cend(); ++process)
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(process.key(), process.value()), endTimeoutMs);
        QVERIFY(processAlive(ownServers.first(), serverStarted));
        Run next(build, {});
        qint64 nextPid = 0;
        QVERIFY(startFirst(next, &nextPid, nullptr));
        QVERIFY(!processAlive(ownServers.first(), serverStarted));
        QVERIFY(lockOwnerOf(display) != run.pid());
        QCOMPARE(xserverFoldersOf(run.pid()), QStringList());
        if (environmentOf(nextPid, "DISPLAY") != display)
            QVERIFY(!QFileInfo::exists(displaySocket));
        endRun(next, nextPid);
    }
    if (way == QLatin1String("script killed")) {
        // A new run starts afresh: nothing of the killed one is left in its way.
        Run next(build, {}, x->display());
        qint64 nextPid = 0;
        QVERIFY(startFirst(next, &nextPid));
        QVERIFY2(
            !next.output().contains(QStringLiteral("runs already")), qPrintable(next.output()));
        endRun(next, nextPid);
    }
}

// A --real-service run whose script is killed outright: its watcher ends the client, and its
// work folder (fifos, resolv.conf, the user-space network's log) and namespace go as the next
// run's service starts.
void TestRunScript::realServiceRunKilled()
{
    if (QStandardPaths::findExecutable(QStringLiteral("slirp4netns")).isEmpty())
        QSKIP("slirp4netns is not installed");
    const QString build = scratchBuild(builds, QStringLiteral("real-killed"));
    QString folder;
    QString network;
    {
        Run run(build, { QStringLiteral("--real-service") }, x->display());
        // Up once it says how to end it (no service, so no account or scenario).
        const qint64 pid = run.waitFor(QStringLiteral("(?s)run: zavix runs \\(pid (\\d+)\\)\\..*"
                                                      "To end the run: "),
                                  QDeadlineTimer(startTimeoutMs))
                               .toLongLong();
        QVERIFY2(pid > 0, qPrintable(run.output()));
        QTRY_VERIFY_WITH_TIMEOUT(windowShows(*x), startTimeoutMs);
        const QStringList folders
            = QDir(QStringLiteral("/tmp"))
                  .entryList({ QStringLiteral("zavix-run-%1.*").arg(run.pid()) }, QDir::Dirs);
        QCOMPARE(folders.size(), 1);
        folder = QStringLiteral("/tmp/") + folders.first();
        network = QStringLiteral("/run/netns/zvx%1r").arg(run.pid());
        QVERIFY(QFileInfo::exists(network));
        const quint64 started = processStartTicks(pid);
        ::kill(pid_t(run.pid()), SIGKILL);
        QCOMPARE(run.finish(), -1);
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid, started), endTimeoutMs);
        // Nothing is left to take them away.
        QVERIFY(QFileInfo::exists(folder));
    }
    Run next(scratchBuild(builds, QStringLiteral("real-killed-next")), {}, x->display());
    qint64 nextPid = 0;
    QVERIFY(startFirst(next, &nextPid));
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    QVERIFY2(!QFileInfo::exists(network), qPrintable(network));
    endRun(next, nextPid);
}

void TestRunScript::anotherUsersZavixIsNoClient_data()
{
    QTest::addColumn<bool>("claimsKilledRun");
    // Its /proc folder's entries then belong to root.
    QTest::addColumn<bool>("undumpable");
    QTest::newRow("nobody's program named zavix") << false << false;
    QTest::newRow("nobody's zavix claiming a killed run") << true << false;
    QTest::newRow("nobody's undumpable zavix claiming a killed run") << true << true;
}

// User nobody runs a program named zavix in the run's IPC namespace, even one whose environment
// names a run whose script has ended: the run neither hands over to it nor ends it; it starts its
// own client, and nobody's program runs on.
void TestRunScript::anotherUsersZavixIsNoClient()
{
    QFETCH(bool, claimsKilledRun);
    QFETCH(bool, undumpable);

    // A copy of Perl named zavix, in a folder every user reaches.
    const QString folder = QDir::tempPath() + QStringLiteral("/nobody");
    const QString program = folder + QStringLiteral("/zavix");
    if (!QFileInfo::exists(program)) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/perl"), program));
        for (const QString &path : { folder, program })
            QVERIFY(QFile::setPermissions(path,
                QFile::permissions(path) | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                    | QFile::ExeGroup));
    }
    // prctl(PR_SET_DUMPABLE, 0), system call 157 on x86-64.
    if (undumpable && QSysInfo::currentCpuArchitecture() != QLatin1String("x86_64"))
        QSKIP("the undumpable row calls prctl by its x86-64 number");
    QProcess nobody;
    QStringList command { "--reuid=65534", "--regid=65534", "--clear-groups", "env" };
    if (claimsKilledRun)
        command << QStringLiteral("ZAVIX_RUN_OWNER=1:1");
    command << program << QStringLiteral("-e")
            << QStringLiteral("$| = 1; %1 print \"up\\n\"; sleep 600;")
                   .arg(undumpable ? QStringLiteral("syscall(157, 4, 0) == 0 or die;") : QString());
    nobody.start(QStringLiteral("/usr/bin/setpriv"), command);
    QVERIFY(nobody.waitForReadyRead(30000));
    QCOMPARE(nobody.readLine().trimmed(), QByteArray("up"));
    const qint64 nobodysPid = nobody.processId();
    const quint64 nobodysStart = processStartTicks(nobodysPid);
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/status").arg(nobodysPid)).ownerId(),
        undumpable ? 0u : 65534u);

    Run run(scratchBuild(builds, QStringLiteral("beside-nobody")), {}, x->display());
    qint64 pid = 0;
    QVERIFY(startFirst(run, &pid));
    for (const char *never : { "runs already", "of a run that was killed" })
        QVERIFY2(!run.output().contains(QLatin1String(never)), qPrintable(run.output()));
    QVERIFY(processAlive(nobodysPid, nobodysStart));
    endRun(run, pid);
    QVERIFY(processAlive(nobodysPid, nobodysStart));
    nobody.kill();
    nobody.waitForFinished(10000);
}

// The first runs go on the test's own X server (started once); the second runs have no
// display, as a user's run in a terminal without one.
int main(int argc, char **argv)
{
    QString error;
    if (!enterShellTestNamespaces(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    return runShellTestOnOwnDisplay<TestRunScript>(argc, argv);
}

#include "tst_runscript.moc"
