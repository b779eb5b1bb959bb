// The client killed outright, then started again, round after round (ZAVIX_CRASH_ROUNDS, one
// round per moment by default) inside the local service. The moments of the kill take turns:
// once connected with its protection in force, right after it started OpenVPN, while
// Connecting, during a location switch, during a disconnect (once OpenVPN tells the server it
// goes), once connected through V2Ray, once connected when the next start has the kill switch,
// the IPv6 block and the DNS changes turned off, while OpenVPN waits for the user name (the
// copy never reached its management port), and once connected through V2Ray when the OpenVPN
// that the next start takes over (with that V2Ray) then dies under it: that V2Ray goes with it.
// The next start is not locked out by the dead copy's
// single-instance lock or channel socket; it takes over the dead copy's OpenVPN (with its V2Ray)
// or ends it (once connected, every second such round that OpenVPN is ended with the copy, its
// V2Ray left running; one asked to end is left to end) and connects, as auto-connect asks,
// afresh over the protection left when nothing was taken over; it is still connected once the
// dead copy's OpenVPN has ended; and once it is closed
// the network is as it was before the connect: the stand-in state's routes, DNS servers per
// adapter and firewall rules, and the namespace's own routes and devices that the real OpenVPN
// changed. Nothing of either copy is left running (no V2Ray either), and no management password
// file is left. Killed while connected and then closed without a connect, the next start puts
// back what the crash left, whatever its own options are (another protocol, the kill switch or
// a protection off), and ends the dead copy's V2Ray. A termination signal while connected or
// connecting (SIGTERM, SIGINT, SIGHUP, a second one during the end; at "Connected...", while
// the protection is put in place and the connect request is still served; at "start
// attaching..."; as OpenVPN gets its address; as the start after a kill takes the dead copy's
// OpenVPN over, when nothing connects afresh), or a close of the window agreed to at
// "Connected...", ends the client as its Exit does: status 0, the same network as before. So
// does its display going away (its X server ends) at Connected, while Connecting, at
// "Connected..." and with the close question open. Each of these repeats as many rounds as each
// moment of the kill. A test that fails keeps the failing round's files where ZAVIX_CRASH_KEEP
// names (scripts/crash-recovery.sh gives it a folder of its own).
//
// The program folder is printed as "FOLDER <path>"; each moment first prints "PLAN
// moment=<name> rounds=<n>" (with " signalled=1" for an end asked for), and each round one line
// "ROUND <n> moment=<name> restored=1 leftover=0 takenover=<0|1> connected_ms=<ms> restore_ms=<ms>"
// (a kill) or "ROUND <n> moment=<name> signalled=1 restored=1 leftover=0 end_ms=<ms>" (an end asked
// for); scripts/crash-recovery.sh sums them up per moment. A round that fails ends its moment
// instead.

#include "core/constants.h"
#include "core/settings.h"
#include "processalive.h"
#include "programfolder.h"
#include "runstate.h"
#include "shelltestmain.h"
#include "windowpoints.h"
#include "zavixprocess.h"

#include <QDir>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

const QString windowTitle = QStringLiteral("ZAVIX");
const QString boxTitle = QStringLiteral("ZAVIX Client Software");
constexpr int startTimeoutMs = 40000;

// When the first copy is killed; round n has moment (n - 1) % momentCount.
enum class Moment {
    Connected,
    OpenVpnStarted,
    Connecting,
    Switching,
    Disconnecting,
    ConnectedThroughV2Ray,
    ConnectedThenUnprotected,
    WaitingForUserName,
    // Connected through V2Ray; the next start takes OpenVPN and V2Ray over, and then that
    // OpenVPN dies (killed by its process id) before the user closes the next start.
    TakenOverV2RayDropped
};
constexpr int momentCount = 9;

Moment momentOf(int round)
{
    return Moment((round - 1) % momentCount);
}

const char *momentName(Moment moment)
{
    switch (moment) {
    case Moment::Connected:
        return "connected";
    case Moment::OpenVpnStarted:
        return "openvpn-started";
    case Moment::Connecting:
        return "connecting";
    case Moment::Switching:
        return "switching";
    case Moment::Disconnecting:
        return "disconnecting";
    case Moment::ConnectedThroughV2Ray:
        return "connected-v2ray";
    case Moment::ConnectedThenUnprotected:
        return "connected-next-unprotected";
    case Moment::WaitingForUserName:
        return "waiting-for-username";
    case Moment::TakenOverV2RayDropped:
        return "v2ray-taken-over-dropped";
    }
    return "?";
}

int rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("ZAVIX_CRASH_ROUNDS", &ok);
    return ok && n > 0 ? n : momentCount;
}

// The rounds of each moment: killedAndStartedAgain's share, which every signalled row repeats.
int roundsPerMoment()
{
    return (rounds() + momentCount - 1) / momentCount;
}

// The tunnel's programs by kind: a crash leaves either running on its own.
const QStringList openVpnPrograms { QStringLiteral("openvpn-openssl.exe"),
    QStringLiteral("openvpn-libressl.exe"), QStringLiteral("openvpn") };
const QStringList v2RayPrograms { QStringLiteral("v2ray.exe"), QStringLiteral("v2ray") };

// A V2Ray server of the local service's list ("v2rayconf.json"): the tunnel goes through the
// program folder's V2Ray.
const QString v2RayProxy = QStringLiteral("v2local");
const QString portWithProxyKey = QStringLiteral("group_settings_openvpn/portwithProxy");

// What stands in the way of an end asked for (signalled's rows).
const QString routeHangs = QStringLiteral("route deletions hang");
const QString openVpnStopped = QStringLiteral("OpenVPN stopped");
const QString openVpnHeld = QStringLiteral("OpenVPN and its stand-in stopped");
// The exit status of an end that could not put everything back.
constexpr int exitNotRestored = 3;

