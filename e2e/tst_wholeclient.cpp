// The real zavix program with its window, run from a scratch program folder inside the local
// service (scripts/local-service.sh) and driven as a user drives it: xdotool clicks and types
// on a virtual X server. What is checked comes from outside the program: its log, its exit
// code, the stand-in system state (routes, DNS per adapter, firewall) and the processes left.
// The address and country that the program shows are what the external-IP service answered
// it (the detailed log has each answer), and that service names the address a request comes
// from: the home address without a tunnel, a site's exit address through its tunnel.
#include "clientwindow.h"
#include "localservice.h"
#include "platform/win/winsim.h"
#include "programfolder.h"
#include "runstate.h"
#include "shelltestmain.h"
#include "windowpoints.h"
#include "zavixprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include <csignal>

namespace {

using Page = ClientWindow::Page;
using WindowPoints::connectButton;
using WindowPoints::dnsBox;
using WindowPoints::favoritesTab;
using WindowPoints::firstLocationOfFirstRegion;
using WindowPoints::firstRegion;
using WindowPoints::killSwitchSwitch;
using WindowPoints::locationPanel;
using WindowPoints::locationRows;
using WindowPoints::Point;
using WindowPoints::portBox;
using WindowPoints::protocolBox;
using WindowPoints::proxyBox;
using WindowPoints::secondLocationOfFirstRegion;
using WindowPoints::secondSelectorRow;
using WindowPoints::selectorBack;
using WindowPoints::selectorRefresh;

// Where nothing but the logo is: a click there closes a message shown over the page.
const Point emptySpace { 0.5, 40.0 / 720 };

// What the user does a second time while a location switch (a pick in the list) is running.
enum class DuringSwitch {
    // The pick itself is a double click.
    SameRowAgain,
    AnotherRow,
    // The location list opened again, and a double click on:
    RegionHeader,
    FavoritesTab,
    SelectorBack,
    ConnectButton,
    // On the advanced page: a selector opened and a double click on another row of it.
    ProtocolRow,
    PortRow,
    ProxyRow,
    DnsRow,
    KillSwitchSwitch,
};

} // namespace

Q_DECLARE_METATYPE(DuringSwitch)

class TestWholeClient : public QObject
{
    Q_OBJECT

public:
    explicit TestWholeClient(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void init();
    void cleanup();
    void signInConnectSwitchDisconnectQuit();
    void serviceDownAtStartThenBack();
    void openVpnKilledUnderLiveTunnel();
    void secondClickDuringSwitch_data();
    void secondClickDuringSwitch();

private:
    // Opens the location list and in it the first region (America), and waits until its rows
    // stand still.
    bool openFirstRegion();

    XServer *x;
    LocalService service;
    QScopedPointer<ProgramFolder> folder;
    QScopedPointer<ClientWindow> client;
};

void TestWholeClient::init()
{
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    if (!service.available())
        QSKIP(qPrintable(service.unavailableReason()));
    folder.reset(new ProgramFolder);
    // The kill switch and the adapters' DNS taken over make the protection visible in every
    // section of the stand-in state; each answer of the external-IP service is in the log.
    QVERIFY2(prepareClientFolder(folder.data(), service,
                 { { QStringLiteral("VpnDropProtection"), QStringLiteral("true") },
                     { QStringLiteral("disableDNSOnPhysicalNIC"), QStringLiteral("true") },
                     { QStringLiteral("detailedDebug"), QStringLiteral("true") } },
                 &error),
        qPrintable(error));
    client.reset(new ClientWindow(x, &service, folder.data()));
}

void TestWholeClient::cleanup()
{
    const bool nothingLeft = endClientRun(client.data(), &service);
    client.reset();
    folder.reset();
    QVERIFY(nothingLeft);
}

bool TestWholeClient::openFirstRegion()
{
    if (!client->openSelector(locationPanel))
        return false;
    client->click(firstRegion);
    return client->waitForStill(locationRows);
}

// A whole session: the account typed in, a connect through the first site, the protection in
// the stand-in state, a switch to a location of the second site, a disconnect, and a quit that
// leaves the state as it found it and nothing running. The address shown is the home address,
// then the exit address of the site the tunnel goes to, and the home address again.
void TestWholeClient::signInConnectSwitchDisconnectQuit()
{
    QVERIFY(client->start());
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY(!before.value(QStringLiteral("routes")).toArray().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(client->shownAddress(), client->expectedAddress(-1), 20000);

    QVERIFY(client->signIn());
    client->click(connectButton);
    QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));
    QVERIFY(client->waitForRing(QChar('g')));
    QTRY_COMPARE_WITH_TIMEOUT(client->shownAddress(), client->expectedAddress(0), 20000);
    const QJsonObject connected = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY(hasHalfRoutes(connected));
    QVERIFY(!connected.value(QStringLiteral("firewall")).toArray().isEmpty());
    QVERIFY(connected.value(QStringLiteral("interfaces")) != before.value("interfaces"));
    const QByteArray firstRemote = client->lastRemote();
    QCOMPARE(firstRemote, "remote " + service.list("ZAVIX_SERVICE_SITES").first().toUtf8());
    QCOMPARE(client->logCount("qmlShowToast:"), 0);

