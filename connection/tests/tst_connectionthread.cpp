// The connection thread over the remote-access stand-in and the system layer's stand-in state:
// requests served from the worker, the protection (kill-switch routes, host route to the
// server, IPv6 block, DNS) applied on Connected and reverted on Disconnected as each option
// says, a dropped link, and a stop at exit while a hang-up never completes.

#include "connection/connection.h"
#include "connection/connectionthread.h"
#include "core/settings.h"
#include "fakeviewmodel.h"
#include "platform/ras/rasstandin.h"
#include "platform/win/winsim.h"
#include "systemtestsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

using State = Constants::ConnectState;

const QString serverHost = QStringLiteral("198.51.100.7");
// The host route to the server, as the system layer adds it: the /31 that holds the address,
// through the physical gateway.
const QString hostRoute = QStringLiteral("198.51.100.6/31>10.0.0.1@2");

bool hasHalfRoutes(const QStringList &routes)
{
    return routes.contains("0.0.0.0/1>0.0.0.0@1") && routes.contains("128.0.0.0/1>0.0.0.0@1");
}

bool hasFirewallBlock()
{
    return !WinSim::readState().value("firewall").toArray().isEmpty();
}

int dials()
{
    int n = 0;
    for (const QString &line : RasStandIn::journal())
        n += line.startsWith("RasDialW") ? 1 : 0;
    return n;
}

} // namespace