bool runsWell(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(
        QStandardPaths::findExecutable(program,
            { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") }),
        args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// While it lives, nothing in this namespace reaches OpenVPN's management port (a firewall table
// of this test's own drops the connects): the copy that starts OpenVPN then never gets to it,
// and OpenVPN waits for the user name for good.
class ManagementPortBlock
{
public:
    ManagementPortBlock()
        : table(QStringLiteral("zavix_crash_%1").arg(QCoreApplication::applicationPid()))
    {
        const QString inet = QStringLiteral("inet");
        runsWell(QStringLiteral("nft"), { "delete", "table", inet, table });
        active = runsWell(QStringLiteral("nft"), { "add", "table", inet, table })
            && runsWell(QStringLiteral("nft"),
                { "add", "chain", inet, table, "out",
                    "{ type filter hook output priority 0 ; policy accept ; }" })
            && runsWell(QStringLiteral("nft"),
                { "add", "rule", inet, table, "out", "ip", "daddr", "127.0.0.1", "tcp", "dport",
                    "7506", "drop" });
    }
    ~ManagementPortBlock()
    {
        runsWell(QStringLiteral("nft"), { "delete", "table", "inet", table });
    }
    ManagementPortBlock(const ManagementPortBlock &) = delete;
    ManagementPortBlock &operator=(const ManagementPortBlock &) = delete;
    bool isActive() const { return active; }

private:
    QString table;
    bool active = false;
};

// One of `pids` is still a tunnel program of the run from `folder`.
bool anyRuns(const QString &folder, const QList<qint64> &pids)
{
    for (qint64 pid : processesOf(folder, 0, tunnelPrograms())) {
        if (pids.contains(pid))
            return true;
    }
    return false;
}

QString pidList(const QList<qint64> &pids)
{
    QStringList texts;
    for (qint64 pid : pids)
        texts << QString::number(pid);
    return texts.join(QLatin1Char(' '));
}

} // namespace

class TestCrashRecovery : public QObject
{
    Q_OBJECT

public:
    explicit TestCrashRecovery(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void initTestCase();
    void cleanup();
    void killedAndStartedAgain();
    void killedThenClosedWithoutConnecting_data();
    void killedThenClosedWithoutConnecting();
    void signalled_data();
    void signalled();

private:
    struct Protection
    {
        bool dns; // the physical adapters' DNS servers taken away
        bool ipv6; // IPv6 blocked by firewall rules
    };
    Protection seed(int round) const;
    // The settings every case starts from: signed in (see initTestCase), the last connect's
    // choice with the kill switch on, no V2Ray, connecting by itself.
    void startSettings() const;
    // The tunnel of the next run goes through the local service's V2Ray.
    void useV2Ray() const;
    QByteArray log() const { return folder->read(QStringLiteral("log.txt")); }
    // What the OpenVPN started last writes.
    QByteArray openVpnLog() const { return folder->read(QStringLiteral("openvpn.log")); }
    // The run's last word on its connection, in its log, is Connected.
    bool isConnectedNow() const
    {
        const QByteArray text = log();
        return text.lastIndexOf("onConnected()") > text.lastIndexOf("onDisconnected()");
    }
    bool waitForLogOf(const QByteArray &text, ZavixProcess &run, int timeoutMs) const;
    // The namespace's network (waited for) and the stand-in state are as they were before;
    // what differs is shown.
    bool sameAsBefore(const QJsonObject &before, const QByteArray &networkBefore) const;
    bool channelAnswers() const;
    // Closes the run's window and agrees to every question on the way out.
    int closeAgreeing(ZavixProcess &run) const;
    // A question box the run shows (0 when none), and its answer OK.
    quint32 shownBox(ZavixProcess &run) const;
    void answerOk(quint32 box) const;
    // As waitForLogOf, but sees the line within about a millisecond of its writing: for a
    // moment that lasts only a little while.
    bool waitClosely(const QByteArray &text, ZavixProcess &run, int timeoutMs) const;
    void click(quint32 window, WindowPoints::Point point) const;
    // The management password files in the program folder.
    QStringList secretFiles() const;

    XServer *x;
    std::unique_ptr<ProgramFolder> folder;
    // The settings file and the stand-in state as the first test found them.
    QMap<QString, QByteArray> cleanFiles;
};

void TestCrashRecovery::initTestCase()
{
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    folder = std::make_unique<ProgramFolder>();
    QString error;
    QVERIFY2(folder->prepare(&error), qPrintable(error));
    qInfo().noquote() << "FOLDER" << folder->path();
    // A copy of the OpenVPN stand-in rather than a link: the client recognises its OpenVPN by
    // the program's path, which must be this folder's own.
    const QString openVpn = folder->path(QStringLiteral("openvpn-openssl.exe"));
    QVERIFY(QFile::remove(openVpn));
    QVERIFY(QFile::copy(
        qEnvironmentVariable("ZAVIX_BIN_DIR") + QStringLiteral("/openvpn-openssl.exe"), openVpn));

    // Signed in, with the last connect's choice: the start connects by itself.
    std::unique_ptr<Settings> settings(
        Settings::createForFile(folder->path(QStringLiteral("zavix.conf"))));
    settings->writeEncrypted(
        QStringLiteral("username"), qEnvironmentVariable("ZAVIX_SERVICE_USER"));
    settings->writeEncrypted(
        QStringLiteral("password"), qEnvironmentVariable("ZAVIX_SERVICE_PASSWORD"));
    settings->sync();
    settings.reset();
    startSettings();
    for (const QString &name :
        { QStringLiteral("zavix.conf"), QStringLiteral("winsim/state.json") })
        cleanFiles.insert(name, folder->read(name));
}

void TestCrashRecovery::useV2Ray() const
{
    folder->setSetting(QStringLiteral("group_settings_openvpn/proxyLocation"), v2RayProxy);
    folder->setSetting(portWithProxyKey, QStringLiteral("TCP-80")); // V2Ray carries TCP only
}

void TestCrashRecovery::startSettings() const
{
    folder->setSetting(QStringLiteral("AutoConnect"), QStringLiteral("true"));
    folder->setSetting(QStringLiteral("Protocol"), QStringLiteral("OpenVPN 128-bit"));
    folder->setSetting(QStringLiteral("group_settings_openvpn/location"), QStringLiteral("nl3"));
    folder->setSetting(QStringLiteral("group_settings_openvpn/port"), QStringLiteral("UDP-53"));
    folder->setSetting(QStringLiteral("group_settings_openvpn/killswitch"), true);
    folder->setSetting(QStringLiteral("group_settings_openvpn/proxyLocation"), noProxyLocationId);
    // With a proxy location stored, the no-proxy one as well, the port is read from the key for
    // a proxy: a V2Ray case leaves a TCP port there, over which OpenVPN sends no exit
    // notification to the server.
    folder->setSetting(portWithProxyKey, QStringLiteral("UDP-53"));
    folder->setSetting(QStringLiteral("VpnDropProtection"), QStringLiteral("true"));
    folder->setSetting(QStringLiteral("minimizeOnClose2"), QStringLiteral("false"));
    folder->setSetting(QStringLiteral("dontDNS"), false);
}

// A test that failed may have left its copies running and the network as they changed it: the
// next test starts from what the first one found, not from that.
void TestCrashRecovery::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    // The failing round's files, kept where the reliability run asks (ZAVIX_CRASH_KEEP, a
    // folder outside this test's own temporary one): its log among them.
    const QString keep = qEnvironmentVariable("ZAVIX_CRASH_KEEP");
    if (!keep.isEmpty() && QDir().mkpath(keep)) {
        QString tag = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            tag += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
        tag.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]+")), QStringLiteral("-"));
        for (const QString &name : { QStringLiteral("log.txt"), QStringLiteral("openvpn.log"),
                 QStringLiteral("winsim/state.json") })
            QFile::copy(folder->path(name),
                keep + QLatin1Char('/') + tag + QLatin1Char('-') + QFileInfo(name).fileName());
        qWarning().noquote() << "the failing round's files are kept in" << keep;
    }
    // Asked first, the client ends in order and OpenVPN takes its routes down.
    for (qint64 pid : processesOf(folder->path()))
        ::kill(pid_t(pid), SIGTERM);
    if (!QTest::qWaitFor([this] { return processesOf(folder->path()).isEmpty(); }, 30000)) {
        for (qint64 pid : processesOf(folder->path()))
            ::kill(pid_t(pid), SIGKILL);
        (void)QTest::qWaitFor([this] { return processesOf(folder->path()).isEmpty(); }, 10000);
    }
    for (auto file = cleanFiles.cbegin(); file != cleanFiles.cend(); ++file) {
        if (file.value().isEmpty())
            QFile::remove(folder->path(file.key()));
        else
            folder->write(file.key(), file.value());
    }
    for (const QString &name : secretFiles())
        QFile::remove(folder->path(name));
    qWarning() << "after the failure: the copies of the folder ended, the settings and the"
               << "stand-in state as before the first test";
}

// Every round has the kill switch on; the DNS and IPv6 protection take turns.
TestCrashRecovery::Protection TestCrashRecovery::seed(int round) const
{
    const Protection on { round % 3 != 1, round % 3 != 2 };
    folder->setSetting(QStringLiteral("disableDNSOnPhysicalNIC"), on.dns ? "true" : "false");
    folder->setSetting(QStringLiteral("blockIPv6"), on.ipv6 ? "true" : "false");
    return on;
}

bool TestCrashRecovery::waitForLogOf(const QByteArray &text, ZavixProcess &run, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (log().contains(text))
            return true;
        if (!run.isRunning())
            return false;
        QTest::qWait(50);
    }
    return false;
}

bool TestCrashRecovery::channelAnswers() const
{
    QLocalSocket socket;
    socket.connectToServer(ipcServerName);
    if (!socket.waitForConnected(2000))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (socket.bytesAvailable() < 22 && waited.elapsed() < 5000)
        socket.waitForReadyRead(200);
    return socket.readAll().contains(QByteArray("I\0'\0m", 5));
}

int TestCrashRecovery::closeAgreeing(ZavixProcess &run) const
{
    const quint32 window = x->waitForShownWindow(run.pid(), windowTitle, startTimeoutMs);
    if (!window)
        return -3;
    x->close(window);
    QElapsedTimer waited;
    waited.start();
    while (run.isRunning() && waited.elapsed() < 30000) {
        for (const quint32 box : x->windows(run.pid(), boxTitle)) {
            if (!x->isShown(box))
                continue;
            // Return presses the box's default button, OK. Typed into the focused box: a key
            // sent to a window directly ("key --window") can stay pressed in the server and
            // answer the next run's box by itself.
            runProgram(QStringLiteral("xdotool"),
                { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
                    QStringLiteral("key"), QStringLiteral("Return") });
        }
        QTest::qWait(100);
    }
    return run.exitCode(1000);
}

quint32 TestCrashRecovery::shownBox(ZavixProcess &run) const
{
    for (const quint32 box : x->windows(run.pid(), boxTitle)) {
        if (x->isShown(box))
            return box;
    }
    return 0;
}

void TestCrashRecovery::answerOk(quint32 box) const
{
    // Typed into the focused box, as closeAgreeing does.
    runProgram(QStringLiteral("xdotool"),
        { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
            QStringLiteral("key"), QStringLiteral("Return") });
}

bool TestCrashRecovery::waitClosely(const QByteArray &text, ZavixProcess &run, int timeoutMs) const
{
    QFile file(folder->path(QStringLiteral("log.txt")));
    QByteArray seen;
    qint64 offset = 0;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (file.isOpen() || file.open(QIODevice::ReadOnly)) {
            // Emptied by the run as it starts (the lines it kept are written anew).
            if (file.size() < offset) {
                offset = 0;
                seen.clear();
            }
            file.seek(offset);
            const QByteArray more = file.readAll();
            offset += more.size();
            // Only what is new is searched, with enough before it for a line cut in two.
            seen = seen.right(text.size()) + more;
            if (seen.contains(text))
                return true;
        }
        if (!run.isRunning())
            return false;
        QThread::usleep(500);
    }
    return false;
}