    // Another location connects there at once (the option is on by default).
    QVERIFY(openFirstRegion());
    client->click(firstLocationOfFirstRegion);
    QVERIFY(client->waitForLogCount(tunnelUp, 2, connectTimeoutMs));
    const QByteArray secondRemote = client->lastRemote();
    QVERIFY2(secondRemote != firstRemote, secondRemote.constData());
    // Locations 7 to 12 (198.18.<n>.1) are served by the second site.
    const int secondSite = secondRemote.split('.').value(2).toInt();
    QVERIFY2(secondSite >= 7, secondRemote.constData());
    QVERIFY(hasHalfRoutes(protectionState(folder->path(QStringLiteral("winsim")))));
    QTRY_COMPARE_WITH_TIMEOUT(client->shownAddress(), client->expectedAddress(1), 20000);

    const int disconnects = client->logCount(tunnelDown);
    // The pick went back to the connect page.
    QVERIFY(client->waitForPage(Page::Connect));
    client->click(connectButton);
    QVERIFY(client->waitForLogCount(tunnelDown, disconnects + 1, connectTimeoutMs));
    // The kill switch holds after a disconnect, until the user lifts it or quits.
    QVERIFY(hasHalfRoutes(protectionState(folder->path(QStringLiteral("winsim")))));
    QTRY_COMPARE_WITH_TIMEOUT(client->shownAddress(), client->expectedAddress(-1), 20000);

    int questions = 0;
    QCOMPARE(client->quit(&questions), 0);
    QCOMPARE(questions, 1);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), before);
    QVERIFY(client->waitForNoProcesses(5000));
    const QByteArray log = folder->read(QStringLiteral("log.txt"));
    QVERIFY(log.contains("] [D] void Model::aboutToQuit() completed\r\n"));
    QVERIFY(!log.contains("!connection()->isDisconnectedState()"));
    QVERIFY(log.contains("] [D] int qMain(int, char**) app finished\r\n"));
    QVERIFY(log.endsWith(" [D] int qMain(int, char**) app.exec result:  0\r\n"));
    QCOMPARE(client->logCount("qmlShowToast:"), 0);
    // Every route the tunnel set went through (the server's, through the gateway, among them).
    QCOMPARE(client->logCount("ROUTE_ERROR"), 0);
}

// The service unreachable at start: the lists stored by the previous run are used (a connect
// to the remembered location works), the error is shown and the program does not hang; once
// the service is back, a refresh from the location selector fetches and stores the lists.
void TestWholeClient::serviceDownAtStartThenBack()
{
    const QString storedList = folder->path(QStringLiteral("locations.old"));
    // Every catalogue that reaches the lists is logged, fetched or stored (the memory benchmark
    // waits for that line).
    const QByteArray applied = "] [D] locations applied: ";
    QVERIFY(client->start());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(storedList), 20000);
    QVERIFY(client->waitForLogCount(applied, 1, 20000));
    QCOMPARE(client->quit(), 0);

    const QString scenarioFile = service.value(QStringLiteral("ZAVIX_SERVICE_SCENARIO"));
    QFile scenario(scenarioFile);
    QVERIFY(scenario.open(QIODevice::ReadOnly));
    const QByteArray serviceUp = scenario.readAll();
    scenario.close();
    QVERIFY(scenario.open(QIODevice::WriteOnly | QIODevice::Truncate));
    scenario.write(R"({"routes": {}, "default": {"close": true}})");
    scenario.close();
    const QDateTime stored = QFileInfo(storedList).lastModified();

    QVERIFY(client->start());
    QVERIFY(client->waitForLogCount("] [D] QML: qmlShowToast: Get locations errors", 1, 20000));
    QCOMPARE(client->logCount(applied), 1);
    client->click(emptySpace);
    QVERIFY(client->waitForPage(Page::Connect));
    QVERIFY(client->signIn());
    client->click(connectButton);
    QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));

    QVERIFY(scenario.open(QIODevice::WriteOnly | QIODevice::Truncate));
    scenario.write(serviceUp);
    scenario.close();
    QVERIFY(client->openSelector(locationPanel));
    const int errors = client->logCount("qmlShowToast: Get locations errors");
    client->click(selectorRefresh);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(storedList).lastModified() != stored, 20000);
    QVERIFY(client->waitForLogCount(applied, 2, 20000));
    QCOMPARE(client->logCount("qmlShowToast: Get locations errors"), errors);

    QCOMPARE(client->quit(), 0);
    QVERIFY(client->waitForNoProcesses(5000));
}

