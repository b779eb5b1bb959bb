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
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using State = Constants::ConnectState;

const QString serverHost = QStringLiteral("198.51.100.7");
// The host route to the server, as the system layer adds it: the /31 that holds the address,
// through the physical gateway.
const QString hostRoute = QStringLiteral("198.51.100.6/31>10.0.0.1@2");

// The parts of the stand-in state that a connect may change.
QJsonObject protectionState()
{
    const QJsonObject state = WinSim::readState();
    return QJsonObject { { "routes", state.value("routes") },
        { "interfaces", state.value("interfaces") }, { "firewall", state.value("firewall") } };
}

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

    Connection *startThread()
    {
        thread.reset(new ConnectionThread(model.get()));
        thread->start();
        if (!thread->waitInitializeCompleted(30))
            return nullptr;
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
        QTest::newRow("kill switch") << true << false << false << true;
        QTest::newRow("no kill switch") << false << false << false << true;
        QTest::newRow("kill switch, DNS off on the adapters") << true << false << true << true;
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
        const QJsonObject before = protectionState();

        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        const QStringList routes = SystemTest::routeTexts();
        QCOMPARE(hasHalfRoutes(routes), killSwitch);
        QVERIFY2(routes.contains(hostRoute) == killSwitch, qPrintable(routes.join(' ')));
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
        QCOMPARE(model->restoreGwAvailable.load(), killSwitch);
        if (killSwitch) {
            // The kill switch keeps traffic off the physical gateway until the user lets go.
            const QStringList after = SystemTest::routeTexts();
            QVERIFY(hasHalfRoutes(after));
            QVERIFY(!after.contains(hostRoute));
            QVERIFY(SystemHelper::instance()->restoreDefaultRoute(true));
        }
        QCOMPARE(protectionState(), before);
        QCOMPARE(model->visualHistory(),
            (QList<int> { State::ConnectState_Connecting, State::ConnectState_Connected,
                State::ConnectState_Disconnecting, State::ConnectState_Disconnected }));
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
        const QJsonObject before = protectionState();
        QVERIFY(thread->askState(Constants::RequestedAction_Connect));
        QVERIFY(reach(State::ConnectState_Connected));
        RasStandIn::dropLinks();
        QVERIFY(reach(State::ConnectState_Disconnected));
        QVERIFY(c->isWithError());
        QVERIFY(model->restoreGwAvailable);
        QVERIFY(hasHalfRoutes(SystemTest::routeTexts()));
        QVERIFY(!hasFirewallBlock());
        QVERIFY(SystemHelper::instance()->restoreDefaultRoute(true));
        QVERIFY2(protectionState() == before,
            QJsonDocument(protectionState()).toJson() + QJsonDocument(before).toJson());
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
};

QTEST_GUILESS_MAIN(TestConnectionThread)
#include "tst_connectionthread.moc"