bool TestCrashRecovery::sameAsBefore(
    const QJsonObject &before, const QByteArray &networkBefore) const
{
    (void)QTest::qWaitFor([&] { return namespaceNetwork() == networkBefore; }, 10000);
    const QByteArray networkAfter = namespaceNetwork();
    if (networkAfter != networkBefore)
        qWarning().noquote() << "before:\n" + networkBefore + "after:\n" + networkAfter;
    const QJsonObject after = protectionState(folder->path(QStringLiteral("winsim")));
    if (after != before)
        qWarning().noquote() << "before:" << QJsonDocument(before).toJson()
                             << "after:" << QJsonDocument(after).toJson();
    return networkAfter == networkBefore && after == before;
}

void TestCrashRecovery::click(quint32 window, WindowPoints::Point point) const
{
    WindowPoints::click(window, point);
}

QStringList TestCrashRecovery::secretFiles() const
{
    return QDir(folder->path()).entryList({ QStringLiteral("management-*.pw") }, QDir::Files);
}

void TestCrashRecovery::killedAndStartedAgain()
{
    const int total = rounds();
    for (int m = 0; m < momentCount; ++m)
        qInfo().noquote() << QStringLiteral("PLAN moment=%1 rounds=%2")
                                 .arg(QLatin1String(momentName(Moment(m))))
                                 .arg(total / momentCount + (m < total % momentCount ? 1 : 0));
    int restoredRounds = 0;
    for (int round = 1; round <= total; ++round) {
        const Moment moment = momentOf(round);
        const bool droppedAfterTakeOver = moment == Moment::TakenOverV2RayDropped;
        const bool throughV2Ray = moment == Moment::ConnectedThroughV2Ray || droppedAfterTakeOver;
        const bool connectedMoment = moment == Moment::Connected || throughV2Ray
            || moment == Moment::ConnectedThenUnprotected;
        const Protection on = seed(round);
        if (throughV2Ray)
            useV2Ray();
        const auto settingsBack = qScopeGuard([this] { startSettings(); });
        const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
        const QByteArray networkBefore = namespaceNetwork();
        QVERIFY2(processesOf(folder->path()).isEmpty(), "a program of the folder runs already");

        // The first copy connects by itself and is killed at the round's moment.
        QFile::remove(folder->path(QStringLiteral("log.txt")));
        std::unique_ptr<ManagementPortBlock> block;
        if (moment == Moment::WaitingForUserName) {
            block = std::make_unique<ManagementPortBlock>();
            QVERIFY2(block->isActive(), "the management port cannot be blocked");
        }
        ZavixProcess first(*folder);
        first.start();
        const quint32 firstWindow = x->waitForShownWindow(first.pid(), windowTitle, startTimeoutMs);
        QVERIFY2(firstWindow, first.console().right(3000).constData());
        // It holds the lock and serves the channel: both are left behind by the kill.
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(), 10000);
        if (moment == Moment::OpenVpnStarted) {
            // Killed as soon as its OpenVPN exists: the next start must find what it needs to
            // take that OpenVPN over or end it already on disk.
            QVERIFY2(waitForLogOf("Do connect to OpenVPN", first, startTimeoutMs),
                log().right(4000).constData());
            QElapsedTimer waited;
            waited.start();
            while (processesOf(folder->path(), first.pid(), tunnelPrograms()).isEmpty()
                && waited.elapsed() < startTimeoutMs)
                QThread::usleep(200);
        } else if (moment == Moment::Connecting) {
            QVERIFY2(waitForLogOf("Do connect to OpenVPN", first, startTimeoutMs),
                log().right(4000).constData());
        } else if (moment == Moment::WaitingForUserName) {
            // Started, recorded, and reaching for the management port, which OpenVPN has
            // opened: OpenVPN waits for the user name.
            QVERIFY2(waitForLogOf("start attaching...", first, startTimeoutMs),
                log().right(4000).constData());
            QTRY_VERIFY2_WITH_TIMEOUT(openVpnLog().contains("MANAGEMENT: TCP Socket listening"),
                openVpnLog().right(4000).constData(), 10000);
        } else {
            QVERIFY2(waitForLogOf("onConnected()", first, startTimeoutMs),
                log().right(4000).constData());
            const QJsonObject applied = protectionState(folder->path(QStringLiteral("winsim")));
            QVERIFY2(hasHalfRoutes(applied), "kill switch not in place");
            QCOMPARE(
                applied.value(QStringLiteral("interfaces")) != before.value("interfaces"), on.dns);
            QCOMPARE(
                applied.value(QStringLiteral("firewall")) != before.value("firewall"), on.ipv6);
        }
        if (moment == Moment::Switching) {
            // Another location from the selector: the switch disconnects first.
            click(firstWindow, WindowPoints::locationPanel);
            QTest::qWait(WindowPoints::transitionMs);
            click(firstWindow, WindowPoints::firstRegion);
            QTest::qWait(WindowPoints::transitionMs);
            click(firstWindow, WindowPoints::firstLocationOfFirstRegion);
            QVERIFY2(waitForLogOf("selectLocationWithConnect(Location::Ptr) P2", first, 20000),
                log().right(4000).constData());
        } else if (moment == Moment::Disconnecting) {
            click(firstWindow, WindowPoints::connectButton);
            QVERIFY2(waitForLogOf("disconnect...", first, 20000), log().right(4000).constData());
            // Asked to end through its exit event, OpenVPN tells the server it goes (about
            // two seconds, its state still CONNECTED): the copy is killed during that.
            QTRY_VERIFY2_WITH_TIMEOUT(openVpnLog().contains("exit notification"),
                openVpnLog().right(4000).constData(), 10000);
        }
        const QList<qint64> deadCopysOpenVpn
            = processesOf(folder->path(), first.pid(), openVpnPrograms);
        const QList<qint64> deadCopysV2Ray
            = processesOf(folder->path(), first.pid(), v2RayPrograms);
        if (connectedMoment)
            QVERIFY(!deadCopysOpenVpn.isEmpty());
        if (throughV2Ray)
            QVERIFY2(!deadCopysV2Ray.isEmpty(), "the tunnel does not go through V2Ray");
        first.kill();
        block.reset();
        // Every second such round its OpenVPN goes down with it (as when the whole session
        // ends): the next start finds the protection left without a tunnel and connects afresh.
        // Its V2Ray runs on, as a crash leaves it.
        const bool openVpnEnded
            = connectedMoment && !droppedAfterTakeOver && ((round - 1) / momentCount) % 2 == 1;
        if (openVpnEnded) {
            for (qint64 pid : deadCopysOpenVpn)
                ::kill(pid_t(pid), SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(
                processesOf(folder->path(), 0, openVpnPrograms).isEmpty(), 10000);
        }

        // The next start: not locked out, and the dead copy's OpenVPN taken over or ended.
        if (moment == Moment::ConnectedThenUnprotected) {
            // The user has turned the protection off meanwhile: what the crash left goes all
            // the same (the kill switch's halves once the tunnel is up without it), and this
            // start adds none of its own.
            folder->setSetting(QStringLiteral("VpnDropProtection"), QStringLiteral("false"));
            folder->setSetting(QStringLiteral("group_settings_openvpn/killswitch"), false);
            folder->setSetting(QStringLiteral("blockIPv6"), QStringLiteral("false"));
            folder->setSetting(QStringLiteral("dontDNS"), true);
        }
        QFile::remove(folder->path(QStringLiteral("log.txt")));
        QElapsedTimer reconnect;
        reconnect.start();
        ZavixProcess next(*folder);
        next.start();
        QVERIFY2(x->waitForShownWindow(next.pid(), windowTitle, startTimeoutMs),
            next.console().right(3000).constData());
        // It connects, as auto-connect asks: by taking the dead copy's OpenVPN over, or
        // afresh once a dead copy's OpenVPN that cannot be taken over (one that was asked to
        // end, say) has ended.
        QVERIFY2(
            waitForLogOf("onConnected()", next, startTimeoutMs), log().right(4000).constData());
        const qint64 connectedMs = reconnect.elapsed();
        if (moment == Moment::Disconnecting) {
            // Looked at once the dead copy's OpenVPN, asked to end, is gone.
            QTRY_VERIFY2_WITH_TIMEOUT(!anyRuns(folder->path(), deadCopysOpenVpn),
                qPrintable(pidList(deadCopysOpenVpn)), 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(channelAnswers(), 10000);
        QVERIFY(log().contains("removed the stale socket"));
        const QList<qint64> running = processesOf(folder->path(), next.pid(), tunnelPrograms());
        bool takenOver = false;
        for (qint64 pid : deadCopysOpenVpn) {
            if (running.contains(pid))
                takenOver = true;
        }
        if (connectedMoment)
            QCOMPARE(takenOver, !openVpnEnded);
        if (throughV2Ray) {
            // The dead copy's V2Ray carries the tunnel taken over; a new tunnel has a V2Ray of
            // its own (the dead copy's was in its way: it held the proxy's port).
            bool deadCopysV2RayRuns = false;
            for (qint64 pid : deadCopysV2Ray)
                deadCopysV2RayRuns = deadCopysV2RayRuns || running.contains(pid);
            if (!takenOver)
                QTRY_VERIFY2_WITH_TIMEOUT(
                    [&] {
                        for (qint64 pid : deadCopysV2Ray) {
                            if (processesOf(folder->path(), next.pid(), v2RayPrograms)
                                    .contains(pid))
                                return false;
                        }
                        return true;
                    }(),
                    "the dead copy's V2Ray runs beside a new tunnel", 10000);
            else
                QVERIFY2(deadCopysV2RayRuns, "the tunnel taken over lost its V2Ray");
            QVERIFY(!processesOf(folder->path(), next.pid(), v2RayPrograms).isEmpty());
        }
        if (takenOver)
            QVERIFY2(log().contains("start attaching..."), log().right(4000).constData());
        // Still connected, through the tunnel taken over or a new one.
        QVERIFY2(!running.isEmpty(), log().right(4000).constData());
        QVERIFY2(isConnectedNow(), log().right(4000).constData());
        // The kill switch's halves while its option is on; with it turned off, the tunnel runs
        // without them (those the crash left go at Connected), as its switch shows.
        QTRY_COMPARE_WITH_TIMEOUT(
            hasHalfRoutes(protectionState(folder->path(QStringLiteral("winsim")))),
            moment != Moment::ConnectedThenUnprotected, 10000);
        if (droppedAfterTakeOver) {
            // The tunnel taken over drops: the V2Ray taken over with it goes with it, before
            // the user closes anything (the close below must then find nothing of it either).
            for (qint64 pid : deadCopysOpenVpn)
                ::kill(pid_t(pid), SIGKILL);
            QTRY_VERIFY2_WITH_TIMEOUT(!isConnectedNow(), log().right(4000).constData(), 20000);
            QTRY_VERIFY2_WITH_TIMEOUT(!anyRuns(folder->path(), deadCopysV2Ray),
                qPrintable("the V2Ray taken over outlives its tunnel: " + pidList(deadCopysV2Ray)),
                10000);
        }

        // A clean end puts everything back.
        QElapsedTimer restore;
        restore.start();
        QCOMPARE(closeAgreeing(next), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(processesOf(folder->path(), 0, v2RayPrograms).isEmpty(),
            qPrintable("V2Ray of a copy runs after the close: "
                + pidList(processesOf(folder->path(), 0, v2RayPrograms))),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder->path()).isEmpty(), 10000);
        // Compared below, with both shown when they differ.
        (void)QTest::qWaitFor([&] { return namespaceNetwork() == networkBefore; }, 10000);
        const qint64 restoreMs = restore.elapsed();
        QVERIFY(sameAsBefore(before, networkBefore));
        QVERIFY2(secretFiles().isEmpty(), qPrintable(secretFiles().join(QLatin1Char(' '))));
        ++restoredRounds;
        qInfo().noquote() << QStringLiteral("ROUND %1 moment=%2 restored=1 leftover=0 "
                                            "takenover=%3 connected_ms=%4 restore_ms=%5")
                                 .arg(round)
                                 .arg(QLatin1String(momentName(moment)))
                                 .arg(takenOver ? 1 : 0)
                                 .arg(connectedMs)
                                 .arg(restoreMs);
    }
    QCOMPARE(restoredRounds, total);
}

void TestCrashRecovery::killedThenClosedWithoutConnecting_data()
{
    QTest::addColumn<bool>("throughV2Ray");
    // What the user changed between the crash and the next start.
    QTest::addColumn<QVariantMap>("nextStart");
    QTest::newRow("same options") << false << QVariantMap();
    QTest::newRow("kill switch off")
        << false
        << QVariantMap { { QStringLiteral("VpnDropProtection"), QStringLiteral("false") },
               { QStringLiteral("group_settings_openvpn/killswitch"), false } };
    QTest::newRow("IKEv2") << false
                           << QVariantMap { { QStringLiteral("Protocol"), "IKEv2/IPsec" },
                                  { QStringLiteral("group_settings_not_openvpn/location"),
                                      QStringLiteral("nl9") } };
    QTest::newRow("DNS left alone") << false << QVariantMap { { QStringLiteral("dontDNS"), true } };
    QTest::newRow("IPv6 block off")
        << false << QVariantMap { { QStringLiteral("blockIPv6"), QStringLiteral("false") } };
    QTest::newRow("through V2Ray") << true << QVariantMap();
}

// Killed while connected together with its OpenVPN (its V2Ray runs on, as a crash leaves it);
// the next start does not connect by itself and the user closes it: what the crash left
// (kill-switch halves, server host route, DNS servers, IPv6 rules, V2Ray) is put back all the
// same, whatever the options of the next start are.
void TestCrashRecovery::killedThenClosedWithoutConnecting()
{
    QFETCH(bool, throughV2Ray);
    QFETCH(QVariantMap, nextStart);
    seed(0);
    const auto settingsBack = qScopeGuard([this] { startSettings(); });
    if (throughV2Ray)
        useV2Ray();
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY2(!hasHalfRoutes(before), "the kill switch of an earlier case is in place");
    const QByteArray networkBefore = namespaceNetwork();
    QVERIFY2(processesOf(folder->path()).isEmpty(), "a program of the folder runs already");

    QFile::remove(folder->path(QStringLiteral("log.txt")));
    ZavixProcess first(*folder);
    first.start();
    QVERIFY2(waitForLogOf("onConnected()", first, startTimeoutMs), log().right(4000).constData());
    const QJsonObject applied = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY(hasHalfRoutes(applied));
    QVERIFY(applied.value(QStringLiteral("interfaces")) != before.value("interfaces"));
    QVERIFY(applied.value(QStringLiteral("firewall")) != before.value("firewall"));
    const QList<qint64> openVpn = processesOf(folder->path(), first.pid(), openVpnPrograms);
    const QList<qint64> v2Ray = processesOf(folder->path(), first.pid(), v2RayPrograms);
    QCOMPARE(!v2Ray.isEmpty(), throughV2Ray);
    first.kill();
    for (qint64 pid : openVpn)
        ::kill(pid_t(pid), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder->path()) == v2Ray, 10000);

    folder->setSetting(QStringLiteral("AutoConnect"), QStringLiteral("false"));
    for (auto it = nextStart.constBegin(); it != nextStart.constEnd(); ++it)
        folder->setSetting(it.key(), it.value());
    QFile::remove(folder->path(QStringLiteral("log.txt")));
    ZavixProcess next(*folder);
    next.start();
    QVERIFY2(x->waitForShownWindow(next.pid(), windowTitle, startTimeoutMs),
        next.console().right(3000).constData());
    QVERIFY2(waitForLogOf("ConnectThread initialize comleted.", next, startTimeoutMs),
        log().right(4000).constData());
    // Nothing is left for the dead copy's V2Ray to carry: the start ends it.
    QTRY_VERIFY2_WITH_TIMEOUT(processesOf(folder->path(), next.pid(), v2RayPrograms).isEmpty(),
        "the dead copy's V2Ray runs on", 10000);
    QCOMPARE(closeAgreeing(next), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder->path()).isEmpty(), 10000);
    const QByteArray closing = log();
    QVERIFY2(closing.contains("host route left by an earlier run removed"),
        closing.right(4000).constData());
    QVERIFY(closing.contains("DNS servers left changed by an earlier run restored"));

    QVERIFY(sameAsBefore(before, networkBefore));
}

