// The real zavix program with its window, run from a scratch program folder inside the local
// service (scripts/local-service.sh) and driven as a user drives it: xdotool clicks and types
// on a virtual X server. What is checked comes from outside the program: its log, its exit
// code, the stand-in system state (routes, DNS per adapter, firewall) and the processes left.
// The address and country that the program shows are what the external-IP service answered
// it (the detailed log has each answer), and that service names the address a request comes
// from: the home address without a tunnel, a site's exit address through its tunnel.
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
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

const QString windowTitle = QStringLiteral("ZAVIX");
constexpr int startTimeoutMs = 30000;
constexpr int connectTimeoutMs = 30000;

using WindowPoints::connectButton;
using WindowPoints::dnsBox;
using WindowPoints::favoritesTab;
using WindowPoints::firstLocationOfFirstRegion;
using WindowPoints::firstRegion;
using WindowPoints::footerAdvanced;
using WindowPoints::footerConnect;
using WindowPoints::footerPreferences;
using WindowPoints::killSwitchSwitch;
using WindowPoints::locationPanel;
using WindowPoints::passwordField;
using WindowPoints::Point;
using WindowPoints::portBox;
using WindowPoints::protocolBox;
using WindowPoints::proxyBox;
using WindowPoints::secondLocationOfFirstRegion;
using WindowPoints::secondSelectorRow;
using WindowPoints::selectorBack;
using WindowPoints::selectorRefresh;
using WindowPoints::transitionMs;
using WindowPoints::userNameField;
// A line down across the top of the connect button's ring, where it is and where it moves
// when the button to lift the kill switch shows below it.
const Point ringTop { 234.0 / 470, 100.0 / 720 };
constexpr int ringStripPixels = 60;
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
    // Starts the program in the service's client namespace and waits for its window.
    bool startProgram();
    // Closes the window as its close button does and agrees to what the program asks (how
    // many questions in `questions`); the exit code.
    int quit(int *questions = nullptr);
    void click(Point point) const;
    void doubleClick(Point point) const;
    // The last of "onConnected()" and "onDisconnected()" in the log: 'g' or 'r' as the ring.
    QChar lastStateInLog() const;
    void type(const QString &text) const;
    void signIn() const;
    void clickConnectButton() const;
    // The colour of the connect button's ring: 'g' (green, Connected), 'r' (red,
    // Disconnected), or '?'.
    QChar ring() const;
    QSize windowSize() const;
    bool waitForLogCount(const QByteArray &text, int count, int timeoutMs) const;
    // The last external address and country the program received (and so shows), as
    // "ADDRESS|COUNTRY"; and the one the service gives the home address (site -1) or a
    // site's exit address.
    QString shownAddress() const;
    QString expectedAddress(int site) const;
    int logCount(const QByteArray &text) const;
    bool waitForNoProcesses(int timeoutMs) const;
    QString diagnostics() const;

    XServer *x;
    LocalService service;
    QScopedPointer<ProgramFolder> folder;
    QScopedPointer<ZavixProcess> zavix;
    quint32 window = 0;
};

void TestWholeClient::init()
{
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    if (!service.available())
        QSKIP(qPrintable(service.unavailableReason()));
    folder.reset(new ProgramFolder);
    // A folder below the scratch folder, where the program's own working folder is: a process
    // working in the program folder is one the program started.
    QVERIFY2(folder->prepare(&error, QStringLiteral("zavix")), qPrintable(error));
    // Closing the window ends the program; the default protocol (ECC) connects with the
    // LibreSSL option on Debian's OpenSSL; the kill switch and the adapters' DNS taken over
    // make the protection visible in every section of the stand-in state.
    folder->setSetting(QStringLiteral("minimizeOnClose2"), QStringLiteral("false"));
    folder->setSetting(QStringLiteral("useOpenVPNInsteadOpenSSL"), QStringLiteral("true"));
    folder->setSetting(QStringLiteral("VpnDropProtection"), QStringLiteral("true"));
    folder->setSetting(QStringLiteral("disableDNSOnPhysicalNIC"), QStringLiteral("true"));
    // Each answer of the external-IP service in the log.
    folder->setSetting(QStringLiteral("detailedDebug"), QStringLiteral("true"));
    // The stand-in machine's default gateway is the client namespace's: the kill switch's
    // route to the server through it succeeds.
    folder->setState(routesWithDefaultGateway(WinSim::readStateFrom(folder->path("winsim")),
        service.value(QStringLiteral("ZAVIX_SERVICE_GATEWAY"))));
}

