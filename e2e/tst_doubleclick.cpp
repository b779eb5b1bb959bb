// A double click on a row of a list that hides once a row is picked: the location list (all
// locations and the favourites, in both colour sets of the skin) and the protocol, port, proxy
// and DNS-filtering selectors, driven in the real program inside the local service
// (ClientWindow). The list slides away after the first click's pick; the second click comes
// while it does, where another row has moved under the pointer. What the user asked for is the
// row clicked: it is the one picked, the one the list marks as selected when it is opened
// again, and the one in force: the location the tunnel goes to (the configuration's server, the
// kill switch's route to it in the stand-in state, the log's switch), the protocol, port, proxy
// and DNS servers of the configuration of the next connect.
#include "clientwindow.h"
#include "localservice.h"
#include "platform/win/winsim.h"
#include "programfolder.h"
#include "runstate.h"
#include "shelltestmain.h"
#include "windowpoints.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

using Page = ClientWindow::Page;
using WindowPoints::locationRows;
using WindowPoints::Point;

// The lists, and the box that opens each.
enum class List { Locations, Favorites, Protocols, Ports, Proxies, DnsFilterings };

// The rows of the location list as it opens on the region of the first location (Europe, the
// third region: America and Asia above it, folded), 50 high as designed; the favourites' rows
// below the tabs. A selector's rows below its header, 46 high. Each at its left edge: where
// the page under the list has nothing to click, so that a second click that comes once the list
// is gone (a slow machine) does nothing either.
constexpr double rowEdge = 4.0 / 470;
Point locationRow(int row)
{
    return { rowEdge, (322.0 + 52 * row) / 720 };
}
Point favoriteRow(int row)
{
    return { rowEdge, (175.0 + 50 * row) / 720 };
}
Point selectorRow(int row)
{
    return { rowEdge, (121.0 + 46 * row) / 720 };
}
// The favourites, in the order the list shows them (by name).
const QStringList favorites { QStringLiteral("ch1"), QStringLiteral("de1"), QStringLiteral("fr1"),
    QStringLiteral("gb1"), QStringLiteral("se1") };

} // namespace

Q_DECLARE_METATYPE(List)

