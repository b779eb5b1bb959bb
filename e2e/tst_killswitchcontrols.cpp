// The kill switch acted on by each control that reaches it in the real program inside the local
// service, driven as a user drives it (ClientWindow, and ClientTray with a tray host on the
// virtual X server): the advanced page's switch, the connect page's "Disable killswitch" button
// and the tray's "&Disable killswitch" chosen in its menu as shown. Each in each state of the
// tunnel: connected; during a location switch, the old tunnel gone (its halves kept) and the new
// one held coming up; OpenVPN's own reconnect after a drop; disconnected after a drop, the
// halves holding the traffic back; the take-over of the tunnel a killed run left, at the next
// start. The kill switch is on to begin with. The release is offered only where the halves hold
// the traffic back with no tunnel up or on its way: elsewhere the button is not shown and the
// tray's entry is shown disabled, and nothing changes. The tray's menu shows "&Disconnect"
// wherever there is a tunnel to stop. In every row, once the state is over, the switch shown,
// the option saved and the half routes in force agree, and they still do after the tunnel drops.
//
// Each state is held open for as long as the control takes, as a slow server or a slow OpenVPN
// would hold it (SIGSTOP).
#include "clienttray.h"
#include "clientwindow.h"
#include "localservice.h"
#include "programfolder.h"
#include "runstate.h"
#include "shelltestmain.h"
#include "windowpoints.h"
#include "zavixprocess.h"

#include <QDir>
#include <QtTest>

#include <csignal>

namespace {

using Page = ClientWindow::Page;
using Switch = ClientWindow::Switch;
using WindowPoints::belowConnectButton;
using WindowPoints::connectButton;
using WindowPoints::killSwitchSwitch;
using WindowPoints::locationRows;

const QByteArray switchAsked = "selectLocationWithConnect(Location::Ptr) P7";

enum class State { Connected, Switch, Reconnecting, Disconnected, TakeOver };
enum class Control { PageSwitch, PageButton, TrayEntry };

} // namespace

Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Control)

class TestKillSwitchControls : public QObject
{
    Q_OBJECT

public:
    explicit TestKillSwitchControls(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void controls_data();
    void controls();

private:
    bool halves() const { return hasHalfRoutes(protectionState(folder->path("winsim"))); }
    // The option as the settings file holds it.
    bool saved() const;
    // Pictures of the window and the tray's menu, where ZAVIX_E2E_SHOTS names a folder.
    void shot(const QString &name, const QImage &image) const;

    XServer *x;
    LocalService service;
    QScopedPointer<ProgramFolder> folder;
    QScopedPointer<ClientWindow> client;
    HeldProcesses held;
};

void TestKillSwitchControls::initTestCase()
{
    QString error;
    if (!x->startTrayHost(&error))
        QSKIP(qPrintable(error));
}

void TestKillSwitchControls::init()
{
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    if (!service.available())
        QSKIP(qPrintable(service.unavailableReason()));
    folder.reset(new ProgramFolder);
    QVERIFY2(prepareClientFolder(folder.data(), service,
                 { { QStringLiteral("detailedDebug"), QStringLiteral("true") },
                     { QStringLiteral("VpnDropProtection"), QStringLiteral("true") } },
                 &error),
        qPrintable(error));
    client.reset(new ClientWindow(x, &service, folder.data()));
}

void TestKillSwitchControls::cleanup()
{
    held.resumeAll();
    const bool nothingLeft = endClientRun(client.data(), &service);
    client.reset();
    folder.reset();
    QVERIFY(nothingLeft);
}

bool TestKillSwitchControls::saved() const
{
    // Read as text: a QSettings of this process would keep what it read before the run.
    for (const QByteArray &line : folder->read(QStringLiteral("zavix.conf")).split('\n')) {
        if (line.trimmed() == "VpnDropProtection=true")
            return true;
    }
    return false;
}

void TestKillSwitchControls::shot(const QString &name, const QImage &image) const
{
    const QString shots = qEnvironmentVariable("ZAVIX_E2E_SHOTS");
    if (shots.isEmpty() || image.isNull())
        return;
    QDir().mkpath(shots);
    image.save(QStringLiteral("%1/%2-%3.png").arg(shots, QTest::currentDataTag(), name));
}

void TestKillSwitchControls::controls_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Control>("control");
    const QList<QPair<State, const char *>> states { { State::Connected, "connected" },
        { State::Switch, "location switch" }, { State::Reconnecting, "reconnecting" },
        { State::Disconnected, "disconnected" }, { State::TakeOver, "take-over" } };
    const QList<QPair<Control, const char *>> controls { { Control::PageSwitch, "page's switch" },
        { Control::PageButton, "page's button" }, { Control::TrayEntry, "tray's entry" } };
    for (const auto &state : states) {
        for (const auto &control : controls)
            QTest::addRow("%s, %s", control.second, state.second) << state.first << control.first;
    }
}

