// The real zavix program inside the local service, driven as a user drives it (ClientWindow,
// xdotool on a virtual X server): the kill switch's switch clicked once or twice while the
// client waits (its first connect, a location switch while the old tunnel goes down and while
// the new one comes up, OpenVPN's own reconnect after a drop, the take-over of the tunnel a
// killed run left at the next start). Each row ends as the same
// clicks made once the wait is over: the switch shows each click at once and then the last
// click's value, and that value holds in the stand-in state, while the tunnel is up and after
// it drops (the kill switch's half routes exactly when it is on).
//
// Each wait is held open for as long as the clicks take, as a slow server or a slow OpenVPN
// would hold it: the service's OpenVPN servers are stopped (SIGSTOP) while a tunnel is to come
// up, the client's OpenVPN while the old tunnel of a switch is to go down or while the next
// start takes it over.
#include "clientwindow.h"
#include "localservice.h"
#include "platform/win/winsim.h"
#include "programfolder.h"
#include "runstate.h"
#include "shelltestmain.h"
#include "windowpoints.h"
#include "zavixprocess.h"

#include <QFile>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

using Page = ClientWindow::Page;
using Switch = ClientWindow::Switch;
using WindowPoints::belowConnectButton;
using WindowPoints::connectButton;
using WindowPoints::firstLocationOfFirstRegion;
using WindowPoints::firstRegion;
using WindowPoints::killSwitchSwitch;
using WindowPoints::locationPanel;
using WindowPoints::locationRows;

enum class Wait {
    FirstConnect,
    SwitchOldTunnelGoing,
    SwitchNewTunnelComing,
    ReconnectAfterDrop,
    TakeOver
};

} // namespace

