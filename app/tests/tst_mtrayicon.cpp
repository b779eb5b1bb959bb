// The tray icon over a test double of its owner with real location and region models: the
// menu it builds (on the real QMenu), its icons and tooltip by connection state, the kill-switch
// entries after an activation and what each action asks of the owner. One case needs a real
// tray host and runs only under with-tray-host.sh.

#include "app/mtrayicon.h"

#include "connection/connection.h"
#include "domain/itemlifetime.h"
#include "domain/locationmodel.h"
#include "domain/regionmodel.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString title = QStringLiteral("ZAVIX Client Software");

// The owner as the tray sees it: real lists, a real connection object (whose state the test
// sets), and a record of every call back.
class FakeDemands : public MTrayIcon::Demands
{
public:
    Connection connection;
    RegionModel regions;
    LocationModel locations;
    bool colour = true;
    QStringList calls;
    QList<Location::Ptr> picked;

    Connection *sysIconDemands_connection() override { return &connection; }
    QString sysIconDemands_applicationTitle() override { return title; }
    LocationModel *sysIconDemands_validLocations() override { return &locations; }
    RegionModel *sysIconDemands_regions() override { return &regions; }
    void sysIconDemands_onLocationSelected(Location::Ptr location) override
    {
        calls << QStringLiteral("location");
        picked << location;
    }
    void sysIconDemands_onOpen() override { calls << QStringLiteral("open"); }
    void sysIconDemands_onClose() override { calls << QStringLiteral("close"); }
    void sysIconDemands_onDisconnect() override { calls << QStringLiteral("disconnect"); }
    void sysIconDemands_onRestoreGw() override { calls << QStringLiteral("restoreGw"); }
    void sysIconDemands_onKillSwitchMenu() override { calls << QStringLiteral("killSwitch"); }
    void sysIconDemands_onResume() override { calls << QStringLiteral("resume"); }
    QWindow *sysIconDemands_mainWindow() override { return nullptr; }
    QWidget *sysIconDemands_mainWidget() override { return nullptr; }
    void sysIconDemands_activateMainWindow() override { calls << QStringLiteral("activate"); }
    QList<Location::Ptr> sysIconDemands_locationsOfRegion(Region::Ptr region) override
    {
        return locations.locationsByType(Constants::LocationType_Common, region);
    }
    bool sysIconDemands_useColorIcons() override { return colour; }
    // What the owner offers, when the test says (the tray's own rule otherwise).
    int offerDisconnect = -1;
    int offerRestore = -1;
    bool sysIconDemands_disconnectOffered() override
    {
        return offerDisconnect < 0 ? Demands::sysIconDemands_disconnectOffered()
                                   : offerDisconnect == 1;
    }
    bool sysIconDemands_restoreGwOffered(bool halvesPresent) override
    {
        return offerRestore < 0 ? Demands::sysIconDemands_restoreGwOffered(halvesPresent)
                                : halvesPresent && offerRestore == 1;
    }
};

QJsonObject route(const QString &dest, int prefix, const QString &nextHop, int ifIndex)
{
    return QJsonObject { { "dest", dest }, { "prefix", prefix }, { "nextHop", nextHop },
        { "ifIndex", ifIndex }, { "metric", 25 }, { "protocol", 3 } };
}

QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The actions of a menu as the user sees them: opened (a region's locations are listed from its
// first opening on), then closed again.
QList<QAction *> shownActions(QMenu *menu)
{
    menu->popup(QPoint(0, 0));
    const QList<QAction *> actions = menu->actions();
    menu->hide();
    return actions;
}

QStringList texts(const QList<QAction *> &actions)
{
    QStringList list;
    for (QAction *action : actions)
        list << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return list;
}

} // namespace

class TestMTrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void menuLayout();
    void locationsMenuFromTheModels();
    void regionListedWhenFirstShown();
    void rebuildReleasesTheOldMenuLater();
    void choosingALocation();
    void icons_data();
    void icons();
    void connectedAndDisconnected();
    void defaultActionMarksTheConnectedLocation();
    void rebuildWithTheSameLocationsShowsTheMenuAsNew();
    void activation_data();
    void activation();
    void entriesFollowTheOwnersOffers();
    void actionsAskTheOwner();
    void markActionByName();
    void iconShownInTrayHost();