class TestConnectionThread : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    std::unique_ptr<FakeViewModel> model;
    std::unique_ptr<ConnectionThread> thread;

    // Started, and done with its start-up: the restore offers are written and what a crash
    // left in the firewall is cleared (both come after the initialised flag).
    Connection *startThread()
    {
        SystemTest::clearCapturedLog();
        thread.reset(new ConnectionThread(model.get()));
        thread->start();
        if (!thread->waitInitializeCompleted(30))
            return nullptr;
        QElapsedTimer timer;
        timer.start();
        while (SystemTest::capturedLog().filter("ConnectThread initialize comleted.").isEmpty()
            && timer.elapsed() < 10000)
            QTest::qWait(10);
        return thread->connection();
    }

    void select(Connection *c, Constants::ProtocolType type, bool killSwitch, bool dontChangeDNS)
    {
        c->setProtocol(Protocol::Ptr(new Protocol(type)));
        c->setConnectionHost(serverHost);
        c->setOptionGatewayRemoval(killSwitch);
        c->setOptionDoNotChangeDNS(dontChangeDNS);
        c->setOptionDisableDNS(model->disableDNS);
        model->gatewayRemoval = killSwitch;
        model->doNotChangeDNS = dontChangeDNS;
    }

    // The process dies: its connection thread is gone without reporting Disconnected (the
    // connection is deleted after the thread has let go of it), its link with it, and its
    // system object is gone without finalize. What it applied stays in the stand-in state;
    // the settings file holds what it wrote.
    void crash()
    {
        // The worker loop ends on the stop flag; the Connection it deletes then reports to
        // nobody.
        thread->finalize();
        thread.reset();
        RasStandIn::reset();
        RasStandIn::DialScript script;
        script.stepDelayMs = 1;
        script.hangUpDelayMs = 50;
        RasStandIn::setDialScript(script);
        SystemHelper::release();
        SystemHelper::instance(); // the new run's, created before its worker starts
        // The user's options are the same in the next run.
        std::unique_ptr<FakeViewModel> next(new FakeViewModel);
        next->disableDNS = model->disableDNS.load();
        next->gatewayRemoval = model->gatewayRemoval.load();
        next->doNotChangeDNS = model->doNotChangeDNS.load();
        model = std::move(next);
    }

    // The view model shows `state` and the worker has finished reacting to it.
    bool reach(State state)
    {
        QElapsedTimer timer;
        timer.start();
        while (model->visual.load() != int(state) && timer.elapsed() < 10000)
            QTest::qWait(10);
        return model->visual.load() == int(state) && !thread->waitWorkCompleted(10);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        Constants::registerMetaTypes();
        SystemTest::useFreshState(root.path(), WinSim::defaultState());
        SystemTest::installLogCapture();
        SystemHelper::instance();
    }

    void init()
    {
        SystemTest::useFreshState(root.path(), WinSim::defaultState());
        RasStandIn::reset();
        RasStandIn::DialScript script;
        script.stepDelayMs = 1;
        script.hangUpDelayMs = 50;
        RasStandIn::setDialScript(script);
        Settings::instance()->setValue("blockIPv6", "true");
        Settings::instance()->remove("killSwitchRoutes");
        model.reset(new FakeViewModel);
    }

    void cleanup()
    {
        if (thread)
            thread->finalize();
        thread.reset();
    }

    void cleanupTestCase()
    {
        RasStandIn::reset();
        SystemHelper::instance()->finalize();
        SystemHelper::release();
    }

    void protectionFollowsTheState_data()
    {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<bool>("dontChangeDNS");
        QTest::addColumn<bool>("disableDNS");
        QTest::addColumn<bool>("blockIPv6");
        // The kill switch is OpenVPN's only: asked for a remote-access tunnel, it is refused
        // (no halves, no host route); its routes over OpenVPN are tst_connectionthreadopenvpn's.
        QTest::newRow("kill switch asked") << true << false << false << true;
        QTest::newRow("no kill switch") << false << false << false << true;
        QTest::newRow("kill switch asked, DNS off on the adapters")
            << true << false << true << true;
        QTest::newRow("DNS left alone, no IPv6 block") << false << true << false << false;
    }
    void protectionFollowsTheState()
    {
        QFETCH(bool, killSwitch);
        QFETCH(bool, dontChangeDNS);
        QFETCH(bool, disableDNS);
        QFETCH(bool, blockIPv6);
        Settings::instance()->setValue("blockIPv6", blockIPv6 ? "true" : "false");
        model->disableDNS = disableDNS;
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_L2TP, killSwitch, dontChangeDNS);
        const QJsonObject before = SystemTest::protectionState();

        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        const QStringList routes = SystemTest::routeTexts();
        QVERIFY(!hasHalfRoutes(routes));
        QVERIFY2(!routes.contains(hostRoute), qPrintable(routes.join(' ')));
        QCOMPARE(hasFirewallBlock(), blockIPv6);
        const QJsonObject ethernet = SystemTest::adapterState("Ethernet");
        if (dontChangeDNS) {
            QCOMPARE(ethernet, before.value("interfaces").toArray().at(1).toObject());
        } else if (disableDNS) {
            QCOMPARE(ethernet.value("dns4").toArray(), QJsonArray { "0.0.0.0" });
        } else {
            // A remote-access tunnel brings no DNS servers: public ones are set.
            QCOMPARE(ethernet.value("dns4").toArray(), QJsonArray { "1.1.1.1" });
            QCOMPARE(ethernet.value("dns6").toArray(), QJsonArray { "2001:4860:4860::8888" });
        }

        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QVERIFY(!model->restoreGwAvailable.load());
        QVERIFY(!hasHalfRoutes(SystemTest::routeTexts()));
        QCOMPARE(SystemTest::protectionState(), before);
        QCOMPARE(model->visualHistory(),
            (QList<int> { State::ConnectState_Connecting, State::ConnectState_Connected,
                State::ConnectState_Disconnecting, State::ConnectState_Disconnected }));
    }

    // The order of the protection calls: on Connected the DNS servers, then the kill switch,
    // then the IPv6 block; on Disconnected the DNS servers, the IPv6 block and the route to the
    // server (the kill-switch routes stay). The route to the server comes before the dial.
    void protectionOrder_data()
    {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<bool>("dontChangeDNS");
        QTest::addColumn<bool>("disableDNS");
        QTest::addColumn<bool>("blockIPv6");
        QTest::addColumn<QStringList>("onConnect");
        QTest::addColumn<QStringList>("onDisconnect");
        // The kill switch asked for is refused on a remote-access tunnel (the order with it,
        // over OpenVPN: tst_connectionthreadopenvpn).
        QTest::newRow("all on, public resolvers")
            << true << false << false << true << QStringList { "dns", "ipv6Block" }
            << QStringList { "dns", "ipv6Unblock" };
        QTest::newRow("all on, DNS off on the adapters")
            << true << false << true << true << QStringList { "dns", "ipv6Block" }
            << QStringList { "dns", "ipv6Unblock" };
        QTest::newRow("no kill switch")
            << false << false << false << true << QStringList { "dns", "ipv6Block" }
            << QStringList { "dns", "ipv6Unblock" };
        QTest::newRow("DNS left alone, no IPv6 block")
            << true << true << false << false << QStringList() << QStringList();
    }
    void protectionOrder()
    {
        QFETCH(bool, killSwitch);
        QFETCH(bool, dontChangeDNS);
        QFETCH(bool, disableDNS);
        QFETCH(bool, blockIPv6);
        QFETCH(QStringList, onConnect);
        QFETCH(QStringList, onDisconnect);
        Settings::instance()->setValue("blockIPv6", blockIPv6 ? "true" : "false");
        model->disableDNS = disableDNS;
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_L2TP, killSwitch, dontChangeDNS);

        WinSim::clearJournal();
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QVERIFY2(SystemTest::protectionSteps() == onConnect,
            qPrintable(SystemTest::protectionSteps().join(' ')));
        WinSim::clearJournal();
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QVERIFY2(SystemTest::protectionSteps() == onDisconnect,
            qPrintable(SystemTest::protectionSteps().join(' ')));
        QVERIFY(!hasHalfRoutes(SystemTest::routeTexts()));
    }

    // A run dies while connected: its protection stays applied. A new system object and a
    // new connection thread over the same stand-in state and settings file then offer what
    // can be put back, take away IPv6 block rules left over, and reconnect and disconnect
    // cleanly whether or not the user takes the offers: in the end the routes, the DNS
    // servers of every adapter and the firewall are as before the first connect.
    void crashCarriedIntoRestoreAndReconnect_data()
    {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<QString>("dnsForm");
        QTest::addColumn<bool>("blockIPv6");
        // Without the kill switch only: a remote-access tunnel never has it (a crash with the
        // kill switch in place: crashedKillSwitchOfferedWithTheOptionOff, and over OpenVPN
        // tst_connectionthreadopenvpn).
        for (const bool killSwitch : { false }) {
            for (const char *form :
                { "public resolvers", "DNS off on the adapters", "DNS left alone" }) {
                for (const bool blockIPv6 : { true, false }) {
                    QTest::addRow("%s, %s, %s", killSwitch ? "kill switch" : "no kill switch", form,
                        blockIPv6 ? "IPv6 blocked" : "IPv6 open")
                        << killSwitch << QString(form) << blockIPv6;
                }
            }
        }
    }
    void crashCarriedIntoRestoreAndReconnect()
    {
        QFETCH(bool, killSwitch);
        QFETCH(QString, dnsForm);
        QFETCH(bool, blockIPv6);
        const bool dontChangeDNS = dnsForm == "DNS left alone";
        model->disableDNS = dnsForm == "DNS off on the adapters";
        Settings::instance()->setValue("blockIPv6", blockIPv6 ? "true" : "false");
        SystemTest::useFreshState(root.path(),
            SystemTest::seed(SystemTest::routeRow("0.0.0.0", 0, "10.0.0.1", 2),
                SystemTest::routeRow("::", 0, "fe80::1", 2, 256)));
        const QJsonObject before = SystemTest::protectionState();

        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_L2TP, killSwitch, dontChangeDNS);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        const QJsonObject applied = SystemTest::protectionState();
        QCOMPARE(applied == before, !killSwitch && dontChangeDNS && !blockIPv6);

        // Twice: the next run takes the restore offers before it connects again, then dies
        // connected too; the run after it ignores the offers and connects at once.
        for (const bool takeOffers : { true, false }) {
            crash();
            QCOMPARE(SystemTest::protectionState(), applied);
            c = startThread();
            QVERIFY(c);
            QCOMPARE(model->restoreDNSAvailable.load(), !dontChangeDNS);
            QCOMPARE(model->restoreGwFromConfigAvailable.load(), killSwitch);
            QVERIFY(!hasFirewallBlock());
            select(c, Constants::ProtocolType_L2TP, killSwitch, dontChangeDNS);
            if (takeOffers) {
                // What the view model's restore actions do.
                model->restoreDNSNic(true);
                QVERIFY(!model->restoreDNSAvailable);
                SystemHelper::instance()->restoreGwFromConfig();
                QVERIFY(!SystemHelper::instance()->isDefaultRouteRemoved(false));
                const QJsonArray interfaces
                    = SystemTest::protectionState().value("interfaces").toArray();
                QCOMPARE(interfaces, before.value("interfaces").toArray());
            }
            QVERIFY(thread->askState(Constants::RequestedAction_Connect));
            QVERIFY(reach(State::ConnectState_Connected));
            // Applied once, as by a first connect: nothing piles up.
            QCOMPARE(SystemTest::protectionState(), applied);
        }

        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        if (killSwitch)
            QVERIFY(SystemHelper::instance()->restoreDefaultRoute(true));
        QVERIFY2(SystemTest::protectionState() == before,
            QJsonDocument(SystemTest::protectionState()).toJson() + QJsonDocument(before).toJson());
        QVERIFY(!SystemHelper::instance()->isRestoreDNSAvailable());
        bool gatewayRestore = true;
        SystemHelper::instance()->checkGatewayConfig(&gatewayRestore);
        QVERIFY(!gatewayRestore);
    }

    // A run dies with the kill switch in place and the user turns it off before the next start:
    // what the crash left is still offered and put back, since the record says it is ours.
    void crashedKillSwitchOfferedWithTheOptionOff()
    {
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_L2TP, true, true);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        // The kill switch as the worker puts it in place under an OpenVPN tunnel (this one,
        // a remote-access tunnel, gets none of its own).
        QVERIFY(SystemHelper::instance()->staticRouteAdd(serverHost));
        QVERIFY(SystemHelper::instance()->removeDefaultRoute(serverHost));
        QVERIFY(hasHalfRoutes(SystemTest::routeTexts()));
        crash();
        model->gatewayRemoval = false;
        QVERIFY(startThread());
        QVERIFY(SystemHelper::instance()->isKillSwitchRecorded());
        QVERIFY(model->restoreGwFromConfigAvailable);
        SystemHelper::instance()->restoreGwFromConfig();
        QVERIFY(!hasHalfRoutes(SystemTest::routeTexts()));
        QVERIFY(!SystemHelper::instance()->isKillSwitchRecorded());
        SystemHelper::instance()->staticRouteDelete(serverHost);
    }

    // The kill switch cannot be put in place (here: "route" refuses interface 1): the tunnel
    // stays up, the user is told, and nothing shows a kill switch that is not there.
    void killSwitchFailureIsReported()
    {
        QJsonArray interfaces = WinSim::readState().value("interfaces").toArray();
        interfaces.removeFirst();
        SystemTest::setInterfaces(interfaces);
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_OPENVPN_ECC, true, false);
        QSignalSpy errors(c, &ConnectStateObject::error);
        // Connected as an OpenVPN tunnel reports it, without a program: the kill switch is
        // put in place for it.
        QMetaObject::invokeMethod(
            c, [c] { c->setState(State::ConnectState_Connected, false); }, Qt::QueuedConnection);
        QVERIFY(reach(State::ConnectState_Connected));
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), ConnectionThread::killSwitchFailedText);
        QVERIFY(!hasHalfRoutes(SystemTest::routeTexts()));
        QVERIFY(!SystemHelper::instance()->isDefaultRouteRemoved(false));
        QVERIFY(!model->restoreGwAvailable);
        QCOMPARE(c->connectState(), State::ConnectState_Connected);
        QMetaObject::invokeMethod(
            c, [c] { c->setState(State::ConnectState_Disconnected, false); }, Qt::QueuedConnection);
        QVERIFY(reach(State::ConnectState_Disconnected));
    }

    // The option turned on under a tunnel of another kind (whoever turned it on): the worker
    // puts no kill switch on it, neither then nor after the tunnel is gone.
    void killSwitchRefusedUnderATunnelOfAnotherKind_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::newRow("PPTP") << int(Constants::ProtocolType_PPTP);
        QTest::newRow("L2TP") << int(Constants::ProtocolType_L2TP);
        QTest::newRow("IKEv2") << int(Constants::ProtocolType_IKEv2);
    }
    void killSwitchRefusedUnderATunnelOfAnotherKind()
    {
        QFETCH(int, protocol);
        Connection *c = startThread();
        QVERIFY(c);
        select(c, static_cast<Constants::ProtocolType>(protocol), false, true);
        const QJsonObject before = SystemTest::protectionState();
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        model->gatewayRemoval = true;
        thread->matchKillSwitchToOption();
        QTRY_VERIFY(!SystemTest::capturedLog().filter("kill switch of the tunnel:").isEmpty());
        QVERIFY(!hasHalfRoutes(SystemTest::routeTexts()));
        QVERIFY(!SystemTest::routeTexts().contains(hostRoute));
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QVERIFY(!hasHalfRoutes(SystemTest::routeTexts()));
        QVERIFY(!model->restoreGwAvailable);
        QCOMPARE(SystemTest::protectionState(), before);
    }

    // Rules that a connection added go with it, also when the option was switched off while
    // it was up.
    void ipv6BlockEndsWithItsConnection()
    {
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_IKEv2, false, true);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QVERIFY(hasFirewallBlock());
        Settings::instance()->setValue("blockIPv6", "false");
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QVERIFY(!hasFirewallBlock());
    }

    void connectRequestCarriesTheOptions_data()
    {
        QTest::addColumn<QString>("lowerMTU");
        QTest::addColumn<bool>("wintun");
        QTest::addColumn<QString>("proxyId");
        QTest::addColumn<bool>("v2ray");
        QTest::newRow("defaults") << "false" << false << "1" << false;
        QTest::newRow("lower MTU, wintun, V2Ray proxy") << "true" << true << "7" << true;
        QTest::newRow("MTU text other than true, own SOCKS5 proxy")
            << "True" << false << "2" << false;
    }
    void connectRequestCarriesTheOptions()
    {
        QFETCH(QString, lowerMTU);
        QFETCH(bool, wintun);
        QFETCH(QString, proxyId);
        QFETCH(bool, v2ray);
        Settings::instance()->setValue("lowerMTU", lowerMTU);
        model->wintun = wintun;
        model->setCredentials("bob", "pw");
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_IKEv2, false, false);
        c->setProxyLocation(ProxyLocation::Ptr(
            new ProxyLocation(proxyId, "proxy", "127.0.0.1", "443", "id", "0", "/")));
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));

        const OpenVpnConnectParams &params = c->params();
        QCOMPARE(params.protocol, Constants::ProtocolType_IKEv2);
        QCOMPARE(params.serverIP, serverHost);
        QCOMPARE(params.username, QString("bob"));
        QCOMPARE(params.password, QString("pw"));
        QCOMPARE(params.ovpnFile, QString("config.ovpn"));
        QCOMPARE(params.configPath, SystemHelper::instance()->appDirPath());
        QVERIFY(params.bWithReconnect);
        QCOMPARE(params.lowerMTU, lowerMTU == "true");
        QCOMPARE(params.openVpnWintun, wintun);
        QCOMPARE(params.withV2RayProxy, v2ray);
        QCOMPARE(RasStandIn::entry("Zavix")->userName, QString("bob"));
        Settings::instance()->setValue("lowerMTU", "false");
    }

    void requestsAreServedOneAtATime()
    {
        RasStandIn::DialScript script;
        script.stepDelayMs = 1;
        script.hangUpDelayMs = 1500;
        RasStandIn::setDialScript(script);
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_PPTP, false, false);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));

        // A Connect while Connected is taken without any action.
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(!thread->waitWorkCompleted(10));
        QCOMPARE(dials(), 1);

        // While the slow hang-up is served, a second request is refused.
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QTRY_COMPARE(model->visual.load(), int(State::ConnectState_Disconnecting));
        QVERIFY(!thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QCOMPARE(dials(), 2);
    }

    // A Disconnect asked while the Connect request is still being served (held here where it
    // begins) is not dropped: it takes the request's place, the connect gives up before
    // anything is dialled, and the host route it had added goes again. Nothing is held back
    // for later: the next Connect works.
    void disconnectWhileTheConnectRequestIsServed()
    {
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_L2TP, true, false);
        const QJsonObject before = SystemTest::protectionState();
        QSemaphore entered;
        QSemaphore proceed;
        model->whenConnectBegins = [&] {
            entered.release();
            proceed.acquire();
        };
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(entered.tryAcquire(1, 10000));
        const bool taken = thread->askState(Constants::RequestedAction_Disconnect);
        QCOMPARE(thread->pendingRequest(), Constants::RequestedAction_Disconnect);
        proceed.release();
        QVERIFY(taken);
        QVERIFY(!thread->waitWorkCompleted(10));
        QCOMPARE(thread->pendingRequest(), Constants::RequestedAction_None);
        QCOMPARE(c->connectState(), State::ConnectState_Disconnected);
        QCOMPARE(dials(), 0);
        QCOMPARE(SystemTest::protectionState(), before);

        model->whenConnectBegins = nullptr;
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QCOMPARE(dials(), 1);
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnected));
        QCOMPARE(SystemTest::protectionState(), before);
    }

    void disconnectDuringLocationChangeKeepsTheVisualState()
    {
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_IKEv2, false, false);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        model->changingLocation = true;
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QVERIFY(reach(State::ConnectState_Disconnecting));
        QVERIFY(!thread->waitWorkCompleted(10));
        QCOMPARE(c->connectState(), State::ConnectState_Disconnected);
        QCOMPARE(model->visual.load(), int(State::ConnectState_Disconnecting));
    }

    void droppedLinkRevertsTheProtection()
    {
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_PPTP, true, false);
        const QJsonObject before = SystemTest::protectionState();
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        RasStandIn::dropLinks();
        QVERIFY(reach(State::ConnectState_Disconnected));
        QVERIFY(c->isWithError());
        // The kill switch asked for a PPTP tunnel was refused: nothing holds the traffic back.
        QVERIFY(!model->restoreGwAvailable);
        QVERIFY(!hasHalfRoutes(SystemTest::routeTexts()));
        QVERIFY(!hasFirewallBlock());
        QVERIFY2(SystemTest::protectionState() == before,
            QJsonDocument(SystemTest::protectionState()).toJson() + QJsonDocument(before).toJson());
    }

    void stopsWhileAHangUpNeverCompletes()
    {
        RasStandIn::DialScript script;
        script.stepDelayMs = 1;
        script.hangUpDelayMs = -1;
        RasStandIn::setDialScript(script);
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_L2TP, false, false);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QVERIFY(thread->askState(Constants::RequestedAction_Disconnect));
        QTRY_VERIFY(RasStandIn::journal().join('\n').contains("RasHangUpW"));
        QTest::qWait(300); // the worker is now waiting for the link to go

        thread->finalize();
        QVERIFY(thread->isFinished());
        QVERIFY(!thread->connection());
        thread.reset(); // no abort: the thread object outlives its worker
    }

    // Quitting while a dial is in progress: the dial is hung up, not left to RAS.
    void quitWhileDialingHangsUp()
    {
        RasStandIn::DialScript script;
        script.stepDelayMs = 5000;
        RasStandIn::setDialScript(script);
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_IKEv2, false, false);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QTRY_VERIFY(RasStandIn::journal().join('\n').contains("RasDialW"));
        QVERIFY(thread->finalize());
        thread.reset();
        QVERIFY2(RasStandIn::journal().join('\n').contains("RasHangUpW"),
            qPrintable(RasStandIn::journal().join('\n')));
    }

    // A run that ended abruptly left its IKEv2 link up (RAS keeps it) with IPv6 blocked: the
    // next run's start keeps the rules that link relies on.
    void ipv6RulesOfARasLinkLeftUpAreKept()
    {
        Connection *c = startThread();
        QVERIFY(c);
        select(c, Constants::ProtocolType_IKEv2, false, false);
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        QVERIFY(hasFirewallBlock());
        // The earlier run is left as it is (no hang-up, no disconnect); the next one starts.
        std::unique_ptr<ConnectionThread> earlier = std::move(thread);
        std::unique_ptr<FakeViewModel> earlierModel = std::move(model);
        model.reset(new FakeViewModel);
        QVERIFY(startThread());
        QVERIFY(hasFirewallBlock());
        QVERIFY(!SystemTest::capturedLog()
                     .filter("IPv6 block rules kept: a RAS link of an earlier run is up")
                     .isEmpty());
        thread->finalize();
        thread.reset();
        earlier->finalize();
        earlier.reset();
    }

    // A worker that outlasts finalize's bound (here stuck in the view model) is not deleted
    // under itself, which would abort the program: it is left, and ends on its own later.
    void aWorkerOutlastingFinalizeIsNotDeleted()
    {
        class StuckViewModel : public FakeViewModel
        {
        public:
            bool optionDoNotChangeDNS() const override
            {
                entered.release();
                release.acquire();
                return false;
            }
            mutable QSemaphore entered;
            mutable QSemaphore release;
        } stuck;
        auto *worker = new ConnectionThread(&stuck);
        worker->start();
        QVERIFY(stuck.entered.tryAcquire(1, 10000));
        worker->setFinalizeLimitMs(100);
        QVERIFY(!ConnectionThread::finalizeAndDelete(worker));
        QVERIFY(worker->isRunning());
        stuck.release.release();
        QVERIFY(worker->wait(10000));
        QVERIFY(ConnectionThread::finalizeAndDelete(worker));
    }

    // A worker whose run ended by itself (here the view model throws as the run starts) is
    // still sending finished() when isRunning already says false. Destroyed then, the thread
    // object waits for that end: nothing of it (its connection, the lock and condition that
    // its own handler of finished() uses) goes while the handlers of finished() run.
    void destroyedWhileItsRunEnds()
    {
        class ThrowingViewModel : public FakeViewModel
        {
        public:
            bool optionDoNotChangeDNS() const override
            {
                throw std::runtime_error("the view model is gone");
            }
        } throwing;
        auto *worker = new ConnectionThread(&throwing);
        QSemaphore finishing;
        QSemaphore connectionDestroyed;
        std::atomic<bool> deleting { false };
        std::atomic<bool> destroyedWhileFinishing { false };
        // Runs in the worker after the thread's own handler of finished(): holds the end of
        // the run until the destructor has begun, then sees whether the connection is
        // destroyed while it holds it (it is at once, unless the destructor waits).
        connect(
            worker, &QThread::finished, worker,
            [&] {
                finishing.release();
                const QDeadlineTimer deadline(10000);
                while (!deleting && !deadline.hasExpired())
                    QThread::yieldCurrentThread();
                destroyedWhileFinishing = connectionDestroyed.tryAcquire(1, 500);
            },
            Qt::DirectConnection);
        worker->start();
        QVERIFY(worker->waitForConnection(10000));
        connect(worker->connection(), &QObject::destroyed,
            [&connectionDestroyed] { connectionDestroyed.release(); });
        QVERIFY(finishing.tryAcquire(1, 10000));
        QVERIFY(!worker->isRunning());
        deleting = true;
        delete worker;
        QVERIFY(!destroyedWhileFinishing);
        QCOMPARE(connectionDestroyed.available(), 1);
    }
};

QTEST_GUILESS_MAIN(TestConnectionThread)
#include "tst_connectionthread.moc"