void TestWholeClient::cleanup()
{
    if (zavix && zavix->isRunning()) {
        qWarning().noquote() << diagnostics();
        zavix->kill();
    }
    zavix.reset();
    window = 0;
    service.stop();
    if (folder)
        QVERIFY(waitForNoProcesses(10000));
    folder.reset();
}

bool TestWholeClient::startProgram()
{
    zavix.reset(new ZavixProcess(*folder, service.value(QStringLiteral("ZAVIX_SERVICE_RUN"))));
    zavix->start({ folder->program() });
    window = x->waitForShownWindow(zavix->pid(), windowTitle, startTimeoutMs);
    if (!window) {
        qWarning().noquote() << "no window;" << diagnostics();
        return false;
    }
    // The window shows before its page has settled; the single-instance server comes last (its
    // line comes once it listens).
    if (!waitForLogCount("] [D] ipcServer socket options:", 1, startTimeoutMs))
        return false;
    QThread::msleep(transitionMs);
    return true;
}

int TestWholeClient::quit(int *questions)
{
    x->close(window);
    // A question ("Kill switch will be disabled on exit") is a box of its own: the user
    // agrees (its default button).
    int asked = 0;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (zavix->exitCode(100) == -1 && !deadline.hasExpired()) {
        const QList<quint32> windows = x->windows(zavix->pid());
        for (quint32 box : windows) {
            if (box == window || !x->isShown(box))
                continue;
            ++asked;
            QProcess::execute(QStringLiteral("xdotool"),
                { QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(box),
                    QStringLiteral("10"), QStringLiteral("10"), QStringLiteral("key"),
                    QStringLiteral("Return") });
            QThread::msleep(300);
        }
    }
    if (questions)
        *questions = asked;
    const int code = zavix->exitCode(0);
    if (code != 0)
        qWarning().noquote() << "exit code" << code << diagnostics();
    return code;
}

QSize TestWholeClient::windowSize() const
{
    return WindowPoints::windowSize(window);
}

void TestWholeClient::click(Point point) const
{
    WindowPoints::click(window, point);
}

void TestWholeClient::doubleClick(Point point) const
{
    WindowPoints::doubleClick(window, point);
}

QChar TestWholeClient::lastStateInLog() const
{
    const QByteArray log = folder->read(QStringLiteral("log.txt"));
    return log.lastIndexOf("] [D] onConnected()") > log.lastIndexOf("] [D] onDisconnected()")
        ? QChar('g')
        : QChar('r');
}

void TestWholeClient::type(const QString &text) const
{
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text });
}

void TestWholeClient::signIn() const
{
    click(footerPreferences);
    QThread::msleep(transitionMs);
    click(userNameField);
    type(service.value(QStringLiteral("ZAVIX_SERVICE_USER")));
    click(passwordField);
    type(service.value(QStringLiteral("ZAVIX_SERVICE_PASSWORD")));
    click(footerConnect);
    QThread::msleep(transitionMs);
}

void TestWholeClient::clickConnectButton() const
{
    click(connectButton);
}

QChar TestWholeClient::ring() const
{
    const QSize size = windowSize();
    QProcess import;
    import.start(QStringLiteral("import"),
        { QStringLiteral("-window"), QString::number(window), QStringLiteral("-crop"),
            QStringLiteral("1x%1+%2+%3")
                .arg(ringStripPixels)
                .arg(int(ringTop.x * size.width()))
                .arg(int(ringTop.y * size.height())),
            QStringLiteral("txt:-") });
    import.waitForFinished(10000);
    // Lines "x,y: (r,g,b)  ...".
    int greener = 0;
    int redder = 0;
    for (const QByteArray &line : import.readAllStandardOutput().split('\n')) {
        const int open = line.indexOf('(');
        const QList<QByteArray> rgb = line.mid(open + 1, line.indexOf(')') - open - 1).split(',');
        if (open < 0 || rgb.size() < 3)
            continue;
        const int r = rgb.at(0).toInt();
        const int g = rgb.at(1).toInt();
        const int b = rgb.at(2).toInt();
        if (g > b)
            greener = qMax(greener, g - r);
        if (r > b)
            redder = qMax(redder, r - g);
    }
    return greener > 60 ? QChar('g') : redder > 60 ? QChar('r') : QChar('?');
}