private:
    Region::Ptr region(const QString &id, const QString &caption);
    Location::Ptr location(const QString &code, const QString &caption, const Region::Ptr &region);
    QMenu *contextMenu() const;
    QMenu *connectionsMenu() const;
    QAction *action(const QString &text) const;

    QTemporaryDir stateDir;
    QScopedPointer<FakeDemands> demands;
    QScopedPointer<MTrayIcon> tray;
    Region::Ptr asia;
    Region::Ptr europe;
};

void TestMTrayIcon::cleanupTestCase()
{
    // As the program does at exit: the route watcher stops before the statics go.
    SystemHelper::instance()->finalize();
    SystemHelper::release();
}

void TestMTrayIcon::initTestCase()
{
    QVERIFY(stateDir.isValid());
    WinSim::setStateDir(stateDir.path());
}

void TestMTrayIcon::init()
{
    WinSim::writeState(WinSim::defaultState());
    demands.reset(new FakeDemands);
    asia = region(QStringLiteral("as"), QStringLiteral("Asia"));
    europe = region(QStringLiteral("eu"), QStringLiteral("Europe"));
    demands->regions.setItems(
        { asia, europe, region(QStringLiteral("af"), QStringLiteral("Africa")) });
    demands->locations.setItems(
        { location(QStringLiteral("de1"), QStringLiteral("Germany"), europe),
            location(QStringLiteral("jp1"), QStringLiteral("Japan"), asia),
            location(QStringLiteral("nl3"), QStringLiteral("Netherlands"), europe) });
    tray.reset(new MTrayIcon(nullptr, demands.data(), QString(), false));
    tray->buildLocationsMenu();
}

void TestMTrayIcon::cleanup()
{
    tray.reset();
    demands.reset();
}

Region::Ptr TestMTrayIcon::region(const QString &id, const QString &caption)
{
    Region::Ptr item = Domain::makeItem<Region>(id);
    item->setCaption(caption);
    return item;
}

Location::Ptr TestMTrayIcon::location(
    const QString &code, const QString &caption, const Region::Ptr &region)
{
    Location::Ptr item = Domain::makeItem<Location>(caption, code + ".example", code);
    item->setCaption(caption);
    item->setRegion(region);
    item->initImages();
    return item;
}

QMenu *TestMTrayIcon::contextMenu() const
{
    // The menu the system shows on a right click.
    return static_cast<QSystemTrayIcon *>(tray.data())->contextMenu();
}

QMenu *TestMTrayIcon::connectionsMenu() const
{
    return contextMenu()->actions().first()->menu();
}

QAction *TestMTrayIcon::action(const QString &text) const
{
    const QList<QAction *> actions = tray->findChildren<QAction *>();
    for (QAction *each : actions) {
        if (each->text() == text)
            return each;
    }
    return nullptr;
}

void TestMTrayIcon::menuLayout()
{
    QMenu *menu = contextMenu();
    QVERIFY(menu);
    QCOMPARE(texts(menu->actions()),
        QStringList({ "&Connections", "-", "&Open", "&Disconnect", "-", "&Disable killswitch", "-",
            "&Exit" }));
    QVERIFY(connectionsMenu());
    QCOMPARE(connectionsMenu()->title(), QStringLiteral("&Connections"));
    // Made, but not in the menu.
    QVERIFY(action(QStringLiteral("&Resume")));
    QVERIFY(action(QStringLiteral("&Killswitch on/off")));
    QVERIFY(!menu->actions().contains(action(QStringLiteral("&Resume"))));
    QVERIFY(!action(QStringLiteral("&Disconnect"))->isVisible());
    QCOMPARE(tray->toolTip(), title + QStringLiteral(" - Disconnected"));
    QVERIFY(tray->isVisible());
}