// The command lines of processes, for a failure message.
static QString commandLines(const QList<qint64> &pids)
{
    QString text;
    for (qint64 pid : pids) {
        QFile c(QStringLiteral("/proc/%1/cmdline").arg(pid));
        c.open(QIODevice::ReadOnly);
        text += QString::number(pid) + ": "
            + QString::fromLocal8Bit(c.readAll().replace('\0', ' ')).left(200) + "; ";
    }
    return text;
}

void TestCrashRecovery::signalled_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("twice");
    // The log line after which the end is asked for: connected, or while the connect runs.
    QTest::addColumn<QByteArray>("moment");
    // The end is the window closed and agreed to (the box asks while the tunnel comes up, and
    // is answered at the moment) rather than the signal.
    QTest::addColumn<bool>("byClose");
    // The moment's name in the ROUND lines.
    QTest::addColumn<QString>("tag");
    // The run starts after a copy that connected was killed, and takes its OpenVPN over.
    QTest::addColumn<bool>("afterACrash");
    // The end is the run's display going away (its X server ends) rather than the signal (or,
    // with byClose, than the answer to the box).
    QTest::addColumn<bool>("displayEnds");
    // What stands in the end's way: nothing, the route command that deletes a route never
    // returning (the route stand-in hangs), or OpenVPN not ending on its exit event (the real
    // program stopped: its stand-in kills it after a while), or not at all (the stand-in stopped
    // too).
    QTest::addColumn<QString>("hindrance");
    const QByteArray connected("onConnected()");
    // The tunnel is up and its protection being put in place, the connect request still
    // being served.
    const QByteArray protecting("Connected...");
    // OpenVPN runs and the management connection is being made: Connecting.
    const QByteArray attaching("start attaching...");
    // OpenVPN has its tunnel address: cut short now, it still reaches CONNECTED on its way out.
    const QByteArray assignIp("managementStateChanged() 2 / 5");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << connected << false
                             << QStringLiteral("sigterm-connected") << false << false << QString();
    QTest::newRow("SIGINT") << int(SIGINT) << false << connected << false
                            << QStringLiteral("sigint-connected") << false << false << QString();
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << connected << false
                            << QStringLiteral("sighup-connected") << false << false << QString();
    QTest::newRow("SIGTERM again while ending")
        << int(SIGTERM) << true << connected << false << QStringLiteral("sigterm-twice") << false
        << false << QString();
    QTest::newRow("SIGTERM while Connecting")
        << int(SIGTERM) << false << QByteArray("Do connect to OpenVPN") << false
        << QStringLiteral("sigterm-connecting") << false << false << QString();
    QTest::newRow("SIGTERM at Connected...")
        << int(SIGTERM) << false << protecting << false << QStringLiteral("sigterm-protecting")
        << false << false << QString();
    QTest::newRow("SIGTERM at start attaching...")
        << int(SIGTERM) << false << attaching << false << QStringLiteral("sigterm-attaching")
        << false << false << QString();
    QTest::newRow("SIGTERM at ASSIGN_IP")
        << int(SIGTERM) << false << assignIp << false << QStringLiteral("sigterm-assign-ip")
        << false << false << QString();
    QTest::newRow("window close agreed at Connected...")
        << 0 << false << protecting << true << QStringLiteral("close-protecting") << false << false
        << QString();
    // The start-up take-over of the dead copy's OpenVPN is cut short: that OpenVPN is ended,
    // what the crash left is put back, and nothing connects afresh.
    QTest::newRow("SIGTERM while taking over")
        << int(SIGTERM) << false << QByteArray("taking over OpenVPN process") << false
        << QStringLiteral("sigterm-taking-over") << true << false << QString();
    // The display goes away (how a desktop session ends here, as the signals are): the end is
    // the same, without the window.
    QTest::newRow("display ends at Connected")
        << 0 << false << connected << false << QStringLiteral("display-connected") << false << true
        << QString();
    QTest::newRow("display ends while Connecting")
        << 0 << false << QByteArray("Do connect to OpenVPN") << false
        << QStringLiteral("display-connecting") << false << true << QString();
    QTest::newRow("display ends at Connected...")
        << 0 << false << protecting << false << QStringLiteral("display-protecting") << false
        << true << QString();
    // The question whether to disconnect is open, unanswered, as the display goes.
    QTest::newRow("display ends with the close question open")
        << 0 << false << attaching << true << QStringLiteral("display-close-question") << false
        << true << QString();
    // A route command on the end's way never returns (every deletion hangs): the end is over
    // within its bounds all the same, says what it could not put back (status 3), and the next
    // start puts that back.
    QTest::newRow("SIGTERM, route deletions never return")
        << int(SIGTERM) << false << connected << false << QStringLiteral("sigterm-route-hangs")
        << false << false << routeHangs;
    QTest::newRow("display ends, route deletions never return")
        << 0 << false << connected << false << QStringLiteral("display-route-hangs") << false
        << true << routeHangs;
    // OpenVPN does not end on its exit event: the end waits until its stand-in has killed it,
    // and puts everything back (status 0).
    QTest::newRow("SIGTERM, OpenVPN does not end by itself")
        << int(SIGTERM) << false << connected << false << QStringLiteral("sigterm-openvpn-stopped")
        << false << false << openVpnStopped;
    // Nor at all: the end gives up waiting, keeps the record of that OpenVPN and says so
    // (status 3).
    QTest::newRow("SIGTERM, OpenVPN does not end at all")
        << int(SIGTERM) << false << connected << false << QStringLiteral("sigterm-openvpn-held")
        << false << false << openVpnHeld;
}