class TestWholeClientWaits : public QObject
{
    Q_OBJECT

public:
    explicit TestWholeClientWaits(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void init();
    void cleanup();
    // One function per wait, each with the same clicks.
    void killSwitchDuringFirstConnect_data() { clickRows(); }
    void killSwitchDuringFirstConnect() { killSwitchDuringWait(Wait::FirstConnect); }
    void killSwitchWhileSwitchTakesOldTunnelDown_data() { clickRows(); }
    void killSwitchWhileSwitchTakesOldTunnelDown()
    {
        killSwitchDuringWait(Wait::SwitchOldTunnelGoing);
    }
    void killSwitchWhileSwitchBringsNewTunnelUp_data() { clickRows(); }
    void killSwitchWhileSwitchBringsNewTunnelUp()
    {
        killSwitchDuringWait(Wait::SwitchNewTunnelComing);
    }
    void killSwitchDuringReconnectAfterDrop_data() { clickRows(); }
    void killSwitchDuringReconnectAfterDrop() { killSwitchDuringWait(Wait::ReconnectAfterDrop); }
    void killSwitchDuringTakeOver_data() { clickRows(); }
    void killSwitchDuringTakeOver() { killSwitchDuringWait(Wait::TakeOver); }

private:
    // The clicks of every wait: once on, once off, on then off, off then on.
    static void clickRows();
    void killSwitchDuringWait(Wait wait);
    // The real OpenVPN of the client's tunnel (0: none).
    qint64 clientOpenVpn() const;
    // The service's OpenVPN servers (of every site).
    QList<qint64> serverOpenVpns() const;
    // Stops the processes (they wait, as a program that does not answer), until resumed.
    void stop(const QList<qint64> &pids) { held.stop(pids); }
    void resumeAll() { held.resumeAll(); }

    XServer *x;
    LocalService service;
    QScopedPointer<ProgramFolder> folder;
    QScopedPointer<ClientWindow> client;
    HeldProcesses held;
};

void TestWholeClientWaits::init()
{
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    if (!service.available())
        QSKIP(qPrintable(service.unavailableReason()));
    folder.reset(new ProgramFolder);
    QVERIFY2(prepareClientFolder(folder.data(), service,
                 { { QStringLiteral("detailedDebug"), QStringLiteral("true") } }, &error),
        qPrintable(error));
    client.reset(new ClientWindow(x, &service, folder.data()));
}

void TestWholeClientWaits::cleanup()
{
    resumeAll();
    const bool nothingLeft = endClientRun(client.data(), &service);
    client.reset();
    folder.reset();
    QVERIFY(nothingLeft);
}

qint64 TestWholeClientWaits::clientOpenVpn() const
{
    return ::clientOpenVpn(folder->path());
}

QList<qint64> TestWholeClientWaits::serverOpenVpns() const
{
    return openVpnsIn(service.siteNamespaces());
}

void TestWholeClientWaits::clickRows()
{
    QTest::addColumn<bool>("before");
    // What each click asks for, in order.
    QTest::addColumn<QList<bool>>("clicks");
    QTest::newRow("on") << false << QList<bool> { true };
    QTest::newRow("off") << true << QList<bool> { false };
    QTest::newRow("on, then off") << false << QList<bool> { true, false };
    QTest::newRow("off, then on") << true << QList<bool> { false, true };
}

void TestWholeClientWaits::killSwitchDuringWait(Wait wait)
{
    QFETCH(bool, before);
    QFETCH(QList<bool>, clicks);
    folder->setSetting(QStringLiteral("VpnDropProtection"), before ? "true" : "false");
    QVERIFY(client->start());
    const QString winsim = folder->path(QStringLiteral("winsim"));
    const QJsonObject untouched = protectionState(winsim);
    QVERIFY(client->signIn());
    // The switch shows the option as it is.
    QVERIFY(client->showPage(Page::Advanced));
    QVERIFY(client->waitForSwitch(killSwitchSwitch, before ? Switch::On : Switch::Off));
    QVERIFY(client->showPage(Page::Connect));
    QVERIFY(!serverOpenVpns().isEmpty());

    // Into the wait, held open.
    int tunnels = 0;
    if (wait != Wait::FirstConnect) {
        client->click(connectButton);
        QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));
        QVERIFY(client->waitForRing(QChar('g')));
        tunnels = 1;
    }
    const int switches = client->logCount("selectLocationWithConnect(Location::Ptr) P1 ");
    switch (wait) {
    case Wait::FirstConnect:
        stop(serverOpenVpns());
        client->click(connectButton);
        break;
    case Wait::SwitchOldTunnelGoing:
    case Wait::SwitchNewTunnelComing:
        QVERIFY(client->openSelector(locationPanel));
        client->click(firstRegion);
        QVERIFY(client->waitForStill(locationRows));
        if (wait == Wait::SwitchOldTunnelGoing)
            stop({ clientOpenVpn() });
        else
            stop(serverOpenVpns());
        client->click(firstLocationOfFirstRegion);
        QVERIFY(client->waitForLogCount(
            "selectLocationWithConnect(Location::Ptr) P1 ", switches + 1, connectTimeoutMs));
        QVERIFY(client->waitForSelectorHidden());
        // Once it has asked for the new tunnel, the switch shows the connect page.
        if (wait == Wait::SwitchNewTunnelComing) {
            QVERIFY(client->waitForLogCount(
                "selectLocationWithConnect(Location::Ptr) P7", switches + 1, connectTimeoutMs));
            QVERIFY(client->waitForPage(Page::Connect));
        }
        break;
    case Wait::TakeOver:
        // The program is killed with its tunnel up; the next start finds that OpenVPN and
        // takes it over (held meanwhile).
        stop({ clientOpenVpn() });
        client->process()->kill();
        // The connect button moves while the tunnel is taken over: the rest of the page stands.
        QVERIFY(client->start(30000, belowConnectButton));
        QVERIFY(client->waitForLogCount("start attaching...", 1, connectTimeoutMs));
        // The restarted client shows the option as its settings hold it, before any click.
        QVERIFY(client->showPage(Page::Advanced));
        QVERIFY2(client->waitForSwitch(killSwitchSwitch, before ? Switch::On : Switch::Off),
            qPrintable(client->diagnostics()));
        tunnels = 0;
        break;
    case Wait::ReconnectAfterDrop:
        stop(serverOpenVpns());
        // OpenVPN restarts its tunnel as after a drop of the link (it reports RECONNECTING).
        QCOMPARE(::kill(pid_t(clientOpenVpn()), SIGUSR1), 0);
        QVERIFY(client->waitForLogCount(
            "Model::onConnectionStateChanged Connected Connecting", 1, connectTimeoutMs));
        break;
    }
    QVERIFY(client->showPage(Page::Advanced));
    for (bool on : clicks) {
        // Shown at once, whatever the wait holds back (and not before the click).
        QVERIFY2(client->clickSwitch(killSwitchSwitch, on ? Switch::On : Switch::Off, 5000),
            qPrintable(client->diagnostics()));
    }
    QCOMPARE(client->logCount(tunnelUp), tunnels);
    if (wait == Wait::SwitchOldTunnelGoing)
        QCOMPARE(client->logCount("selectLocationWithConnect(Location::Ptr) P7"), 0);
    resumeAll();
    const bool wanted = clicks.last();

    // The wait ends with the tunnel up.
    QVERIFY(client->waitForLogCount(tunnelUp, tunnels + 1, connectTimeoutMs));
    QVERIFY(client->backToConnectPage());
    QVERIFY(client->waitForRing(QChar('g')));
    // Shown, and in force.
    QVERIFY(client->showPage(Page::Advanced));
    QVERIFY(client->waitForSwitch(killSwitchSwitch, wanted ? Switch::On : Switch::Off));
    QTRY_COMPARE_WITH_TIMEOUT(hasHalfRoutes(protectionState(winsim)), wanted, 10000);

    // The tunnel drops: the kill switch holds the traffic back exactly when it is on.
    const int downs = client->logCount(tunnelDown);
    QVERIFY(clientOpenVpn() != 0);
    QCOMPARE(::kill(pid_t(clientOpenVpn()), SIGKILL), 0);
    QVERIFY(client->waitForLogCount(tunnelDown, downs + 1, connectTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(
        processesOf(folder->path()) == QList<qint64> { client->process()->pid() }, 10000);
    QCOMPARE(hasHalfRoutes(protectionState(winsim)), wanted);
    QVERIFY(client->waitForSwitch(killSwitchSwitch, wanted ? Switch::On : Switch::Off));

    // A close puts everything back (lifting the kill switch once asked).
    int questions = 0;
    QCOMPARE(client->quit(&questions), 0);
    QCOMPARE(questions, wanted ? 1 : 0);
    QCOMPARE(protectionState(winsim), untouched);
    QVERIFY(client->waitForNoProcesses(5000));
}

int main(int argc, char **argv)
{
    // QtTest ends a test function after 300 s, and its watchdog may take the next function's
    // start for the same one: twenty real program runs on a slow machine take longer. The
    // test's own limit (CTest's) still holds.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QString error;
    if (!enterShellTestNamespaces(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    return runShellTestOnOwnDisplay<TestWholeClientWaits>(argc, argv);
}

#include "tst_wholeclientwaits.moc"