void TestMTrayIcon::locationsMenuFromTheModels()
{
    QMenu *connections = connectionsMenu();
    QCOMPARE(texts(connections->actions()),
        QStringList({ "region: Asia", "region: Europe", "region: Africa" }));
    const QList<QAction *> regions = connections->actions();
    QCOMPARE(texts(shownActions(regions.at(0)->menu())), QStringList({ "Japan" }));
    QCOMPARE(texts(shownActions(regions.at(1)->menu())), QStringList({ "Germany", "Netherlands" }));
    QVERIFY(shownActions(regions.at(2)->menu()).isEmpty());
    // Opened again: listed once.
    QCOMPARE(texts(shownActions(regions.at(1)->menu())), QStringList({ "Germany", "Netherlands" }));
    QAction *germany = regions.at(1)->menu()->actions().at(0);
    QCOMPARE(germany->data().value<Location::Ptr>(), demands->locations.findById("de1"));
    QCOMPARE(imageOf(germany->icon()), imageOf(demands->locations.findById("de1")->icon1()));
    QVERIFY(!germany->icon().isNull());

    // Rebuilt from the current lists, without leftovers.
    demands->regions.setItems({ europe });
    tray->buildLocationsMenu();
    tray->buildLocationsMenu();
    QCOMPARE(texts(connections->actions()), QStringList({ "region: Europe" }));
    QCOMPARE(texts(shownActions(connections->actions().at(0)->menu())),
        QStringList({ "Germany", "Netherlands" }));
}

void TestMTrayIcon::regionListedWhenFirstShown()
{
    // A region's actions are made when its submenu first opens, from the locations the last
    // build grouped: a catalogue of tens of thousands costs a build only its regions.
    QMenu *europe = connectionsMenu()->actions().at(1)->menu();
    QVERIFY(europe->actions().isEmpty());
    QVERIFY(connectionsMenu()->actions().at(0)->menu()->actions().isEmpty());
    emit europe->aboutToShow();
    QCOMPARE(texts(europe->actions()), QStringList({ "Germany", "Netherlands" }));
    QCOMPARE(
        europe->actions().at(1)->data().value<Location::Ptr>(), demands->locations.findById("nl3"));
    QVERIFY(connectionsMenu()->actions().at(0)->menu()->actions().isEmpty());

    // The lists as the build found them, shown later: a change after the build waits for the
    // next build (the program's after each catalogue and at each activation).
    demands->locations.update({ location(QStringLiteral("jp1"), QStringLiteral("Japan"), asia) });
    QCOMPARE(
        texts(shownActions(connectionsMenu()->actions().at(0)->menu())), QStringList({ "Japan" }));
    QCOMPARE(texts(shownActions(europe)), QStringList({ "Germany", "Netherlands" }));
    tray->buildLocationsMenu();
    QCOMPARE(texts(shownActions(connectionsMenu()->actions().at(1)->menu())), QStringList());
}

void TestMTrayIcon::rebuildReleasesTheOldMenuLater()
{
    QMenu *oldEurope = connectionsMenu()->actions().at(1)->menu();
    const QList<QAction *> listed = shownActions(oldEurope);
    QCOMPARE(listed.size(), 2);
    QPointer<QMenu> oldMenu(oldEurope);
    QList<QPointer<QAction>> oldActions;
    for (QAction *each : listed)
        oldActions << each;

    // Other locations: the menu is made anew, and what the old one held is released after the
    // build has returned, from the event loop.
    demands->locations.update({ location(QStringLiteral("de1"), QStringLiteral("Germany"), europe),
        location(QStringLiteral("fr1"), QStringLiteral("France"), europe) });
    tray->buildLocationsMenu();
    QCOMPARE(texts(connectionsMenu()->actions()),
        QStringList({ "region: Asia", "region: Europe", "region: Africa" }));
    QVERIFY(connectionsMenu()->actions().at(1)->menu() != oldEurope);
    QCOMPARE(texts(shownActions(connectionsMenu()->actions().at(1)->menu())),
        QStringList({ "Germany", "France" }));
    QVERIFY(oldMenu);
    QVERIFY(!oldMenu->isVisible());
    QTRY_VERIFY(!oldMenu);
    for (const QPointer<QAction> &each : qAsConst(oldActions))
        QTRY_VERIFY(!each);
}