int TestWholeClient::logCount(const QByteArray &text) const
{
    return folder->read(QStringLiteral("log.txt")).count(text);
}

bool TestWholeClient::waitForLogCount(const QByteArray &text, int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (logCount(text) >= count)
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    qWarning().noquote() << "not" << count << "times in the log:" << text << diagnostics();
    return false;
}

bool TestWholeClient::waitForNoProcesses(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (processesOf(folder->path()).isEmpty())
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    qWarning() << "left running:" << processesOf(folder->path());
    return false;
}

QString TestWholeClient::shownAddress() const
{
    // "IP10 <the document on one line>"
    const QRegularExpression answer(
        QStringLiteral(R"re(IP10 .*"ip": "([^"]*)".*"countryName": "([^"]*)")re"));
    QString last;
    for (const QByteArray &line : folder->read(QStringLiteral("log.txt")).split('\n')) {
        const QRegularExpressionMatch m = answer.match(QString::fromUtf8(line));
        if (m.hasMatch())
            last = m.captured(1) + QLatin1Char('|') + m.captured(2);
    }
    return last;
}

QString TestWholeClient::expectedAddress(int site) const
{
    const QString address = site < 0
        ? service.value(QStringLiteral("ZAVIX_SERVICE_HOME"))
        : service.list(QStringLiteral("ZAVIX_SERVICE_EXITS")).value(site);
    return address + QLatin1Char('|')
        + service.value(QStringLiteral("ZAVIX_SERVICE_COUNTRIES"))
              .section(QLatin1Char('|'), site + 1, site + 1);
}

QString TestWholeClient::diagnostics() const
{
    const QByteArray log = folder->read(QStringLiteral("log.txt"));
    return QStringLiteral("log:\n")
        + QString::fromLocal8Bit((log.isEmpty() && zavix ? zavix->console() : log).right(4000));
}

