// The connection thread end to end with a real OpenVPN tunnel: the OpenVPN stand-in of the
// program folder runs the real program against a real server in the fixture's namespaces,
// while routes, DNS and firewall live in the system layer's stand-in state. Connect applies
// the protection, Disconnect puts the state back; OpenVPN dying under a live tunnel reads as
// Disconnected and reverts what the kill switch does not hold; an OpenVPN left running by an
// earlier client is taken over. Runs from the program folder (the driver starts programs
// found there).

#include "connection/configfilewriter.h"
#include "connection/connection.h"
#include "connection/connectionthread.h"
#include "connection/qopenvpn2.h"
#include "connection/v2rayprocess.h"
#include "core/settings.h"
#include "earlierclient.h"
#include "fakeviewmodel.h"
#include "platform/win/winkernel.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "systemtestsupport.h"
#include "tunnelfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace {

using State = Constants::ConnectState;

using TunnelFixture::readFile;
using TunnelFixture::writeFile;

QByteArray linkText(const QString &path)
{
    char buffer[256];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

bool hasHalfRoutes()
{
    const QStringList routes = SystemTest::routeTexts();
    return routes.contains("0.0.0.0/1>0.0.0.0@1") && routes.contains("128.0.0.0/1>0.0.0.0@1");
}

bool hasEnded(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    return status.isEmpty() || status.contains("State:\tZ") || status.contains("State:\tX");
}

bool hasFirewallBlock()
{
    return !WinSim::readState().value("firewall").toArray().isEmpty();
}

// Process ids of the OpenVPN programs that run this client's "config.ovpn" (the stand-in and
// the real program it starts; the fixture's servers run other files) in this test's network
// namespace (other tests run theirs in namespaces of their own).
QList<qint64> clientOpenVpnPids(bool realProgramOnly)
{
    const QByteArray ownNamespace = linkText("/proc/self/ns/net");
    QList<qint64> pids;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray cmdline = readFile("/proc/" + entry + "/cmdline");
        if (!cmdline.contains(QByteArray("--config\0config.ovpn", 20)))
            continue;
        if (linkText("/proc/" + entry + "/ns/net") != ownNamespace)
            continue;
        const QString exe = QFileInfo("/proc/" + entry + "/exe").symLinkTarget();
        if (realProgramOnly && !exe.endsWith("/openvpn"))
            continue;
        pids << pid;
    }
    return pids;
}

// Lines of the log that contain a text, seen while a watch is on; the messages still reach
// the test's own output.
struct LogWatch
{
    static QtMessageHandler previous;
    static std::mutex lock;
    static QString text;
    static bool seen;

    // The handler is in place before qInstallMessageHandler returns the one to pass on to: a
    // thread that logs in between waits for it under the lock.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler next;
        {
            std::lock_guard<std::mutex> locker(lock);
            if (!text.isEmpty() && message.contains(text))
                seen = true;
            next = previous;
        }
        next(type, context, message);
    }
    explicit LogWatch(const QString &what)
    {
        std::lock_guard<std::mutex> locker(lock);
        text = what;
        seen = false;
        previous = qInstallMessageHandler(handler);
    }
    ~LogWatch() { qInstallMessageHandler(previous); }
    bool found()
    {
        std::lock_guard<std::mutex> locker(lock);
        return seen;
    }
};
QtMessageHandler LogWatch::previous = nullptr;
std::mutex LogWatch::lock;
QString LogWatch::text;
bool LogWatch::seen = false;

} // namespace