void TestMTrayIcon::choosingALocation()
{
    QAction *japan = shownActions(connectionsMenu()->actions().at(0)->menu()).at(0);
    japan->trigger();
    // Handed to the owner from the event loop, once the menu is done with the action.
    QVERIFY(demands->calls.isEmpty());
    QTRY_COMPARE(demands->calls, QStringList({ "location" }));
    QCOMPARE(demands->picked.at(0), demands->locations.findById("jp1"));

    // An entry whose data holds no location hands over none.
    japan->setData(QVariant());
    japan->trigger();
    QTRY_COMPARE(demands->picked.size(), 2);
    QVERIFY(demands->picked.at(1).isNull());

    // The menu rebuilt before the owner hears of the pick (a catalogue arriving while the owner
    // waits): the action is gone, the pick still arrives, once.
    tray->buildLocationsMenu();
    QAction *again = shownActions(connectionsMenu()->actions().at(0)->menu()).at(0);
    QPointer<QAction> picked(again);
    again->trigger();
    demands->regions.setItems({ europe });
    tray->buildLocationsMenu();
    QTRY_VERIFY(picked.isNull());
    QTRY_COMPARE(demands->picked.size(), 3);
    QCOMPARE(demands->picked.at(2), demands->locations.findById("jp1"));
    QTest::qWait(50);
    QCOMPARE(demands->picked.size(), 3);
}

void TestMTrayIcon::icons_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<QString>("icon");
    const int connected = Constants::ConnectState_Connected;
    QTest::newRow("connected, colour") << connected << true << ":/MainWindow/Images/zavix.ico";
    QTest::newRow("connected, plain") << connected << false << ":/MainWindow/Images/vpn-black.png";
    QTest::newRow("connecting, colour")
        << int(Constants::ConnectState_Connecting) << true << ":/MainWindow/Images/zavix-red.png";
    QTest::newRow("disconnected, colour")
        << int(Constants::ConnectState_Disconnected) << true << ":/MainWindow/Images/zavix-red.png";
    QTest::newRow("disconnected, plain")
        << int(Constants::ConnectState_Disconnected) << false << ":/MainWindow/Images/vpn-grey.png";
}

void TestMTrayIcon::icons()
{
    QFETCH(int, state);
    QFETCH(bool, colour);
    QFETCH(QString, icon);
    demands->colour = colour;
    demands->connection.setState(static_cast<Constants::ConnectState>(state));
    tray->reloadIconImage();
    QVERIFY(!QIcon(icon).isNull());
    QCOMPARE(imageOf(tray->icon()), imageOf(QIcon(icon)));
}

void TestMTrayIcon::connectedAndDisconnected()
{
    demands->connection.setState(Constants::ConnectState_Connected);
    tray->setToolTip(QStringLiteral("Germany - [203.0.113.5]"));
    tray->onConnected();
    QVERIFY(action(QStringLiteral("&Disconnect"))->isVisible());
    QCOMPARE(tray->toolTip(), QStringLiteral("Germany - [203.0.113.5]"));
    QCOMPARE(
        imageOf(tray->icon()), imageOf(QIcon(QStringLiteral(":/MainWindow/Images/zavix.ico"))));

    demands->connection.setState(Constants::ConnectState_Disconnected);
    tray->onDisconnected();
    QVERIFY(!action(QStringLiteral("&Disconnect"))->isVisible());
    QCOMPARE(tray->toolTip(), title + QStringLiteral(" - Disconnected"));
}

void TestMTrayIcon::defaultActionMarksTheConnectedLocation()
{
    demands->connection.setLocation(demands->locations.findById("nl3"));
    demands->connection.setState(Constants::ConnectState_Connected);
    // Before the region was ever opened: its actions are made for the mark.
    QVERIFY(connectionsMenu()->actions().at(1)->menu()->actions().isEmpty());
    tray->findDefaultAction();
    QAction *europeAction = connectionsMenu()->actions().at(1);
    QCOMPARE(connectionsMenu()->defaultAction(), europeAction);
    QCOMPARE(europeAction->menu()->defaultAction()->text(), QStringLiteral("Netherlands"));
    QVERIFY(europeAction->font().bold());
    QVERIFY(!connectionsMenu()->actions().at(0)->font().bold());

    demands->connection.setState(Constants::ConnectState_Disconnected);
    tray->findDefaultAction();
    QVERIFY(!connectionsMenu()->defaultAction());
    QVERIFY(connectionsMenu()->actions().at(0)->menu()->actions().isEmpty());
}