// A whole session: the account typed in, a connect through the first site, the protection in
// the stand-in state, a switch to a location of the second site, a disconnect, and a quit that
// leaves the state as it found it and nothing running. The address shown is the home address,
// then the exit address of the site the tunnel goes to, and the home address again.
void TestWholeClient::signInConnectSwitchDisconnectQuit()
{
    QVERIFY(startProgram());
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY(!before.value(QStringLiteral("routes")).toArray().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(shownAddress(), expectedAddress(-1), 20000);

    signIn();
    clickConnectButton();
    QVERIFY(waitForLogCount("] [D] onConnected()", 1, connectTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(ring(), QChar('g'), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(shownAddress(), expectedAddress(0), 20000);
    const QJsonObject connected = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY(hasHalfRoutes(connected));
    QVERIFY(!connected.value(QStringLiteral("firewall")).toArray().isEmpty());
    QVERIFY(connected.value(QStringLiteral("interfaces")) != before.value("interfaces"));
    const QByteArray firstRemote = folder->read(QStringLiteral("config.ovpn")).split('\r').first();
    QCOMPARE(firstRemote, "remote " + service.list("ZAVIX_SERVICE_SITES").first().toUtf8());
    QCOMPARE(logCount("qmlShowToast:"), 0);

    // Another location connects there at once (the option is on by default).
    click(locationPanel);
    QThread::msleep(transitionMs);
    click(firstRegion);
    QThread::msleep(transitionMs);
    click(firstLocationOfFirstRegion);
    QVERIFY(waitForLogCount("] [D] onConnected()", 2, connectTimeoutMs));
    const QByteArray secondRemote = folder->read(QStringLiteral("config.ovpn")).split('\r').first();
    QVERIFY2(secondRemote != firstRemote, secondRemote.constData());
    // Locations 7 to 12 (198.18.<n>.1) are served by the second site.
    const int secondSite = secondRemote.split('.').value(2).toInt();
    QVERIFY2(secondSite >= 7, secondRemote.constData());
    QVERIFY(hasHalfRoutes(protectionState(folder->path(QStringLiteral("winsim")))));
    QTRY_COMPARE_WITH_TIMEOUT(shownAddress(), expectedAddress(1), 20000);

    const int disconnects = logCount("] [D] onDisconnected()");
    QThread::msleep(transitionMs);
    clickConnectButton();
    QVERIFY(waitForLogCount("] [D] onDisconnected()", disconnects + 1, connectTimeoutMs));
    // The kill switch holds after a disconnect, until the user lifts it or quits.
    QVERIFY(hasHalfRoutes(protectionState(folder->path(QStringLiteral("winsim")))));
    QTRY_COMPARE_WITH_TIMEOUT(shownAddress(), expectedAddress(-1), 20000);

    int questions = 0;
    QCOMPARE(quit(&questions), 0);
    QCOMPARE(questions, 1);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), before);
    QVERIFY(waitForNoProcesses(5000));
    const QByteArray log = folder->read(QStringLiteral("log.txt"));
    QVERIFY(log.contains("] [D] void Model::aboutToQuit() completed\r\n"));
    QVERIFY(!log.contains("!connection()->isDisconnectedState()"));
    QVERIFY(log.contains("] [D] int qMain(int, char**) app finished\r\n"));
    QVERIFY(log.endsWith(" [D] int qMain(int, char**) app.exec result:  0\r\n"));
    QCOMPARE(logCount("qmlShowToast:"), 0);
    // Every route the tunnel set went through (the server's, through the gateway, among them).
    QCOMPARE(logCount("ROUTE_ERROR"), 0);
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
    QVERIFY(startProgram());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(storedList), 20000);
    QVERIFY(waitForLogCount(applied, 1, 20000));
    QCOMPARE(quit(), 0);

    const QString scenarioFile = service.value(QStringLiteral("ZAVIX_SERVICE_SCENARIO"));
    QFile scenario(scenarioFile);
    QVERIFY(scenario.open(QIODevice::ReadOnly));
    const QByteArray serviceUp = scenario.readAll();
    scenario.close();
    QVERIFY(scenario.open(QIODevice::WriteOnly | QIODevice::Truncate));
    scenario.write(R"({"routes": {}, "default": {"close": true}})");
    scenario.close();
    const QDateTime stored = QFileInfo(storedList).lastModified();

    QVERIFY(startProgram());
    QVERIFY(waitForLogCount("] [D] QML: qmlShowToast: Get locations errors", 1, 20000));
    QCOMPARE(logCount(applied), 1);
    click(emptySpace);
    QThread::msleep(transitionMs);
    signIn();
    clickConnectButton();
    QVERIFY(waitForLogCount("] [D] onConnected()", 1, connectTimeoutMs));

    QVERIFY(scenario.open(QIODevice::WriteOnly | QIODevice::Truncate));
    scenario.write(serviceUp);
    scenario.close();
    click(locationPanel);
    QThread::msleep(transitionMs);
    const int errors = logCount("qmlShowToast: Get locations errors");
    click(selectorRefresh);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(storedList).lastModified() != stored, 20000);
    QVERIFY(waitForLogCount(applied, 2, 20000));
    QCOMPARE(logCount("qmlShowToast: Get locations errors"), errors);

    QCOMPARE(quit(), 0);
    QVERIFY(waitForNoProcesses(5000));
}