// The OpenVPN under a live tunnel dies: the program shows Disconnected and says so, takes back
// what the connection set (DNS, the IPv6 block) while the kill switch keeps holding the
// traffic, and nothing of the tunnel stays running; the quit puts the routes back.
void TestWholeClient::openVpnKilledUnderLiveTunnel()
{
    QVERIFY(client->start());
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY(client->signIn());
    client->click(connectButton);
    QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));

    qint64 openVpn = 0;
    for (qint64 pid : processesOf(folder->path())) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid))
                .symLinkTarget()
                .endsWith(QLatin1String("/openvpn")))
            openVpn = pid;
    }
    QVERIFY(openVpn != 0);
    QCOMPARE(::kill(pid_t(openVpn), SIGKILL), 0);

    QVERIFY(client->waitForLogCount(tunnelDown, 1, connectTimeoutMs));
    QVERIFY(client->waitForRing(QChar('r')));
    QTRY_VERIFY_WITH_TIMEOUT(
        processesOf(folder->path()) == QList<qint64> { client->process()->pid() }, 10000);
    // The worker goes on taking things back after its "onDisconnected()" line (the host route,
    // the recorded DNS servers): the state itself is waited for.
    const QString winsim = folder->path(QStringLiteral("winsim"));
    QTRY_COMPARE_WITH_TIMEOUT(protectionState(winsim).value(QStringLiteral("interfaces")),
        before.value("interfaces"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        protectionState(winsim).value(QStringLiteral("firewall")), before.value("firewall"), 10000);
    QVERIFY(hasHalfRoutes(protectionState(winsim)));

    int questions = 0;
    QCOMPARE(client->quit(&questions), 0);
    QCOMPARE(questions, 1);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), before);
    QVERIFY(client->waitForNoProcesses(5000));
}

void TestWholeClient::secondClickDuringSwitch_data()
{
    QTest::addColumn<DuringSwitch>("action");
    // Whether the switch must end connected to the picked location; a click on the connect
    // button means stop, and when it lands once the old tunnel is down a second click connects
    // again: both ends are right there, as long as the page shows the one that holds.
    QTest::addColumn<bool>("endsConnected");
    QTest::newRow("location row, double click") << DuringSwitch::SameRowAgain << true;
    QTest::newRow("another location row") << DuringSwitch::AnotherRow << true;
    QTest::newRow("region header") << DuringSwitch::RegionHeader << true;
    QTest::newRow("Favorites tab") << DuringSwitch::FavoritesTab << true;
    QTest::newRow("selector's back arrow") << DuringSwitch::SelectorBack << true;
    QTest::newRow("connect button") << DuringSwitch::ConnectButton << false;
    QTest::newRow("protocol selector row") << DuringSwitch::ProtocolRow << true;
    QTest::newRow("port selector row") << DuringSwitch::PortRow << true;
    QTest::newRow("proxy selector row") << DuringSwitch::ProxyRow << true;
    QTest::newRow("DNS filtering selector row") << DuringSwitch::DnsRow << true;
    QTest::newRow("kill switch's switch") << DuringSwitch::KillSwitchSwitch << true;
}