void TestKillSwitchControls::controls()
{
    QFETCH(State, state);
    QFETCH(Control, control);
    QVERIFY(client->start());
    const QJsonObject untouched = protectionState(folder->path("winsim"));
    QVERIFY(client->signIn());
    QVERIFY(client->showPage(Page::Advanced));
    QVERIFY(client->waitForSwitch(killSwitchSwitch, Switch::On));
    QVERIFY(client->showPage(Page::Connect));
    client->click(connectButton);
    QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));
    QVERIFY(client->waitForRing(QChar('g')));
    QTRY_VERIFY_WITH_TIMEOUT(halves(), 10000);

    // Into the state, held open.
    int tunnels = 1;
    switch (state) {
    case State::Connected:
        break;
    case State::Switch:
        QVERIFY(client->openSelector(WindowPoints::locationPanel));
        client->click(WindowPoints::firstRegion);
        QVERIFY(client->waitForStill(locationRows));
        held.stop(openVpnsIn(service.siteNamespaces()));
        client->click(WindowPoints::firstLocationOfFirstRegion);
        // The old tunnel is gone, its halves kept; the switch has asked for the new one.
        QVERIFY(client->waitForLogCount(tunnelDown, 1, connectTimeoutMs));
        QVERIFY(client->waitForLogCount(switchAsked, 1, connectTimeoutMs));
        QVERIFY(client->waitForPage(Page::Connect));
        QVERIFY(halves());
        break;
    case State::Reconnecting:
        held.stop(openVpnsIn(service.siteNamespaces()));
        // OpenVPN restarts its tunnel as after a drop of the link (it reports RECONNECTING).
        QCOMPARE(::kill(pid_t(clientOpenVpn(folder->path())), SIGUSR1), 0);
        QVERIFY(client->waitForLogCount(
            "Model::onConnectionStateChanged Connected Connecting", 1, connectTimeoutMs));
        break;
    case State::Disconnected:
        QCOMPARE(::kill(pid_t(clientOpenVpn(folder->path())), SIGKILL), 0);
        QVERIFY(client->waitForLogCount(tunnelDown, 1, connectTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(
            processesOf(folder->path()) == QList<qint64> { client->process()->pid() }, 10000);
        QVERIFY(client->waitForRing(QChar('r')));
        QVERIFY(halves());
        break;
    case State::TakeOver:
        // The program is killed with its tunnel up; the next start finds that OpenVPN and
        // takes it over (held meanwhile). It shows the option as the settings hold it.
        held.stop({ clientOpenVpn(folder->path()) });
        client->process()->kill();
        QVERIFY(client->start(30000, belowConnectButton));
        QVERIFY(client->waitForLogCount("start attaching...", 1, connectTimeoutMs));
        QVERIFY(client->showPage(Page::Advanced));
        QVERIFY(client->waitForSwitch(killSwitchSwitch, Switch::On));
        QVERIFY(client->showPage(Page::Connect));
        tunnels = 0;
        break;
    }
    const bool tunnelAfter = state != State::Disconnected;
    // The release is offered only where the halves hold the traffic back with nothing up.
    const bool offered = state == State::Disconnected;

    switch (control) {
    case Control::PageSwitch:
        QVERIFY(client->showPage(Page::Advanced));
        QVERIFY(client->clickSwitch(killSwitchSwitch, Switch::Off));
        break;
    case Control::PageButton: {
        QVERIFY(client->backToConnectPage());
        shot(QStringLiteral("page"), client->grab());
        QVERIFY2(client->waitForRestoreButton(offered), qPrintable(client->diagnostics()));
        if (offered)
            client->click(WindowPoints::restoreButton);
        break;
    }
    case Control::TrayEntry: {
        ClientTray tray(x, client->process()->pid());
        const bool opened = tray.open();
        shot(QStringLiteral("tray"), tray.grab());
        QVERIFY2(opened, qPrintable(tray.lastError()));
        QStringList expected { QStringLiteral("&Connections"), QStringLiteral("&Open") };
        // A tunnel to stop everywhere but in the last state.
        if (tunnelAfter)
            expected << QStringLiteral("&Disconnect");
        expected << (offered ? QStringLiteral("&Disable killswitch")
                             : QStringLiteral("&Disable killswitch (disabled)"))
                 << QStringLiteral("&Exit");
        QCOMPARE(tray.shown(), expected);
        QCOMPARE(tray.choose(QStringLiteral("&Disable killswitch")), offered);
        QVERIFY(tray.close());
        break;
    }
    }
    QCOMPARE(client->logCount(tunnelUp), tunnels);
    held.resumeAll();
    const bool option = control != Control::PageSwitch;

    // The state ends: the tunnel up again (the one held coming up), or none.
    if (tunnelAfter) {
        if (state != State::Connected)
            ++tunnels;
        QVERIFY(client->waitForLogCount(tunnelUp, tunnels, connectTimeoutMs));
        QVERIFY(client->backToConnectPage());
        QVERIFY(client->waitForRing(QChar('g')));
    }
    // Shown, saved and in force: with a tunnel, the halves exactly when the option is on;
    // without, none (the release lifted them, and so did the switch turned off).
    QVERIFY(client->showPage(Page::Advanced));
    QVERIFY(client->waitForSwitch(killSwitchSwitch, option ? Switch::On : Switch::Off));
    QTRY_COMPARE_WITH_TIMEOUT(saved(), option, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(halves(), tunnelAfter && option, 10000);
    if (!tunnelAfter) {
        // The option holds for the next tunnel.
        QVERIFY(client->showPage(Page::Connect));
        QVERIFY(client->waitForRestoreButton(false));
        client->click(connectButton);
        QVERIFY(client->waitForLogCount(tunnelUp, tunnels + 1, connectTimeoutMs));
        QVERIFY(client->waitForRing(QChar('g')));
        QTRY_COMPARE_WITH_TIMEOUT(halves(), option, 10000);
        QVERIFY(client->showPage(Page::Advanced));
    }

    // The tunnel drops: the kill switch holds the traffic back exactly when it is on.
    const int downs = client->logCount(tunnelDown);
    const qint64 openVpn = clientOpenVpn(folder->path());
    QVERIFY(openVpn != 0);
    QCOMPARE(::kill(pid_t(openVpn), SIGKILL), 0);
    QVERIFY(client->waitForLogCount(tunnelDown, downs + 1, connectTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(
        processesOf(folder->path()) == QList<qint64> { client->process()->pid() }, 10000);
    QCOMPARE(halves(), option);
    QVERIFY(client->waitForSwitch(killSwitchSwitch, option ? Switch::On : Switch::Off));
    QCOMPARE(saved(), option);

    // A close puts everything back (lifting the kill switch once asked).
    int questions = 0;
    QCOMPARE(client->quit(&questions), 0);
    QCOMPARE(questions, option ? 1 : 0);
    QCOMPARE(protectionState(folder->path("winsim")), untouched);
    QVERIFY(client->waitForNoProcesses(5000));
}

int main(int argc, char **argv)
{
    // QtTest ends a test function after 300 s; fifteen program runs take longer. The test's own
    // limit (CTest's) still holds.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "1700000");
    // The tray of the X11 embedding protocol (the tray host on the display), not a notifier
    // item on a session bus.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QString error;
    if (!enterShellTestNamespaces(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    return runShellTestOnOwnDisplay<TestKillSwitchControls>(argc, argv);
}

#include "tst_killswitchcontrols.moc"