class TestConnectionThreadOpenVpn : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    QString templates;
    QString journal;
    std::unique_ptr<FakeViewModel> model;
    std::unique_ptr<ConnectionThread> thread;

    QString host() const { return TunnelFixture::server(); }
    // The host route to the server: the /31 that holds its address, via the physical gateway.
    QString hostRoute() const { return "10.231.0.0/31>10.0.0.1@2"; }

    bool writeConfig()
    {
        ConfigFileWriter writer(QCoreApplication::applicationDirPath(), templates);
        return writer.makeOVPNFile(256, "UDP", QString::number(TunnelFixture::udpPort()), host(),
            true, QString(), false, QString(), QString(), {}, QString());
    }

    Connection *startThread(bool killSwitch)
    {
        model->setCredentials(TunnelFixture::user(), TunnelFixture::password());
        model->gatewayRemoval = killSwitch;
        // Done with its start-up too: the offers written and the firewall looked at (both
        // come after the initialised flag).
        LogWatch started("ConnectThread initialize comleted.");
        thread.reset(new ConnectionThread(model.get()));
        thread->start();
        if (!thread->waitInitializeCompleted(60))
            return nullptr;
        QElapsedTimer timer;
        timer.start();
        while (!started.found() && timer.elapsed() < 10000)
            QTest::qWait(10);
        Connection *c = thread->connection();
        c->setProtocol(Protocol::Ptr(new Protocol(Constants::ProtocolType_OPENVPN256)));
        c->setConnectionHost(host());
        c->setOptionGatewayRemoval(killSwitch);
        c->setOptionDisableDNS(model->disableDNS);
        c->setOptionDoNotChangeDNS(false);
        return c;
    }

    bool reach(State state, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (model->visual.load() != int(state) && timer.elapsed() < timeoutMs)
            QTest::qWait(20);
        return model->visual.load() == int(state) && !thread->waitWorkCompleted(30);
    }

    // Runs of the OpenVPN stand-in with a configuration (version and adapter queries aside).
    int programStarts() { return readFile(journal).count("--config"); }