void TestMTrayIcon::rebuildWithTheSameLocationsShowsTheMenuAsNew()
{
    // Marked as while connected: a bold region, default actions, the check icon.
    demands->connection.setLocation(demands->locations.findById("de1"));
    demands->connection.setState(Constants::ConnectState_Connected);
    tray->findDefaultAction();
    tray->markActionByName(connectionsMenu(), QStringLiteral("Germany"));
    QPointer<QAction> germany = connectionsMenu()->actions().at(1)->menu()->actions().at(0);
    QVERIFY(connectionsMenu()->actions().at(1)->font().bold());
    demands->locations.findById("de1")->setCaption(QStringLiteral("Germany - Berlin"));

    // The same locations in the same regions: the menu keeps its actions, shown as new.
    demands->connection.setState(Constants::ConnectState_Disconnected);
    tray->buildLocationsMenu();
    QVERIFY(germany);
    QCOMPARE(connectionsMenu()->actions().at(1)->menu()->actions().at(0), germany.data());
    QCOMPARE(texts(connectionsMenu()->actions()),
        QStringList({ "region: Asia", "region: Europe", "region: Africa" }));
    QCOMPARE(germany->text(), QStringLiteral("Germany - Berlin"));
    QCOMPARE(imageOf(germany->icon()), imageOf(demands->locations.findById("de1")->icon1()));
    QVERIFY(!connectionsMenu()->defaultAction());
    for (QAction *region : connectionsMenu()->actions()) {
        QVERIFY(!region->font().bold());
        QVERIFY(!region->menu()->defaultAction());
    }
}

void TestMTrayIcon::activation_data()
{
    QTest::addColumn<bool>("killSwitchRoutes");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("restoreEnabled");
    QTest::addColumn<bool>("toggleVisible");
    QTest::addColumn<QString>("toggleText");
    QTest::addColumn<QStringList>("calls");
    const int disconnected = Constants::ConnectState_Disconnected;
    const int connected = Constants::ConnectState_Connected;
    const int context = QSystemTrayIcon::Context;
    QTest::newRow("clean routes, disconnected") << false << disconnected << context << false
                                                << false << "Enable killswitch" << QStringList();
    QTest::newRow("clean routes, connected")
        << false << connected << context << false << true << "Enable killswitch" << QStringList();
    QTest::newRow("routes left by a crash")
        << true << disconnected << context << true << true << "Disable killswitch" << QStringList();
    QTest::newRow("single click") << false << disconnected << int(QSystemTrayIcon::Trigger) << false
                                  << false << "Enable killswitch" << QStringList();
    QTest::newRow("double click opens")
        << false << disconnected << int(QSystemTrayIcon::DoubleClick) << false << false
        << "Enable killswitch" << QStringList({ "open" });
}

void TestMTrayIcon::activation()
{
    QFETCH(bool, killSwitchRoutes);
    QFETCH(int, state);
    QFETCH(int, reason);
    QFETCH(bool, restoreEnabled);
    QFETCH(bool, toggleVisible);
    QFETCH(QString, toggleText);
    QFETCH(QStringList, calls);

    QJsonArray routes { route("0.0.0.0", 0, "10.0.0.1", 2) };
    if (killSwitchRoutes) {
        routes << route("0.0.0.0", 1, "0.0.0.0", 1) << route("128.0.0.0", 1, "0.0.0.0", 1);
    }
    WinSim::updateState([&routes](QJsonObject &s) {
        s.insert("routes", routes);
        return true;
    });
    demands->connection.setState(static_cast<Constants::ConnectState>(state));
    // The activation shows the lists as they are now.
    demands->locations.update({ location(QStringLiteral("jp2"), QStringLiteral("Osaka"), asia) });

    emit tray->activated(static_cast<QSystemTrayIcon::ActivationReason>(reason));

    QCOMPARE(action(QStringLiteral("&Disable killswitch"))->isEnabled(), restoreEnabled);
    QAction *toggle = tray->findChildren<QAction *>().at(5);
    QCOMPARE(toggle->isVisible(), toggleVisible);
    QCOMPARE(toggle->text(), toggleText);
    QCOMPARE(demands->calls, calls);
    QCOMPARE(
        texts(shownActions(connectionsMenu()->actions().at(0)->menu())), QStringList({ "Osaka" }));
}