class TestDoubleClick : public QObject
{
    Q_OBJECT

public:
    explicit TestDoubleClick(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void init();
    void cleanup();
    void doubleClickPicksTheRowClicked_data();
    void doubleClickPicksTheRowClicked();
    void doubleClickOpensTheList_data();
    void doubleClickOpensTheList();

private:
    // The routes to location addresses (198.18.0.0/16) in the stand-in state, "address/prefix".
    QStringList serverRoutes() const;
    // The selector's "SELECTED: " lines of the log, the location list's among them.
    QStringList picks() const;

    XServer *x;
    LocalService service;
    QScopedPointer<ProgramFolder> folder;
    QScopedPointer<ClientWindow> client;
};

void TestDoubleClick::init()
{
    QString error;
    QVERIFY2(service.start(&error), qPrintable(error));
    if (!service.available())
        QSKIP(qPrintable(service.unavailableReason()));
    folder.reset(new ProgramFolder);
    // The kill switch routes to the server it connects to.
    QVERIFY2(prepareClientFolder(folder.data(), service,
                 { { QStringLiteral("VpnDropProtection"), QStringLiteral("true") } }, &error),
        qPrintable(error));
    client.reset(new ClientWindow(x, &service, folder.data()));
}

void TestDoubleClick::cleanup()
{
    const bool nothingLeft = endClientRun(client.data(), &service);
    client.reset();
    folder.reset();
    QVERIFY(nothingLeft);
}

QStringList TestDoubleClick::serverRoutes() const
{
    // The kill switch routes the server's address through the gateway (a /31 holding it).
    const QPair<QHostAddress, int> locations
        = QHostAddress::parseSubnet(QStringLiteral("198.18.0.0/16"));
    QStringList found;
    const QJsonObject state = protectionState(folder->path(QStringLiteral("winsim")));
    for (const QJsonValue &value : state.value(QStringLiteral("routes")).toArray()) {
        const QJsonObject route = value.toObject();
        const QHostAddress dest(route.value(QStringLiteral("dest")).toString());
        const int prefix = route.value(QStringLiteral("prefix")).toInt();
        if (prefix >= 24 && dest.isInSubnet(locations))
            found << QStringLiteral("%1/%2").arg(dest.toString()).arg(prefix);
    }
    return found;
}

// The route that holds `address` alone with its neighbour, as the kill switch adds it.
static QString serverRoute(const QString &address)
{
    const QHostAddress host(address);
    return QHostAddress(host.toIPv4Address() & ~1u).toString() + QStringLiteral("/31");
}

QStringList TestDoubleClick::picks() const
{
    QStringList found;
    const QByteArray mark = "] [D] SELECTED: ";
    for (const QByteArray &line : client->log().split('\n')) {
        const int at = line.indexOf(mark);
        if (at >= 0)
            found << QString::fromUtf8(line.mid(at + mark.size())).trimmed();
    }
    return found;
}

void TestDoubleClick::doubleClickPicksTheRowClicked_data()
{
    QTest::addColumn<List>("list");
    // The skin's colour set: 1 dark, 2 light.
    QTest::addColumn<int>("skin");
    QTest::addColumn<int>("gapMs");
    // The row clicked (from 0), what it picks, and what the configuration of the next connect
    // holds for it (a regular expression).
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("inForce");

    // The location rows end at Sweden's, the lowest of Europe (five above it).
    for (int skin : { 1, 2 }) {
        for (int gap : { 30, 60, 100 }) {
            QTest::addRow("Sweden, %s, %d ms", skin == 1 ? "dark" : "light", gap)
                << List::Locations << skin << gap << 5 << "se1"
                << "";
        }
    }
    for (int gap : { 30, 60, 100 }) {
        QTest::addRow("favourite Sweden, %d ms", gap) << List::Favorites << 1 << gap << 4 << "se1"
                                                      << "";
    }
    // Rows with rows above them; the fastest double clicks of the selectors too (the lists are
    // short and slide away quickly).
    struct Selector
    {
        List list;
        const char *name;
        int row;
        const char *picked;
        const char *inForce;
    };
    const Selector selectors[] = {
        // The 128-bit template, not the ECC one (also AES-128, with its curve). The
        // template's lines end in a line feed, the lines written around them in CR LF.
        { List::Protocols, "protocol OpenVPN 128-bit", 2, "6",
            R"((?m)\A(?![\s\S]*secp256k1)[\s\S]*^cipher AES-128-CBC\r?$)" },
        { List::Ports, "port TCP-1995", 6, "TCP-1995",
            R"((?m)\A(?=[\s\S]*^proto tcp-client\r?$)[\s\S]*^rport 1995\r?$)" },
        { List::Proxies, "proxy Local V2Ray", 3, "v2local",
            R"((?m)^socks-proxy 127\.0\.0\.1 \d+\r?$)" },
        { List::DnsFilterings, "DNS SecureDNS + local streaming", 2, "2",
            R"((?m)^dhcp-option DNS 10\.150\.2\.1\r?$)" },
    };
    for (const Selector &selector : selectors) {
        for (int gap : { 15, 30, 60, 100 }) {
            QTest::addRow("%s, dark, %d ms", selector.name, gap)
                << selector.list << 1 << gap << selector.row << selector.picked << selector.inForce;
        }
        QTest::addRow("%s, light, 30 ms", selector.name)
            << selector.list << 2 << 30 << selector.row << selector.picked << selector.inForce;
    }
}

void TestDoubleClick::doubleClickPicksTheRowClicked()
{
    QFETCH(List, list);
    QFETCH(int, skin);
    QFETCH(int, gapMs);
    QFETCH(int, row);
    QFETCH(QString, picked);
    QFETCH(QString, inForce);
    folder->setSetting(QStringLiteral("skin"), QString::number(skin));
    if (list == List::Favorites)
        folder->setSetting(QStringLiteral("favorite"), favorites.join(QLatin1Char('/')));
    const bool location = list == List::Locations || list == List::Favorites;

    QVERIFY(client->start());
    QVERIFY(client->signIn());
    const QJsonObject before = protectionState(folder->path(QStringLiteral("winsim")));
    const QString firstAddress = ClientWindow::locationAddress(QStringLiteral("nl3"));
    Point clicked;
    Point box;
    if (location) {
        // While connected, as a user switches.
        client->click(WindowPoints::connectButton);
        QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));
        QVERIFY(client->waitForRing(QChar('g')));
        QCOMPARE(client->lastRemote(), "remote " + firstAddress.toUtf8());
        box = WindowPoints::locationPanel;
        QVERIFY(client->openSelector(box));
        if (list == List::Favorites) {
            client->click(WindowPoints::favoritesTab);
            QVERIFY(client->waitForStill(locationRows));
        }
        clicked = list == List::Favorites ? favoriteRow(row) : locationRow(row);
    } else {
        QVERIFY(client->showPage(Page::Advanced));
        box = list == List::Protocols ? WindowPoints::protocolBox
            : list == List::Ports     ? WindowPoints::portBox
            : list == List::Proxies   ? WindowPoints::proxyBox
                                      : WindowPoints::dnsBox;
        QVERIFY(client->openSelector(box));
        clicked = selectorRow(row);
    }
    const int picksBefore = picks().size();

    client->doubleClick(clicked, gapMs);

    QVERIFY(client->waitForSelectorHidden());
    if (location) {
        // The switch to the row clicked, and no other: one tunnel down, one up, there.
        const QByteArray wanted = "remote " + ClientWindow::locationAddress(picked).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(
            client->lastRemote() == wanted && client->lastStateInLog() == QChar('g'),
            connectTimeoutMs);
        QVERIFY(client->backToConnectPage());
        QVERIFY(client->waitForRing(QChar('g')));
        QCOMPARE(client->logCount(tunnelUp), 2);
        QCOMPARE(client->logCount(tunnelDown), 1);
        QCOMPARE(
            serverRoutes(), QStringList { serverRoute(ClientWindow::locationAddress(picked)) });
        QCOMPARE(client->logCount("selectLocationWithConnect(Location::Ptr) P1 "), 1);
        QCOMPARE(client->logCount("selectLocationWithConnect(Location::Ptr) P1 \""
                     + ClientWindow::locationAddress(picked).toUtf8() + '"'),
            1);
    }
    QCOMPARE(picks().mid(picksBefore), QStringList { picked });

    // Opened again, the list marks the row clicked, not one above it.
    if (location)
        QVERIFY(client->backToConnectPage());
    QVERIFY(client->openSelector(box));
    if (list == List::Favorites)
        QVERIFY(client->waitForStill(locationRows));
    const QImage shown = client->grab();
    for (int above = 0; above <= row; ++above) {
        const Point point = list == List::Favorites ? favoriteRow(above)
            : location                              ? locationRow(above)
                                                    : selectorRow(above);
        QVERIFY2(client->rowMarked(shown, point) == (above == row),
            qPrintable(QStringLiteral("row %1 (of %2 clicked) marked: %3; %4")
                           .arg(above)
                           .arg(row)
                           .arg(client->rowMarked(shown, point))
                           .arg(client->diagnostics().section(QLatin1Char('\n'), -1))));
    }
    client->click(WindowPoints::selectorBack);
    QVERIFY(client->waitForSelectorHidden());

    if (!location) {
        // In force: the next connect's configuration.
        QVERIFY(client->backToConnectPage());
        client->click(WindowPoints::connectButton);
        QVERIFY(client->waitForLogCount(tunnelUp, 1, connectTimeoutMs));
        const QByteArray config = folder->read(QStringLiteral("config.ovpn"));
        QVERIFY2(QRegularExpression(inForce).match(QString::fromUtf8(config)).hasMatch(),
            config.constData());
        QVERIFY(client->waitForRing(QChar('g')));
    }
    QCOMPARE(client->logCount("] [F] "), 0);

    QCOMPARE(client->quit(), 0);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), before);
    QVERIFY(client->waitForNoProcesses(5000));
}