// The OpenVPN under a live tunnel dies: the program shows Disconnected and says so, takes back
// what the connection set (DNS, the IPv6 block) while the kill switch keeps holding the
// traffic, and nothing of the tunnel stays running; the quit puts the routes back.
void TestWholeClient::openVpnKilledUnderLiveTunnel()
{
    QVERIFY(startProgram());
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    signIn();
    clickConnectButton();
    QVERIFY(waitForLogCount("] [D] onConnected()", 1, connectTimeoutMs));

    qint64 openVpn = 0;
    for (qint64 pid : processesOf(folder->path())) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid))
                .symLinkTarget()
                .endsWith(QLatin1String("/openvpn")))
            openVpn = pid;
    }
    QVERIFY(openVpn != 0);
    QCOMPARE(::kill(pid_t(openVpn), SIGKILL), 0);

    QVERIFY(waitForLogCount("] [D] onDisconnected()", 1, connectTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(ring(), QChar('r'), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder->path()) == QList<qint64> { zavix->pid() }, 10000);
    // The worker goes on taking things back after its "onDisconnected()" line (the host route,
    // the recorded DNS servers): the state itself is waited for.
    const QString winsim = folder->path(QStringLiteral("winsim"));
    QTRY_COMPARE_WITH_TIMEOUT(protectionState(winsim).value(QStringLiteral("interfaces")),
        before.value("interfaces"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        protectionState(winsim).value(QStringLiteral("firewall")), before.value("firewall"), 10000);
    QVERIFY(hasHalfRoutes(protectionState(winsim)));

    int questions = 0;
    QCOMPARE(quit(&questions), 0);
    QCOMPARE(questions, 1);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), before);
    QVERIFY(waitForNoProcesses(5000));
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
    QVERIFY(startProgram());
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    signIn();
    clickConnectButton();
    QVERIFY(waitForLogCount("] [D] onConnected()", 1, connectTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(ring(), QChar('g'), 10000);

    click(locationPanel);
    QThread::msleep(transitionMs);
    click(firstRegion);
    QThread::msleep(transitionMs);
    const int switches = logCount("selectLocationWithConnect(Location::Ptr) P1 ");
    if (action == DuringSwitch::SameRowAgain) {
        doubleClick(firstLocationOfFirstRegion);
    } else {
        click(firstLocationOfFirstRegion);
        QVERIFY(waitForLogCount(
            "selectLocationWithConnect(Location::Ptr) P1 ", switches + 1, connectTimeoutMs));
        // The list slides away (350 ms) before the page under it takes clicks again; a click on
        // another row goes to the list while it does.
        if (action != DuringSwitch::AnotherRow)
            QThread::msleep(transitionMs / 2);
        switch (action) {
        case DuringSwitch::AnotherRow:
            click(secondLocationOfFirstRegion);
            break;
        case DuringSwitch::RegionHeader:
        case DuringSwitch::FavoritesTab:
        case DuringSwitch::SelectorBack:
            click(locationPanel);
            QThread::msleep(transitionMs / 2);
            doubleClick(action == DuringSwitch::RegionHeader ? firstRegion
                    : action == DuringSwitch::FavoritesTab   ? favoritesTab
                                                             : selectorBack);
            break;
        case DuringSwitch::ConnectButton:
            doubleClick(connectButton);
            break;
        default:
            click(footerAdvanced);
            QThread::msleep(transitionMs / 2);
            if (action == DuringSwitch::KillSwitchSwitch) {
                doubleClick(killSwitchSwitch);
                break;
            }
            click(action == DuringSwitch::ProtocolRow  ? protocolBox
                    : action == DuringSwitch::PortRow  ? portBox
                    : action == DuringSwitch::ProxyRow ? proxyBox
                                                       : dnsBox);
            QThread::msleep(transitionMs / 2);
            doubleClick(secondSelectorRow);
            break;
        }
    }

    QVERIFY2(zavix->isRunning(), qPrintable(diagnostics()));
    if (endsConnected) {
        QVERIFY(waitForLogCount("] [D] onConnected()", 2, connectTimeoutMs));
        // Connected where the pick asked, through the tunnel's exit (locations 7 to 12,
        // 198.18.<n>.1, are the second site's), and once: the old tunnel went down once.
        const QByteArray remote = folder->read(QStringLiteral("config.ovpn")).split('\r').first();
        QVERIFY2(remote.split('.').value(2).toInt() >= 7, remote.constData());
        QTRY_COMPARE_WITH_TIMEOUT(shownAddress(), expectedAddress(1), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ring(), QChar('g'), 10000);
        QCOMPARE(logCount("] [D] onConnected()"), 2);
        QCOMPARE(logCount("] [D] onDisconnected()"), 1);
    } else {
        QVERIFY(waitForLogCount("] [D] onDisconnected()", 1, connectTimeoutMs));
        // Stopped, or connected again by the second click: the page shows what holds.
        QTRY_VERIFY_WITH_TIMEOUT(ring() != QChar('?') && ring() == lastStateInLog(), 20000);
    }
    QVERIFY2(zavix->isRunning(), qPrintable(diagnostics()));
    QCOMPARE(logCount("] [F] "), 0);

    QCOMPARE(quit(), 0);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), before);
    QVERIFY(waitForNoProcesses(5000));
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
