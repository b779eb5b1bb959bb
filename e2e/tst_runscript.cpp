// The run command (scripts/run.sh) as a user runs it: it starts the local service and the
// client, and prints what the user needs (the account, how to end the run, the scenario file)
// once the window shows, on the first run of a program folder and on every later one. A second
// run while a client runs, from any program folder, starts nothing (no service, and without a
// display no X server) and says which client runs where. Ctrl-C the moment the client shows
// Connected, once or twice in quick succession, ends the client in order (the stand-in
// machine's network as before the connect) and then removes the whole service (its
// namespaces, OpenVPN servers and folder).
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
    // On `display`, or without one.
    Run(const QString &buildDir, const QStringList &args, const QString &display = QString())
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
            QStringList { QStringLiteral("bash"),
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

// The scenario file of the local service that the run `runPid` starts, once it exists (empty when
// it did not before `deadline`): in the service's work folder, "/tmp/zavix-service-<pid of
// local-service.sh>.XXXXXX", made before the service starts the client.
QString serviceScenarioOf(qint64 runPid, const QDeadlineTimer &deadline)
{
    while (!deadline.hasExpired()) {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(runPid));
        const QList<QByteArray> pids = children.open(QIODevice::ReadOnly)
            ? children.readAll().split(' ')
            : QList<QByteArray>();
        for (const QByteArray &child : pids) {
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(child)));
            if (child.isEmpty() || !command.open(QIODevice::ReadOnly)
                || !command.readAll().contains("local-service.sh"))
                continue;
            const QStringList folders
                = QDir(QStringLiteral("/tmp"))
                      .entryList({ QStringLiteral("zavix-service-") + QString::fromLatin1(child)
                                     + QStringLiteral(".*") },
                          QDir::Dirs);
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
    void ctrlCWhenConnected_data();
    void ctrlCWhenConnected();

private:
    // Starts a run on the test's display and waits until its client's window shows; the
    // client's process id.
    bool startFirst(Run &run, qint64 *pid);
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
    const QDeadlineTimer deadline(startTimeoutMs);
    const QString display = x->display();
    while (!windowShows(*x) && run.running() && !deadline.hasExpired())
        QThread::msleep(50);
    if (!windowShows(*x)) {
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
    run.interrupt();
    // As Ctrl-C ends it: the run reports the interrupt, and its client and service are gone.
    QCOMPARE(run.finish(), 130);
    QVERIFY(!processAlive(pid));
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

void TestRunScript::ctrlCWhenConnected_data()
{
    QTest::addColumn<int>("interrupts");
    QTest::newRow("Ctrl-C") << 1;
    QTest::newRow("Ctrl-C twice, 0.1 s apart") << 2;
}

// Ctrl-C the moment the client shows Connected, while the external-address look-up it starts
// then gets no answer: the client ends in order before the service goes (the kill switch and the
// other protection are put back), and a second Ctrl-C does not cut the removal of the service
// short.
void TestRunScript::ctrlCWhenConnected()
{
    QFETCH(int, interrupts);
    const QString build = scratchBuild(builds, QStringLiteral("ctrlc-%1").arg(interrupts));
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

    Run run(build, {}, x->display());
    const QString scenario = serviceScenarioOf(run.pid(), QDeadlineTimer(startTimeoutMs));
    QVERIFY2(!scenario.isEmpty(), qPrintable(run.output()));
    QVERIFY(holdBackTunnelLookUps(scenario));
    qint64 pid = 0;
    QVERIFY(startFirst(run, &pid));
    QFile log(folder + QStringLiteral("/log.txt"));
    const auto connected = [&log] {
        if (!log.open(QIODevice::ReadOnly))
            return false;
        const bool seen = log.readAll().contains("onConnected()");
        log.close();
        return seen;
    };
    QVERIFY2(QTest::qWaitFor(connected, startTimeoutMs), qPrintable(run.output()));
    // The service as it runs: its namespaces, its folder and its OpenVPN servers.
    const QStringList namespaces
        = environmentOf(pid, "ZAVIX_SERVICE_NAMESPACES").split(' ', Qt::SkipEmptyParts);
    const QString serviceFolder = environmentOf(pid, "ZAVIX_SERVICE_DIR");
    QVERIFY(!namespaces.isEmpty() && !serviceFolder.isEmpty());
    QList<qint64> servers;
    for (const QString &name : QDir(serviceFolder).entryList({ QStringLiteral("*.pid") })) {
        QFile pidFile(serviceFolder + QLatin1Char('/') + name);
        if (pidFile.open(QIODevice::ReadOnly))
            servers << pidFile.readAll().trimmed().toLongLong();
    }
    QVERIFY(!servers.isEmpty());
    QVERIFY(QFileInfo::exists(QStringLiteral("/run/netns/") + namespaces.first()));

    run.interrupt();
    if (interrupts == 2) {
        QThread::msleep(100);
        run.interrupt();
    }
    QCOMPARE(run.finish(), 130);
    QVERIFY(!processAlive(pid));
    // The client ended as its Exit ends it, and only then did the service go.
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    log.close();
    QVERIFY(text.contains("app finished"));
    // It did not wait for the look-up that gets no answer.
    QVERIFY2(text.contains("the external address look-up is cancelled: the program closes"),
        text.right(4000).constData());
    // The network as before the connect: no kill-switch routes, host route, DNS change or IPv6
    // block left.
    QCOMPARE(standInNetwork(folder), before);
    // Nothing of the service left.
    for (const QString &name : namespaces)
        QVERIFY2(!QFileInfo::exists(QStringLiteral("/run/netns/") + name), qPrintable(name));
    QVERIFY2(!QFileInfo::exists(serviceFolder), qPrintable(serviceFolder));
    for (qint64 server : servers)
        QVERIFY2(!processAlive(server), qPrintable(QString::number(server)));
    // The run waited for the client's end, and says how it ended, before the service went.
    const QString said = run.output();
    QVERIFY2(said.contains(QStringLiteral("run: zavix ended (exit status 0) as asked")),
        qPrintable(said));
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