private slots:
    void initTestCase()
    {
        if (!TunnelFixture::available())
            QSKIP("needs root, /dev/net/tun and openvpn (network namespaces)");
        QVERIFY(work.isValid());
        Constants::registerMetaTypes();
        journal = work.filePath("openvpn-journal.log");
        qputenv("ZAVIX_OPENVPN_JOURNAL", journal.toLocal8Bit());
        SystemTest::useFreshState(work.path(), WinSim::defaultState());
        SystemHelper::instance();

        // The real templates with this run's CA and key.
        templates = work.filePath("templates") + '/';
        QVERIFY(TunnelFixture::writeTemplates(templates));
        QVERIFY(writeConfig());
        Settings::instance()->setValue("useOpenVPNInsteadOpenSSL", false);
        Settings::instance()->setValue("lowerMTU", "false");
        Settings::instance()->setValue("blockIPv6", "true");
    }

    void init()
    {
        SystemTest::useFreshState(work.path(), WinSim::defaultState());
        model.reset(new FakeViewModel);
    }

    void cleanup()
    {
        if (thread)
            thread->finalize();
        thread.reset();
        for (qint64 pid : clientOpenVpnPids(false))
            ::kill(pid_t(pid), SIGKILL);
    }

    void cleanupTestCase()
    {
        if (!TunnelFixture::available())
            return;
        SystemHelper::instance()->finalize();
        SystemHelper::release();
        QFile::remove(QCoreApplication::applicationDirPath() + "/config.ovpn");
    }

    void connectAndDisconnect_data()
    {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<bool>("disableDNS");
        QTest::newRow("kill switch, DNS off on the adapters") << true << true;
        QTest::newRow("no kill switch") << false << false;
    }
    void connectAndDisconnect()
    {
        QFETCH(bool, killSwitch);
        QFETCH(bool, disableDNS);
        model->disableDNS = disableDNS;
        QVERIFY(startThread(killSwitch));
        QVERIFY(thread->isOpenVpnInitialized());
        QVERIFY(thread->isAdaptersPresent());
        const QJsonObject before = SystemTest::protectionState();
        const int starts = programStarts();

        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QCOMPARE(programStarts(), starts + 1);
        QCOMPARE(hasHalfRoutes(), killSwitch);
        QCOMPARE(SystemTest::routeTexts().contains(hostRoute()), killSwitch);
        QVERIFY(hasFirewallBlock());
        const QJsonObject ethernet = SystemTest::adapterState("Ethernet");
        // OpenVPN brings its own DNS servers; with the option on, the physical adapters
        // lose theirs so that only the tunnel's resolver is asked.
        if (disableDNS)
            QCOMPARE(ethernet.value("dns4").toArray(), QJsonArray { "0.0.0.0" });
        else
            QCOMPARE(ethernet, before.value("interfaces").toArray().at(1).toObject());

        // A management command handed over from this thread reaches OpenVPN through the worker.
        {
            LogWatch watch("SUCCESS: hold=");
            thread->setPendingCommand("hold\n");
            QTRY_VERIFY_WITH_TIMEOUT(watch.found(), 5000);
        }

        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(false).isEmpty(), 10000);
        QCOMPARE(model->restoreGwAvailable.load(), killSwitch);
        if (killSwitch) {
            QVERIFY(hasHalfRoutes());
            QVERIFY(SystemHelper::instance()->restoreDefaultRoute(true));
        }
        QVERIFY2(SystemTest::protectionState() == before,
            QJsonDocument(SystemTest::protectionState()).toJson());
    }

    // OpenVPN restarts its tunnel on SIGUSR1 (as on a ping time-out): the engine sees
    // Connecting, then Connected again, and applies the protection a second time without a
    // Disconnected between. Nothing piles up and nothing of the user's is lost: the state is
    // the same as after the first Connected, and a disconnect still puts everything back.
    void reconnectCycleKeepsTheProtection()
    {
        model->disableDNS = true;
        QVERIFY(startThread(true));
        const QJsonObject before = SystemTest::protectionState();
        WinSim::clearJournal();
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        // Route to the server before the dial; then DNS, kill switch, IPv6 block.
        QCOMPARE(SystemTest::protectionSteps(),
            (QStringList { "hostRoute+", "dns", "killSwitch+", "ipv6Block" }));
        const QJsonObject applied = SystemTest::protectionState();
        const QString record = Settings::instance()->value("dnsOnPhysicalNIC").toString();
        QVERIFY(!record.isEmpty());
        const QList<qint64> programs = clientOpenVpnPids(true);
        QCOMPARE(programs.size(), 1);
        const int starts = programStarts();
        const int seen = model->visualHistory().size();

        WinSim::clearJournal();
        ::kill(pid_t(programs.first()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(model->visualHistory().size() >= seen + 2
                && model->visual.load() == int(State::ConnectState_Connected),
            30000);
        QVERIFY(!thread->waitWorkCompleted(30));
        QCOMPARE(model->visualHistory().mid(seen),
            (QList<int> { State::ConnectState_Connecting, State::ConnectState_Connected }));
        QCOMPARE(clientOpenVpnPids(true), programs);
        QCOMPARE(programStarts(), starts);
        // The adapters are switched off again and the rules checked; the kill switch is in
        // place already.
        QCOMPARE(SystemTest::protectionSteps(), (QStringList { "dns", "ipv6Block" }));
        QVERIFY2(SystemTest::protectionState() == applied,
            QJsonDocument(SystemTest::protectionState()).toJson());
        QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(), record);

        WinSim::clearJournal();
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QCOMPARE(
            SystemTest::protectionSteps(), (QStringList { "dns", "ipv6Unblock", "hostRoute-" }));
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(false).isEmpty(), 10000);
        QVERIFY(model->restoreGwAvailable);
        QVERIFY(SystemHelper::instance()->restoreDefaultRoute(true));
        QVERIFY2(SystemTest::protectionState() == before,
            QJsonDocument(SystemTest::protectionState()).toJson());
        QVERIFY(!SystemHelper::instance()->isRestoreDNSAvailable());
    }

    void openVpnDyingUnderALiveTunnel_data()
    {
        QTest::addColumn<bool>("whileProtecting");
        QTest::newRow("once connected") << false;
        // Its end reaches the worker while the protection's commands run (they process the
        // worker's events): handled once the protection is in place, it takes all of it away.
        QTest::newRow("while the protection is put in place") << true;
    }
    void openVpnDyingUnderALiveTunnel()
    {
        QFETCH(bool, whileProtecting);
        model->disableDNS = true;
        QVERIFY(startThread(true));
        const QJsonObject before = SystemTest::protectionState();
        if (whileProtecting) {
            model->whenProtecting = [] {
                const QList<qint64> programs = clientOpenVpnPids(true);
                for (qint64 pid : programs)
                    ::kill(pid_t(pid), SIGKILL);
                // Gone before the next command: its end waits in the management connection.
                while (!clientOpenVpnPids(true).isEmpty())
                    QThread::msleep(1);
            };
            QVERIFY(thread->askState(Constants::RequestedAction_Connect));
            QTRY_VERIFY_WITH_TIMEOUT(model->visualHistory().size() >= 3, 30000);
            QVERIFY(!thread->waitWorkCompleted(30));
            model->whenProtecting = nullptr;
        } else {
            QVERIFY(thread->askState(Constants::RequestedAction_Connect));
            QVERIFY(reach(State::ConnectState_Connected));
            const QList<qint64> programs = clientOpenVpnPids(true);
            QCOMPARE(programs.size(), 1);
            ::kill(pid_t(programs.first()), SIGKILL);
            QVERIFY(reach(State::ConnectState_Disconnected));
        }
        // The kill switch keeps the half-routes; everything else is undone.
        QVERIFY(hasHalfRoutes());
        QVERIFY(model->restoreGwAvailable);
        QVERIFY(!SystemTest::routeTexts().contains(hostRoute()));
        QVERIFY(!hasFirewallBlock());
        QCOMPARE(SystemTest::adapterState("Ethernet"),
            before.value("interfaces").toArray().at(1).toObject());
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(false).isEmpty(), 10000);
        if (whileProtecting)
            QCOMPARE(model->visualHistory(),
                (QList<int> { State::ConnectState_Connecting, State::ConnectState_Connected,
                    State::ConnectState_Disconnected }));

        // A new connect works from here.
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
    }

    // A Disconnect asked once the tunnel is up but while the connect request is still being
    // served (the worker held amid the protection it puts in place) is not dropped: it is
    // served once the connect is done, and everything goes back. Also when the program ends
    // before its turn: the stopping worker serves it before it deletes the connection.
    void disconnectWhileTheConnectIsServed_data()
    {
        QTest::addColumn<bool>("programEnds");
        QTest::newRow("served next") << false;
        QTest::newRow("the program ends before its turn") << true;
    }
    void disconnectWhileTheConnectIsServed()
    {
        QFETCH(bool, programEnds);
        model->disableDNS = true;
        QVERIFY(startThread(true));
        const QJsonObject before = SystemTest::protectionState();
        QSemaphore entered;
        QSemaphore proceed;
        model->whenProtecting = [&] {
            entered.release();
            proceed.acquire();
        };
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(entered.tryAcquire(1, 30000));
        QCOMPARE(thread->connection()->connectState(), State::ConnectState_Connected);
        const bool taken = thread->askState(Constants::RequestedAction_Disconnect);
        std::thread ending;
        if (programEnds) {
            ending = std::thread([this] { thread->finalize(); });
            QTRY_VERIFY(thread->isInterruptionRequested());
        }
        proceed.release();
        if (ending.joinable())
            ending.join();
        QVERIFY(taken);
        if (programEnds) {
            QVERIFY(thread->isFinished());
        } else {
            QVERIFY(reach(State::ConnectState_Disconnected));
            QCOMPARE(model->visualHistory(),
                (QList<int> { State::ConnectState_Connecting, State::ConnectState_Connected,
                    State::ConnectState_Disconnecting, State::ConnectState_Disconnected }));
        }
        model->whenProtecting = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(false).isEmpty(), 10000);
        QVERIFY(hasHalfRoutes());
        QVERIFY(SystemHelper::instance()->restoreDefaultRoute(true));
        QVERIFY2(SystemTest::protectionState() == before,
            QJsonDocument(SystemTest::protectionState()).toJson());
    }

    // A Disconnect while the connect waits for its tunnel ends the OpenVPN it started, although
    // cutting the wait short has already reported Disconnected: left running, that OpenVPN
    // would hold the management port and go on trying to bring a tunnel up.
    void disconnectWhileConnectingEndsItsOpenVpn()
    {
        // A server port where nothing answers: the tunnel never comes up on its own.
        const auto usualConfig = qScopeGuard([this] { writeConfig(); });
        ConfigFileWriter writer(QCoreApplication::applicationDirPath(), templates);
        QVERIFY(writer.makeOVPNFile(
            256, "UDP", "9", host(), true, QString(), false, QString(), QString(), {}, QString()));
        QVERIFY(startThread(false));
        LogWatch talking("management peer is process");
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QTRY_VERIFY_WITH_TIMEOUT(talking.found(), 10000);
        QTRY_COMPARE(model->visual.load(), int(State::ConnectState_Connecting));
        thread->askState(Constants::RequestedAction_Disconnect);
        QVERIFY(reach(State::ConnectState_Disconnected));
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(false).isEmpty(), 10000);
    }

    // A Disconnect while the connect is still taking over an OpenVPN found running ends the
    // connect there: no program of its own is started, and the earlier run's program, which
    // nobody would drive any more, is ended through its exit event.
    void disconnectWhileTakingOverStartsNoOpenVpn()
    {
        // A program of an earlier client run that never gets anywhere: it holds until a
        // management client releases it, which the client never does.
        qint64 pid = 0;
        QVERIFY(
            QProcess::startDetached(QCoreApplication::applicationDirPath() + "/openvpn-openssl.exe",
                { "--management", "127.0.0.1", "7506", "--management-hold",
                    "--management-query-passwords", "--service", "qopenvpn_exit_event_0", "0",
                    "--config", "config.ovpn" },
                QCoreApplication::applicationDirPath(), &pid));
        QOpenVPN2::rememberProgram(pid, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!clientOpenVpnPids(true).isEmpty(), 10000);
        const int starts = programStarts();

        QVERIFY(startThread(false));
        LogWatch talking("management peer is process");
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QTRY_VERIFY_WITH_TIMEOUT(talking.found(), 10000);
        QTRY_COMPARE(model->visual.load(), int(State::ConnectState_Connecting));
        // Served after the connect, which it cuts short.
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QCOMPARE(programStarts(), starts);
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(true).isEmpty(), 10000);
    }

    // A Disconnect asked while the start-up take-over of an earlier run's OpenVPN is served is
    // taken and cuts the take-over short, before it reaches the program (the worker held where
    // it reads the user name) or while it waits for a tunnel that never comes: that program,
    // which nobody would drive, is ended through its exit event with the V2Ray it ran with, the
    // IPv6 rules kept for it go, no OpenVPN is started, and no failed take-over is told (it
    // would auto-connect).
    void disconnectCutsTheTakeOverShort_data()
    {
        QTest::addColumn<bool>("beforeTheAttach");
        QTest::newRow("before it reaches the program") << true;
        QTest::newRow("while it waits for the tunnel") << false;
    }
    void disconnectCutsTheTakeOverShort()
    {
        QFETCH(bool, beforeTheAttach);
        // An earlier client run's, holding until a management client releases it.
        qint64 pid = 0;
        QVERIFY(
            QProcess::startDetached(QCoreApplication::applicationDirPath() + "/openvpn-openssl.exe",
                { "--management", "127.0.0.1", "7506", "--management-hold",
                    "--management-query-passwords", "--service", "qopenvpn_exit_event_0", "0",
                    "--config", "config.ovpn" },
                QCoreApplication::applicationDirPath(), &pid));
        QOpenVPN2::rememberProgram(pid, QString());
        QTRY_VERIFY_WITH_TIMEOUT(!clientOpenVpnPids(true).isEmpty(), 10000);
        // The V2Ray that run's tunnel went through.
        const QString v2RayConfig = work.filePath("earlier-v2ray.json");
        QVERIFY(writeFile(
            v2RayConfig, R"({"log":{"loglevel":"none"},"outbounds":[{"protocol":"freedom"}]})"));
        qint64 v2Ray = 0;
        QVERIFY(QProcess::startDetached(SystemHelper::instance()->v2RayExecutablePath(),
            { "-c", v2RayConfig }, work.path(), &v2Ray));
        const auto endV2Ray = qScopeGuard([v2Ray] { ::kill(pid_t(v2Ray), SIGKILL); });
        V2RayProcess::rememberProgram(v2Ray);
        const int starts = programStarts();
        SystemHelper::instance()->blockIPv6(); // left by the earlier client

        QVERIFY(startThread(false));
        QVERIFY(hasFirewallBlock()); // kept while its OpenVPN runs
        QSemaphore entered;
        QSemaphore proceed;
        if (beforeTheAttach) {
            model->whenConnectBegins = [&] {
                entered.release();
                proceed.acquire();
            };
        }
        LogWatch talking("management peer is process");
        QVERIFY(thread->askState(Constants::RequestedAction_Attach));
        if (beforeTheAttach)
            QVERIFY(entered.tryAcquire(1, 10000));
        else
            QTRY_VERIFY_WITH_TIMEOUT(talking.found(), 10000);
        const bool taken = thread->askState(Constants::RequestedAction_Disconnect);
        QCOMPARE(thread->pendingRequest(), Constants::RequestedAction_Disconnect);
        proceed.release();
        QVERIFY(taken);
        QVERIFY(!thread->waitWorkCompleted(60));
        model->whenConnectBegins = nullptr;
        QCOMPARE(thread->pendingRequest(), Constants::RequestedAction_None);
        QCOMPARE(thread->connection()->connectState(), State::ConnectState_Disconnected);
        QVERIFY(!model->visualHistory().contains(int(State::ConnectState_Connected)));
        QCOMPARE(programStarts(), starts);
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(false).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(hasEnded(v2Ray), 10000);
        QVERIFY(!Settings::instance()->contains(QStringLiteral("v2rayrun_pid")));
        QVERIFY(!hasFirewallBlock());
        QCOMPARE(model->takeOverFailures.load(), 0);
    }

    // Quitting is never held by OpenVPN: whatever the worker waits for, finalize returns
    // promptly and the worker has ended.
    void finalizeIsBounded_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("version query hangs") << "--version";
        QTest::newRow("adapter listing hangs") << "--show-adapters";
        QTest::newRow("attach waits for a tunnel that never comes") << "attach";
    }

    void finalizeIsBounded()
    {
        QFETCH(QString, situation);
        if (situation.startsWith("--")) {
            const QByteArray option = situation.toLatin1();
            const int queries = readFile(journal).count(option);
            qputenv("ZAVIX_OPENVPN_STALL", option + ":600000");
            thread.reset(new ConnectionThread(model.get()));
            thread->start();
            QTRY_VERIFY_WITH_TIMEOUT(readFile(journal).count(option) > queries, 10000);
            qunsetenv("ZAVIX_OPENVPN_STALL");
            QVERIFY(!thread->isInitialized());
        } else {
            // An earlier client run's, holding until a management client releases it.
            qint64 pid = 0;
            QVERIFY(QProcess::startDetached(
                QCoreApplication::applicationDirPath() + "/openvpn-openssl.exe",
                { "--management", "127.0.0.1", "7506", "--management-hold",
                    "--management-query-passwords", "--config", "config.ovpn" },
                QCoreApplication::applicationDirPath(), &pid));
            QOpenVPN2::rememberProgram(pid, QString());
            QTRY_VERIFY_WITH_TIMEOUT(!clientOpenVpnPids(true).isEmpty(), 10000);
            QVERIFY(startThread(false));
            LogWatch talking("management peer is process");
            QVERIFY(thread->askState(Constants::RequestedAction_Connect));
            QTRY_VERIFY_WITH_TIMEOUT(talking.found(), 10000);
        }
        QElapsedTimer timer;
        timer.start();
        thread->finalize();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!thread->isRunning());
    }

    // The earlier client: its exit event, the program it started with its management secret,
    // logged in over the management interface, then gone without a disconnect. Taken over
    // when its secret was recorded; when it was not (that client ended first), the program
    // cannot be driven: it is ended, the IPv6 rules the earlier client left are removed, and
    // the view model hears that the start goes on without it. So it is when the earlier client
    // was killed during its disconnect (its exit event set, OpenVPN telling the server it goes):
    // that program is left to end, never shown Connected. An earlier client gone before it
    // reached the management interface leaves OpenVPN waiting for the user name: the take-over
    // gives it the view model's credentials. Rules it left go with its tunnel also when the IPv6
    // block is off now.
    void attachTakesOverAnEarlierClientsOpenVpn_data()
    {
        QTest::addColumn<bool>("secretRecorded");
        QTest::addColumn<bool>("blockIPv6Now");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("askedToEnd");
        QTest::newRow("secret recorded") << true << true << true << false;
        QTest::newRow("secret recorded, IPv6 block off now") << true << false << true << false;
        QTest::newRow("secret not recorded") << false << true << true << false;
        QTest::newRow("waiting for the user name") << true << true << false << false;
        QTest::newRow("asked to end") << true << true << true << true;
    }

    void attachTakesOverAnEarlierClientsOpenVpn()
    {
        QFETCH(bool, secretRecorded);
        QFETCH(bool, blockIPv6Now);
        QFETCH(bool, loggedIn);
        QFETCH(bool, askedToEnd);
        Settings::instance()->setValue("blockIPv6", blockIPv6Now ? "true" : "false");
        const auto optionBack
            = qScopeGuard([] { Settings::instance()->setValue("blockIPv6", "true"); });
        const QString secret = "earlier-client-secret";
        const QString secretFile = work.filePath("earlier.pw");
        QVERIFY(writeFile(secretFile, secret.toLatin1() + '\n'));
        HANDLE earlierEvent = CreateEventW(nullptr, TRUE, FALSE, u"qopenvpn_exit_event_0");
        QVERIFY(earlierEvent);
        qint64 pid = 0;
        QVERIFY(
            QProcess::startDetached(QCoreApplication::applicationDirPath() + "/openvpn-openssl.exe",
                { "--management", "127.0.0.1", "7506", secretFile, "--management-query-passwords",
                    "--service", "qopenvpn_exit_event_0", "0", "--config", "config.ovpn",
                    "--persist-remote-ip" },
                QCoreApplication::applicationDirPath(), &pid));
        QOpenVPN2::rememberProgram(pid, secretRecorded ? secret : QStringLiteral("an-older-one"));
        if (loggedIn) {
            QVERIFY(connectAsEarlierClient(pid, secret, 7506));
        } else {
            // Its start counted (the stand-in notes it before it runs OpenVPN).
            QTRY_VERIFY_WITH_TIMEOUT(!clientOpenVpnPids(true).isEmpty(), 10000);
        }
        const int starts = programStarts();

        model->disableDNS = false;
        if (!secretRecorded || askedToEnd) {
            SystemHelper::instance()->blockIPv6(); // left by the earlier client
            QVERIFY(startThread(false));
            QVERIFY(hasFirewallBlock()); // kept while its OpenVPN runs
            if (askedToEnd)
                QVERIFY(SetEvent(earlierEvent));
            CloseHandle(earlierEvent);
            QVERIFY(thread->askState(Constants::RequestedAction_Attach));
            QVERIFY(!thread->waitWorkCompleted(90));
            QCOMPARE(model->visual.load(), int(State::ConnectState_Disconnected));
            QVERIFY(!model->visualHistory().contains(int(State::ConnectState_Connected)));
            QVERIFY(clientOpenVpnPids(false).isEmpty());
            QVERIFY(!hasFirewallBlock());
            QCOMPARE(programStarts(), starts);
            // Told once the request is done (the worker clears it first).
            QTRY_COMPARE(model->takeOverFailures.load(), 1);
            return;
        }
        if (!blockIPv6Now)
            SystemHelper::instance()->blockIPv6(); // left by the earlier client
        QVERIFY(startThread(false));
        {
            LogWatch watch("taked exit event name: qopenvpn_exit_event_0");
            QVERIFY(thread->askState(Constants::RequestedAction_Attach));
            QVERIFY(reach(State::ConnectState_Connected));
            QVERIFY(watch.found());
        }
        QCOMPARE(programStarts(), starts); // taken over, not started again
        QCOMPARE(model->takeOverFailures.load(), 0);
        QVERIFY(hasFirewallBlock());
        CloseHandle(earlierEvent);

        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QTRY_VERIFY_WITH_TIMEOUT(clientOpenVpnPids(false).isEmpty(), 10000);
        QVERIFY(!hasFirewallBlock());
    }
};

ZAVIX_TUNNEL_TEST_MAIN(TestConnectionThreadOpenVpn)
#include "tst_connectionthreadopenvpn.moc"