// A double click on the box that opens a list: the first click opens it, and the second, which
// lands on the shade behind the list while the list slides in, leaves it open.
void TestDoubleClick::doubleClickOpensTheList_data()
{
    QTest::addColumn<List>("list");
    QTest::addColumn<int>("skin");
    QTest::addColumn<int>("gapMs");
    for (int skin : { 1, 2 }) {
        for (int gap : { 15, 40, 100 }) {
            QTest::addRow("location panel, %s, %d ms", skin == 1 ? "dark" : "light", gap)
                << List::Locations << skin << gap;
        }
    }
    QTest::addRow("protocol box, dark, 40 ms") << List::Protocols << 1 << 40;
}

void TestDoubleClick::doubleClickOpensTheList()
{
    QFETCH(List, list);
    QFETCH(int, skin);
    QFETCH(int, gapMs);
    folder->setSetting(QStringLiteral("skin"), QString::number(skin));
    QVERIFY(client->start());
    Point box = WindowPoints::locationPanel;
    if (list == List::Protocols) {
        QVERIFY(client->showPage(Page::Advanced));
        box = WindowPoints::protocolBox;
    }
    client->doubleClick(box, gapMs);
    QVERIFY(client->waitForSelectorShown());
    // In place, and still there once its rows stand still.
    QVERIFY(client->waitForStill(locationRows));
    QVERIFY2(client->selectorShown(client->grab()), qPrintable(client->diagnostics()));
    client->click(WindowPoints::selectorBack);
    QVERIFY(client->waitForSelectorHidden());
    QCOMPARE(client->logCount("] [F] "), 0);
    QCOMPARE(client->quit(), 0);
}

int main(int argc, char **argv)
{
    QString error;
    if (!enterShellTestNamespaces(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    return runShellTestOnOwnDisplay<TestDoubleClick>(argc, argv);
}

#include "tst_doubleclick.moc"