// While connected, a location is picked in the list: the client disconnects, selects it and
// connects again, waiting meanwhile with events flowing. A second click during that wait (the
// same row again, another control of the list, the connect button, a selector or an option of
// the advanced page) is handled or held, never under the first click's handler: the program
// goes on, ends on one location (or stopped, for the connect button) and shows it, and a close
// puts back everything the tunnels changed.
void TestWholeClient::secondClickDuringSwitch()
{
    QFETCH(DuringSwitch, action);
    QFETCH(bool, endsConnected);
    QVERIFY(client->start());
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY(client->signIn());
    client->click(connectButton);
    QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));
    QVERIFY(client->waitForRing(QChar('g')));

    QVERIFY(openFirstRegion());
    const int switches = client->logCount("selectLocationWithConnect(Location::Ptr) P1 ");
    if (action == DuringSwitch::SameRowAgain) {
        // At the row's left edge, where the connect page has nothing to click: the second click
        // does nothing there either should the list be gone before it.
        client->doubleClick({ 4.0 / 470, firstLocationOfFirstRegion.y });
    } else {
        client->click(firstLocationOfFirstRegion);
        QVERIFY(client->waitForLogCount(
            "selectLocationWithConnect(Location::Ptr) P1 ", switches + 1, connectTimeoutMs));
        // The pick shows the connect page as the switch begins; the second click comes once
        // the list is gone and the page shows, while the switch waits for the old tunnel to go
        // down.
        QVERIFY(client->waitForPage(Page::Connect));
        switch (action) {
        case DuringSwitch::AnotherRow:
            // The list opens on the region of the location picked.
            QVERIFY(client->openSelector(locationPanel));
            client->click(secondLocationOfFirstRegion);
            break;
        case DuringSwitch::RegionHeader:
        case DuringSwitch::FavoritesTab:
        case DuringSwitch::SelectorBack:
            QVERIFY(client->openSelector(locationPanel));
            client->doubleClick(action == DuringSwitch::RegionHeader ? firstRegion
                    : action == DuringSwitch::FavoritesTab           ? favoritesTab
                                                                     : selectorBack);
            break;
        case DuringSwitch::ConnectButton:
            client->doubleClick(connectButton);
            break;
        default:
            QVERIFY(client->showPage(Page::Advanced));
            if (action == DuringSwitch::KillSwitchSwitch) {
                client->doubleClick(killSwitchSwitch);
                break;
            }
            QVERIFY(client->openSelector(action == DuringSwitch::ProtocolRow ? protocolBox
                    : action == DuringSwitch::PortRow                        ? portBox
                    : action == DuringSwitch::ProxyRow                       ? proxyBox
                                                                             : dnsBox));
            client->doubleClick(secondSelectorRow);
            break;
        }
    }

    QVERIFY2(client->isRunning(), qPrintable(client->diagnostics()));
    // The ring is read on the connect page.
    QVERIFY(client->backToConnectPage());
    if (endsConnected) {
        // Connected where the last pick asked (the second row's, when the list was opened
        // again: its switch may follow the first), through the tunnel's exit (locations 7 to
        // 12, 198.18.<n>.1, are the second site's); every tunnel but the last went down once.
        const QByteArray wanted
            = "remote " + client->locationAddress(client->lastPickedLocation()).toUtf8();
        QVERIFY(client->waitForLogCount(tunnelUp, 2, connectTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(
            client->lastRemote() == wanted && client->lastStateInLog() == QChar('g'),
            connectTimeoutMs);
        QVERIFY2(wanted.split('.').value(2).toInt() >= 7, wanted.constData());
        QTRY_COMPARE_WITH_TIMEOUT(client->shownAddress(), client->expectedAddress(1), 20000);
        QVERIFY(client->waitForRing(QChar('g')));
        const int connects = client->logCount(tunnelUp);
        QCOMPARE(connects, action == DuringSwitch::AnotherRow ? connects : 2);
        QCOMPARE(client->logCount(tunnelDown), connects - 1);
    } else {
        QVERIFY(client->waitForLogCount(tunnelDown, 1, connectTimeoutMs));
        // Stopped, or connected again by the second click: the page shows what holds.
        QTRY_VERIFY_WITH_TIMEOUT(
            client->ring() != QChar('?') && client->ring() == client->lastStateInLog(), 20000);
    }
    QVERIFY2(client->isRunning(), qPrintable(client->diagnostics()));
    QCOMPARE(client->logCount("] [F] "), 0);

    QCOMPARE(client->quit(), 0);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), before);
    QVERIFY(client->waitForNoProcesses(5000));
}

// The test's own mount, network and IPC namespaces, temporary folder and X server (as the
// shell tests have them); the local service comes up in namespaces of its own per case.
int main(int argc, char **argv)
{
    QString error;
    if (!enterShellTestNamespaces(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    return runShellTestOnOwnDisplay<TestWholeClient>(argc, argv);
}

#include "tst_wholeclient.moc"