// The entries that depend on the state show what the owner offers, in an open menu too: the
// stop where it has something to stop (also with nothing up), the kill switch's release only
// where it offers it and its routes are in the table.
void TestMTrayIcon::entriesFollowTheOwnersOffers()
{
    WinSim::updateState([](QJsonObject &s) {
        s.insert("routes",
            QJsonArray { route("0.0.0.0", 0, "10.0.0.1", 2), route("0.0.0.0", 1, "0.0.0.0", 1),
                route("128.0.0.0", 1, "0.0.0.0", 1) });
        return true;
    });
    contextMenu()->popup(QPoint(0, 0));
    QAction *disconnect = action(QStringLiteral("&Disconnect"));
    QAction *restore = action(QStringLiteral("&Disable killswitch"));
    demands->offerDisconnect = 1;
    demands->offerRestore = 0;
    tray->updateEntries();
    QVERIFY(disconnect->isVisible());
    QVERIFY(!restore->isEnabled());
    demands->offerDisconnect = 0;
    demands->offerRestore = 1;
    tray->updateEntries();
    QVERIFY(!disconnect->isVisible());
    QVERIFY(restore->isEnabled());
    // Offered, but no routes left to lift.
    WinSim::updateState([](QJsonObject &s) {
        s.insert("routes", QJsonArray { route("0.0.0.0", 0, "10.0.0.1", 2) });
        return true;
    });
    tray->updateEntries();
    QVERIFY(!restore->isEnabled());
    contextMenu()->hide();
    // A menu about to show asks again.
    demands->offerDisconnect = 1;
    contextMenu()->popup(QPoint(0, 0));
    QVERIFY(disconnect->isVisible());
    contextMenu()->hide();
}

void TestMTrayIcon::actionsAskTheOwner()
{
    QTest::ignoreMessage(QtDebugMsg, "[close] menu item clicked");
    for (const char *text : { "&Open", "&Disconnect", "&Disable killswitch", "&Exit", "&Resume" })
        action(QString::fromLatin1(text))->trigger();
    tray->findChildren<QAction *>().at(5)->trigger();
    // Opening and resuming wait for nothing and happen at once; the others may wait with
    // events flowing (a disconnect, route commands, the close question) and reach the owner
    // from the event loop, in the order chosen.
    QCOMPARE(demands->calls, QStringList({ "open", "resume" }));
    QTRY_COMPARE(demands->calls,
        QStringList({ "open", "resume", "disconnect", "restoreGw", "close", "killSwitch" }));
}

void TestMTrayIcon::markActionByName()
{
    // Marking looks through every region, also one never opened.
    tray->markActionByName(connectionsMenu(), QStringLiteral("Germany"));
    QAction *germany = connectionsMenu()->actions().at(1)->menu()->actions().at(0);
    const QImage flag = imageOf(germany->icon());
    const QImage checked = imageOf(QIcon(QStringLiteral(":/MainWindow/Images/checked.png")));
    QVERIFY(flag != checked);

    demands->connection.setState(Constants::ConnectState_Connected);
    tray->markActionByName(connectionsMenu(), QStringLiteral("Germany"));
    QCOMPARE(imageOf(germany->icon()), checked);

    demands->connection.setState(Constants::ConnectState_Disconnected);
    tray->markActionByName(connectionsMenu(), QStringLiteral("Germany"));
    QCOMPARE(imageOf(germany->icon()), flag);
}

void TestMTrayIcon::iconShownInTrayHost()
{
    if (!qEnvironmentVariableIsSet("ZAVIX_TRAY_HOST"))
        QSKIP("needs a tray host: run through with-tray-host.sh");
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    // The tray made before the host was seen is shown again, as the program's would be.
    tray->hide();
    tray->show();
    QVERIFY(tray->isVisible());
    // Embedded in the host's panel, which with-tray-host.sh puts at the top right of the
    // 1024x768 screen.
    QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && !tray->geometry().isEmpty()
            && tray->geometry().left() > 512 && tray->geometry().top() < 64,
        10000);
    qDebug() << "tray icon shown at" << tray->geometry();
    QCOMPARE(
        imageOf(tray->icon()), imageOf(QIcon(QStringLiteral(":/MainWindow/Images/zavix-red.png"))));
}

QTEST_MAIN(TestMTrayIcon)
#include "tst_mtrayicon.moc"