// A termination signal is the session, a terminal or a service manager asking the program to
// end: it ends as the tray's Exit does, with everything put back and exit status 0. So does
// a close of the window that the user agrees to, whatever the connect is doing then. Each
// row runs as many rounds as each moment of killedAndStartedAgain.
void TestCrashRecovery::signalled()
{
    QFETCH(int, signal);
    QFETCH(bool, twice);
    QFETCH(QByteArray, moment);
    QFETCH(bool, byClose);
    QFETCH(QString, tag);
    QFETCH(bool, afterACrash);
    QFETCH(bool, displayEnds);
    QFETCH(QString, hindrance);
    const int expected = hindrance == routeHangs || hindrance == openVpnHeld ? exitNotRestored : 0;
    const auto recorded = [this](const char *key) {
        const std::unique_ptr<Settings> settings(
            Settings::createForFile(folder->path(QStringLiteral("zavix.conf"))));
        return settings->value(QLatin1String(key)).toString();
    };
    const int total = roundsPerMoment();
    qInfo().noquote() << QStringLiteral("PLAN moment=%1 rounds=%2 signalled=1").arg(tag).arg(total);
    for (int round = 1; round <= total; ++round) {
        seed(0);
        const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
        const QByteArray networkBefore = namespaceNetwork();
        QVERIFY2(processesOf(folder->path()).isEmpty(), "a program of the folder runs already");

        if (afterACrash) {
            // A copy connects and is killed; its OpenVPN runs on for the run below.
            QFile::remove(folder->path(QStringLiteral("log.txt")));
            ZavixProcess first(*folder);
            first.start();
            QVERIFY2(waitForLogOf("onConnected()", first, startTimeoutMs),
                log().right(4000).constData());
            QVERIFY(!processesOf(folder->path(), first.pid(), openVpnPrograms).isEmpty());
            first.kill();
        }
        QFile::remove(folder->path(QStringLiteral("log.txt")));
        // The display that goes away is an X server of the round's own; the window look-ups
        // below go there meanwhile.
        XServer roundDisplay;
        XServer *const testDisplay = x;
        const auto displayBack = qScopeGuard([this, testDisplay] {
            x = testDisplay;
            qputenv("DISPLAY", x->display().toLatin1());
        });
        if (displayEnds) {
            QString error;
            QVERIFY2(roundDisplay.start(&error), qPrintable(error));
            x = &roundDisplay;
        }
        ZavixProcess run(*folder);
        run.start();
        quint32 box = 0;
        if (byClose) {
            // Closed while the tunnel comes up: the box asks whether to disconnect, and the
            // answer comes at the moment.
            const quint32 window = x->waitForShownWindow(run.pid(), windowTitle, startTimeoutMs);
            QVERIFY2(window, run.console().right(3000).constData());
            QVERIFY2(waitForLogOf("start attaching...", run, startTimeoutMs),
                log().right(4000).constData());
            x->close(window);
            QTRY_VERIFY_WITH_TIMEOUT((box = shownBox(run)) != 0, 10000);
        }
        // A round that fails shows the run's log from the moment on.
        const auto showLog = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << "log of the run:\n" + log().right(20000);
        });
        QVERIFY2(waitClosely(moment, run, startTimeoutMs), log().right(4000).constData());
        if (moment == "onConnected()")
            QVERIFY(hasHalfRoutes(protectionState(folder->path(QStringLiteral("winsim")))));
        QList<qint64> held;
        QMap<qint64, quint64> heldStarts;
        if (hindrance == routeHangs) {
            folder->setState({ { QStringLiteral("route"),
                QJsonObject { { "hang", QJsonArray { "delete" } } } } });
        } else if (!hindrance.isEmpty()) {
            held = processesOf(folder->path(), run.pid(), { QStringLiteral("openvpn") });
            if (hindrance == openVpnHeld)
                held << processesOf(folder->path(), run.pid(), openVpnPrograms);
            QVERIFY(!held.isEmpty());
            for (const qint64 pid : held) {
                heldStarts[pid] = processStartTicks(pid);
                ::kill(pid_t(pid), SIGSTOP);
            }
        }
        // Each named by its start too: an ended one's id may be another process's by now.
        const auto releaseHeld = qScopeGuard([&held, &heldStarts] {
            for (const qint64 pid : held) {
                if (processAlive(pid, heldStarts.value(pid)))
                    ::kill(pid_t(pid), SIGKILL);
            }
        });
        QElapsedTimer ending;
        ending.start();
        if (displayEnds)
            roundDisplay.stop();
        else if (byClose)
            answerOk(box);
        else
            ::kill(pid_t(run.pid()), signal);
        if (twice) {
            // The second one comes while the first one's disconnect runs.
            QVERIFY2(waitForLogOf("asked to end", run, 10000), log().right(4000).constData());
            ::kill(pid_t(run.pid()), signal);
        }
        // Within the end's bounds (the tunnel's end waited for at most 20 s, every command of
        // the end at most 5 s, none after 40 s), well before its watch would cut it short.
        QCOMPARE(run.exitCode(hindrance.isEmpty() ? 30000 : 60000), expected);
        const qint64 endMs = ending.elapsed();
        // The end waited for the OpenVPN that did not end by itself until its stand-in had
        // ended it: it left no OpenVPN running, nor a record of one.
        if (hindrance == openVpnStopped) {
            for (const qint64 pid : held)
                QVERIFY2(
                    !processAlive(pid, heldStarts.value(pid)), qPrintable(QString::number(pid)));
        }
        const QByteArray closing = log();
        QVERIFY2(closing.contains("void Model::aboutToQuit() completed"),
            closing.right(4000).constData());
        QVERIFY2(closing.contains(displayEnds ? "ended in order without its display: exit status "
                             + QByteArray::number(expected)
                                              : QByteArray("app finished")),
            closing.right(4000).constData());
        QVERIFY2(
            !closing.contains("the end has not finished within"), closing.right(4000).constData());
        if (hindrance == openVpnHeld) {
            // Given up waiting for it: it runs on, recorded for the next start, and is named.
            const qint64 standIn = recorded("openvpnrun_pid").toLongLong();
            QVERIFY(held.contains(standIn));
            QVERIFY2(closing.contains(QStringLiteral("the end could not put back: OpenVPN "
                                                     "(process %1), which still runs")
                                          .arg(standIn)
                                          .toUtf8()),
                closing.right(4000).constData());
            for (const qint64 pid : held) {
                if (processAlive(pid, heldStarts.value(pid)))
                    ::kill(pid_t(pid), SIGKILL);
            }
            held.clear();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(processesOf(folder->path()).isEmpty(),
            qPrintable(commandLines(processesOf(folder->path()))), 10000);
        if (hindrance == routeHangs) {
            // What the deletions were to take away is there, recorded and named; put back by
            // the next start once the command answers again (closed without a connect, the
            // kill switch's question agreed to).
            QVERIFY2(closing.contains("the end could not put back: the kill switch's routes; "
                                      "the host route to the server"),
                closing.right(4000).constData());
            QVERIFY(hasHalfRoutes(protectionState(folder->path(QStringLiteral("winsim")))));
            QCOMPARE(recorded("killSwitchRoutes"), QStringLiteral("true"));
            QVERIFY(!recorded("killSwitchServerRoute").isEmpty());
            folder->setState({ { QStringLiteral("route"), QJsonObject() } });
            folder->setSetting(QStringLiteral("AutoConnect"), QStringLiteral("false"));
            // On the test's display (the round's may be gone).
            x = testDisplay;
            qputenv("DISPLAY", x->display().toLatin1());
            const auto settingsBack = qScopeGuard([this] { startSettings(); });
            QFile::remove(folder->path(QStringLiteral("log.txt")));
            ZavixProcess next(*folder);
            next.start();
            QVERIFY2(waitForLogOf("ConnectThread initialize comleted.", next, startTimeoutMs),
                log().right(4000).constData());
            QCOMPARE(closeAgreeing(next), 0);
            QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder->path()).isEmpty(), 10000);
            QVERIFY2(log().contains("host route left by an earlier run removed"),
                log().right(4000).constData());
        }
        // Nothing is left recorded as in place that is not (the OpenVPN given up on was there
        // when the end looked).
        for (const char *key : { "killSwitchRoutes", "killSwitchServerRoute", "openvpnrun_pid" }) {
            const bool keptForTheNextStart
                = hindrance == openVpnHeld && qstrcmp(key, "openvpnrun_pid") == 0;
            QVERIFY2(recorded(key).isEmpty() || keptForTheNextStart, key);
        }
        // Once the end is asked for, nothing connects: neither the start's own connect nor
        // one after a take-over that came to nothing.
        QVERIFY2(!afterACrash || !closing.contains("TRY CONNECT IN SEPARATE THREAD"),
            closing.right(4000).constData());

        QVERIFY(sameAsBefore(before, networkBefore));
        QVERIFY2(secretFiles().isEmpty(), qPrintable(secretFiles().join(QLatin1Char(' '))));
        qInfo().noquote() << QStringLiteral("ROUND %1 moment=%2 signalled=1 restored=1 "
                                            "leftover=0 end_ms=%3")
                                 .arg(round)
                                 .arg(tag)
                                 .arg(endMs);
    }
}

int main(int argc, char **argv)
{
    // The program's tunnels need the local service's OpenVPN servers: the test runs in its
    // client namespace.
    if (qgetenv("ZAVIX_SERVICE") != "1") {
        std::fprintf(stderr, "SKIPPED: runs inside the local service (scripts/local-service.sh)\n");
        return shellTestSkipped;
    }
    QString error;
    // The local service's network, a mount and IPC namespace of this test's own.
    if (!enterShellTestNamespaces(&error, false)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    return runShellTestOnOwnDisplay<TestCrashRecovery>(argc, argv);
}

#include "tst_crashrecovery.moc"
