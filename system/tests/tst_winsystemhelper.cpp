// WinSystemHelper over the stand-in state: kill switch, host route, default
// route choice, gateway record, elevation, process search. DNS and the IPv6
// block: tst_dnsprotection.
#include "core/settings.h"
#include "system/systemhelper.h"
#include "systemtestsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace SystemTest;

namespace {

// Shared route rows. Going by text() below, the arguments are destination, prefix length, next hop
// and interface index; the fifth shows up as the metric in the route commands expected later, as
// 150 for both halves.
const QJsonObject kDefaultV4 = routeRow("0.0.0.0", 0, "10.0.0.1", 2);
const QJsonObject kDefaultV6 = routeRow("::", 0, "fe80::1", 2, 256);
const QJsonObject kKillLow = routeRow("0.0.0.0", 1, "0.0.0.0", 1, 150);
const QJsonObject kKillHigh = routeRow("128.0.0.0", 1, "0.0.0.0", 1, 150);

QString text(const QJsonObject &route)
{
    return QStringLiteral("%1/%2>%3@%4")
        .arg(route.value("dest").toString())
        .arg(route.value("prefix").toInt())
        .arg(route.value("nextHop").toString())
        .arg(route.value("ifIndex").toInt());
}

// Applies text() to each row in order, so an expected table can be written as the rows themselves.
QStringList texts(const QJsonArray &routes)
{
    QStringList list;
    for (const QJsonValue &v : routes)
        list << text(v.toObject());
    return list;
}

// Each call goes through instance(), so no slot keeps a pointer to an object that a release has
// deleted.
SystemHelper *helper()
{
    return SystemHelper::instance();
}

} // namespace

// init() reseeds the state and clears the four settings keys the helper records into, and
// cleanup() restarts the helper. Each row therefore starts from the same table and finds no record
// left by the row before it.
class TestWinSystemHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void runsInPrivateNetworkNamespace();
    void singletonLifecycle();
    void killSwitchOn_data();
    void killSwitchOn();
    void killSwitchOff_data();
    void killSwitchOff();
    void killSwitchStateReported_data();
    void killSwitchStateReported();
    void hostRoute_data();
    void hostRoute();
    void defaultRouteChoice_data();
    void defaultRouteChoice();
    void gatewayRecord_data();
    void gatewayRecord();
    void restoreGateway_data();
    void restoreGateway();
    void elevationState_data();
    void elevationState();
    void elevatedRestart_data();
    void elevatedRestart();
    void processSearch();
    void installFlag_data();
    void installFlag();
    void openUrlOnlyWeb_data();
    void openUrlOnlyWeb();
    void routeDumpAndChangeLog();

private:
    // Passed to useFreshState on every init(), and holds the executables that processSearch
    // copies; QTemporaryDir removes it with the test object.
    QTemporaryDir m_dir;
};

void TestWinSystemHelper::initTestCase()
{
    // Removing the settings file once, before any slot, keeps the first helper from reading a
    // record left by an earlier run.
    QFile::remove(Settings::fileName());
    installLogCapture();
}

void TestWinSystemHelper::init()
{
    // The table starts with one IPv4 and one IPv6 default route, both through interface 2; slots
    // that need other rows overwrite them with setRoutes.
    useFreshState(m_dir.path(), seed(kDefaultV4, kDefaultV6));
    // These are the records the helper writes for the gateway, the adapters' DNS servers and the
    // kill switch. Left in place, any of them would look like a crash record to the next row.
    Settings::instance()->remove(QStringLiteral("gateway"));
    Settings::instance()->remove(QStringLiteral("dnsOnPhysicalNIC"));
    Settings::instance()->remove(QStringLiteral("dnsOnPhysicalNICv6"));
    Settings::instance()->remove(QStringLiteral("killSwitchRoutes"));
    clearCapturedLog();
}

void TestWinSystemHelper::cleanup()
{
    restartHelper();
}

void TestWinSystemHelper::runsInPrivateNetworkNamespace()
{
    QVERIFY2(QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"))
            != QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net")),
        "system tests must run under unshare -n");
    // Both programs must resolve under WinSim::standInDir(), so no route or netsh command run by a
    // later slot reaches the system's own program.
    QVERIFY(WinSim::resolveProgram("route").startsWith(WinSim::standInDir()));
    QVERIFY(WinSim::resolveProgram("netsh").startsWith(WinSim::standInDir()));
}

void TestWinSystemHelper::singletonLifecycle()
{
    SystemHelper *first = SystemHelper::instance();
    QCOMPARE(SystemHelper::instance(), first);
    // The singleton's dynamic type must be WinSystemHelper, the class these slots cover.
    QCOMPARE(first->metaObject()->className(), "WinSystemHelper");
    first->finalize();
    SystemHelper::release();
    // release() must destroy the object: the captured log holds the destructor lines of both the
    // derived and the base class.
    QVERIFY(capturedLog().contains(QStringLiteral("virtual WinSystemHelper::~WinSystemHelper()")));
    QVERIFY(capturedLog().contains(QStringLiteral("virtual SystemHelper::~SystemHelper()")));
    clearCapturedLog();
    // A second release with no object only logs its own line, with a null QObject; instance() then
    // still yields a helper.
    SystemHelper::release(); // nothing to release: only the line
    QCOMPARE(capturedLog(),
        QStringList { QStringLiteral("static void SystemHelper::release() QObject(0x0)") });
    QVERIFY(SystemHelper::instance());
}

void TestWinSystemHelper::killSwitchOn_data()
{
    QTest::addColumn<QJsonArray>("interfaces");
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("routesAfter");
    QTest::addColumn<QList<QStringList>>("routeCommands");

    const QJsonArray interfaces = seed(kDefaultV4, kDefaultV6).value("interfaces").toArray();
    QJsonArray noLoopback = interfaces;
    noLoopback.removeFirst(); // "route ... if 1" fails: no interface 1
    // Expected commands: each half is added with metric 150 on interface 1, while the rollback
    // deletes the low half by destination and next hop only.
    const QStringList addLow { "add", "0.0.0.0/1", "0.0.0.0", "metric", "150", "if", "1" };
    const QStringList addHigh { "add", "128.0.0.0/1", "0.0.0.0", "metric", "150", "if", "1" };
    const QStringList deleteLow { "delete", "0.0.0.0/1", "0.0.0.0" };

    // From a clean table both halves are added, low then high, after the default route.
    QTest::newRow("clean table") << interfaces << QJsonArray { kDefaultV4 } << true
                                 << texts({ kDefaultV4, kKillLow, kKillHigh })
                                 << QList<QStringList> { addLow, addHigh };
    // Halves left by a run that crashed, or by the first Connected of a tunnel that
    // reconnects, count as in place.
    QTest::newRow("first half left over")
        << interfaces << QJsonArray { kDefaultV4, kKillLow } << true
        << texts({ kDefaultV4, kKillLow, kKillHigh }) << QList<QStringList> { addHigh };
    // Only the missing half is added, and it is appended after the one left over, hence the order
    // kKillHigh, kKillLow.
    QTest::newRow("second half left over")
        << interfaces << QJsonArray { kDefaultV4, kKillHigh } << true
        << texts({ kDefaultV4, kKillHigh, kKillLow }) << QList<QStringList> { addLow };
    // With both halves in place, no command runs and the call still succeeds.
    QTest::newRow("both in place")
        << interfaces << QJsonArray { kDefaultV4, kKillLow, kKillHigh } << true
        << texts({ kDefaultV4, kKillLow, kKillHigh }) << QList<QStringList>();
    // A failure leaves no half behind, not even one that was there before.
    QTest::newRow("second half cannot be added")
        << noLoopback << QJsonArray { kDefaultV4, kKillLow } << false << texts({ kDefaultV4 })
        << QList<QStringList> { addHigh, deleteLow };
    // The first add already fails, so the high half is never tried and there is nothing to delete.
    QTest::newRow("nothing can be added") << noLoopback << QJsonArray { kDefaultV4 } << false
                                          << texts({ kDefaultV4 }) << QList<QStringList> { addLow };
}

void TestWinSystemHelper::killSwitchOn()
{
    QFETCH(QJsonArray, interfaces);
    QFETCH(QJsonArray, routes);
    QFETCH(bool, result);
    QFETCH(QStringList, routesAfter);
    QFETCH(QList<QStringList>, routeCommands);
    setInterfaces(interfaces);
    setRoutes(routes);
    // The argument is a host address, yet every command expected in this slot concerns only the
    // two halves.
    QCOMPARE(helper()->removeDefaultRoute("198.51.100.7"), result);
    // The table and the command list are compared exactly, order included, so an extra or repeated
    // route command fails the row.
    QCOMPARE(routeTexts(), routesAfter);
    QCOMPARE(commandsOf("route"), routeCommands);
    // What is reported is what the table holds: both halves, or none; and so is the record
    // that a run after a crash goes by.
    QCOMPARE(helper()->isDefaultRouteRemoved(false), result);
    QCOMPARE(helper()->isKillSwitchRecorded(), result);
    // On failure a warning naming the half that was not added must be logged; the expression
    // accepts either half.
    if (!result)
        QVERIFY(
            !capturedWarnings().filter(QRegExp("route (0|128)\\.0\\.0\\.0 not added")).isEmpty());
}

void TestWinSystemHelper::killSwitchOff_data()
{
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("removedAfter");

    // With both halves present the call succeeds and the table goes back to the default route
    // alone.
    QTest::newRow("both halves") << QJsonArray { kDefaultV4, kKillLow, kKillHigh } << true << false;
    // The first deletion fails; the second half is still removed.
    QTest::newRow("only second half left")
        << QJsonArray { kDefaultV4, kKillHigh } << false << false;
    // With no half present both deletions fail and the call reports false, yet the record is still
    // cleared.
    QTest::newRow("none") << QJsonArray { kDefaultV4 } << false << false;
}

void TestWinSystemHelper::killSwitchOff()
{
    QFETCH(QJsonArray, routes);
    QFETCH(bool, result);
    QFETCH(bool, removedAfter);
    setRoutes(routes);
    // As a run that put the halves in place, or one that crashed, left it.
    Settings::instance()->setValue(QStringLiteral("killSwitchRoutes"), true);
    QCOMPARE(helper()->restoreDefaultRoute(true), result);
    QCOMPARE(routeTexts(), texts({ kDefaultV4 }));
    QCOMPARE(helper()->isDefaultRouteRemoved(false), removedAfter);
    // No half is left: nothing for the next run to take back.
    QVERIFY(!helper()->isKillSwitchRecorded());
    // In every row both deletions are tried in this order, each naming destination, next hop and
    // metric 150, whatever the table held.
    const QList<QStringList> commands = commandsOf("route");
    QCOMPARE(commands,
        (QList<QStringList> { { "delete", "0.0.0.0/1", "0.0.0.0", "metric", "150" },
            { "delete", "128.0.0.0/1", "0.0.0.0", "metric", "150" } }));
}

void TestWinSystemHelper::killSwitchStateReported_data()
{
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<bool>("removed");
    // isDefaultRouteRemoved(false) goes by the table: neither IPv6 routes nor a default route
    // through a gateway count as removed.
    QTest::newRow("no kill switch") << QJsonArray { kDefaultV4, kDefaultV6 } << false;
    QTest::newRow("kill switch") << QJsonArray { kDefaultV4, kKillLow, kKillHigh } << true;
    // A single half is enough for the kill switch to be reported in place.
    QTest::newRow("second half left over") << QJsonArray { kDefaultV4, kKillHigh } << true;
    QTest::newRow("foreign on-link default")
        << QJsonArray { routeRow("0.0.0.0", 0, "0.0.0.0", 3) } << true;
}

void TestWinSystemHelper::killSwitchStateReported()
{
    QFETCH(QJsonArray, routes);
    QFETCH(bool, removed);
    setRoutes(routes);
    QCOMPARE(helper()->isDefaultRouteRemoved(false), removed);
}

void TestWinSystemHelper::hostRoute_data()
{
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QStringList>("command");

    QTest::newRow("through the default gateway")
        << QJsonArray { kDefaultV4 } << "198.51.100.7" << true
        << QStringList { "add", "198.51.100.7/31", "10.0.0.1" };
    // Left by a run that crashed: in place already.
    QTest::newRow("left over") << QJsonArray { kDefaultV4,
        routeRow("198.51.100.6", 31, "10.0.0.1", 2, 1) }
                               << "198.51.100.7" << true << QStringList();
    // An IPv6 default route is no gateway for this, so nothing is added and no command runs.
    QTest::newRow("no default route")
        << QJsonArray { kDefaultV6 } << "198.51.100.7" << false << QStringList();
    // The kill-switch halves are not a default route either: with only them in the table, there is
    // no gateway to route through.
    QTest::newRow("only the kill switch")
        << QJsonArray { kKillLow, kKillHigh } << "198.51.100.7" << false << QStringList();
    // An argument starting with a dash is rejected before any command runs.
    QTest::newRow("option, not an address")
        << QJsonArray { kDefaultV4 } << "-f" << false << QStringList();
    // An address followed by more text is rejected as a whole; it is not cut down to its first
    // word.
    QTest::newRow("address with more")
        << QJsonArray { kDefaultV4 } << "198.51.100.7 mask" << false << QStringList();
}

void TestWinSystemHelper::hostRoute()
{
    QFETCH(QJsonArray, routes);
    QFETCH(QString, ip);
    QFETCH(bool, added);
    QFETCH(QStringList, command);
    setRoutes(routes);
    QCOMPARE(helper()->staticRouteAdd(ip), added);
    // For rows that added nothing, the deletion either fails outright or runs exactly one route
    // command.
    if (!added) {
        QVERIFY(commandsOf("route").isEmpty());
        clearCapturedLog();
        QVERIFY(!helper()->staticRouteDelete(ip) || commandsOf("route").size() == 1);
        if (!commandsOf("route").isEmpty()) {
            // Nothing remembered: both warnings, and the deletion is still tried.
            QCOMPARE(capturedWarnings().filter("previously added route is not set: ").size(), 1);
            QCOMPARE(capturedWarnings().filter("previously added route is not equal: ").size(), 1);
        }
        return;
    }
    QCOMPARE(commandsOf("route"),
        command.isEmpty() ? QList<QStringList>() : QList<QStringList> { command });
    // Exactly one row for the /31 exists in both added rows, so a leftover route is not
    // duplicated.
    QCOMPARE(routeTexts().count(QStringLiteral("198.51.100.6/31>10.0.0.1@2")), 1);
    clearCapturedLog();
    QVERIFY(helper()->staticRouteDelete(ip));
    // After a successful add, the remembered route matches the argument, so the deletion logs
    // neither warning.
    QVERIFY(capturedWarnings().filter("previously added route").isEmpty());
    // The deletion names only the /31 destination, with no gateway.
    QCOMPARE(commandsOf("route").last(), (QStringList { "delete", ip + "/31" }));
    // Only the first seeded route, the default, remains, so a leftover /31 row is removed as well.
    QCOMPARE(routeTexts(), texts({ routes.first().toObject() }));
    QVERIFY(!helper()->staticRouteDelete(ip)); // gone: "route" fails and says so
}

void TestWinSystemHelper::defaultRouteChoice_data()
{
    QTest::addColumn<QJsonArray>("interfaces");
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<int>("major");
    QTest::addColumn<QString>("gateway");

    // Only the fourth argument differs between wifi and wifiOff, and the row using wifiOff is the
    // one tagged as a disconnected interface.
    const QJsonObject loop = adapter(1, "Loopback", false, true);
    const QJsonObject eth = adapter(2, "Ethernet", true, true);
    const QJsonObject wifi = adapter(3, "Wi-Fi", true, true);
    const QJsonObject wifiOff = adapter(3, "Wi-Fi", true, false);
    // Index 5 leaves a gap after interface 3, with no interface 4, and the row routing through it
    // rejects that route.
    const QJsonObject beyondGap = adapter(5, "USB", true, true);
    const QJsonArray two { kDefaultV4, routeRow("0.0.0.0", 0, "192.168.9.1", 3) };

    // Both default routes are candidates; with major version 10 the later one, through interface
    // 3, is chosen.
    QTest::newRow("later connected row wins")
        << QJsonArray { loop, eth, wifi } << two << 10 << "192.168.9.1";
    // With Wi-Fi disconnected, its route is passed over and the one through interface 2 is chosen.
    QTest::newRow("disconnected interface rejected")
        << QJsonArray { loop, eth, wifiOff } << two << 10 << "10.0.0.1";
    QTest::newRow("interface beyond a gap rejected")
        << QJsonArray { loop, eth, beyondGap }
        << QJsonArray { kDefaultV4, routeRow("0.0.0.0", 0, "192.168.9.1", 5) } << 10 << "10.0.0.1";
    // With major version 5, the first row, through interface 2, is chosen instead.
    QTest::newRow("before Vista the first row wins")
        << QJsonArray { loop, eth, wifi } << two << 5 << "10.0.0.1";
    // Kill-switch halves are not default routes, so the description is empty.
    QTest::newRow("only the kill switch")
        << QJsonArray { loop, eth } << QJsonArray { kKillLow, kKillHigh } << 10 << "";
}

void TestWinSystemHelper::defaultRouteChoice()
{
    QFETCH(QJsonArray, interfaces);
    QFETCH(QJsonArray, routes);
    QFETCH(int, major);
    QFETCH(QString, gateway);
    setInterfaces(interfaces);
    setRoutes(routes);
    // The major version set here is what the choice between rows depends on; the platform stays at
    // 2 in every row.
    setSection("version", QJsonObject { { "major", major }, { "platform", 2 } });
    QCOMPARE(helper()->defaultRouteDescription(), gateway);
    // Only this row checks the log: the reason the Wi-Fi route was passed over must appear in two
    // lines.
    if (QTest::currentDataTag() == QLatin1String("disconnected interface rejected")) {
        QVERIFY(capturedLog().contains(QStringLiteral(" skip this interface [NotMediaConnected]")));
        QVERIFY(capturedLog().contains(QStringLiteral(
            "the route applicant is rejected by default because the network interface is "
            "deactivated.")));
    }
}

void TestWinSystemHelper::gatewayRecord_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<bool>("restoreAvailable");
    QTest::addColumn<QString>("storedAfter");

    // A gateway record reads destination/mask/gateway; this one is the default route through
    // 10.0.0.1.
    const QString record = QStringLiteral("0.0.0.0/0.0.0.0/10.0.0.1");
    // With no record and a default route present, the check writes the record and offers no
    // restore.
    QTest::newRow("first run records") << "" << QJsonArray { kDefaultV4 } << false << record;
    QTest::newRow("same single route") << record << QJsonArray { kDefaultV4 } << false << record;
    // Any kill-switch half in the table makes a restore available, and the record stays unchanged.
    QTest::newRow("kill switch present")
        << record << QJsonArray { kDefaultV4, kKillLow, kKillHigh } << true << record;
    QTest::newRow("second half left over")
        << record << QJsonArray { kDefaultV4, kKillHigh } << true << record;
    // With no IPv4 default route left, a restore is offered and the record is kept for it.
    QTest::newRow("default route lost") << record << QJsonArray { kDefaultV6 } << true << record;
    // With nothing to record and nothing to restore, the key stays empty.
    QTest::newRow("nothing to record") << "" << QJsonArray { kDefaultV6 } << false << "";
    // The network changed: the record follows the default route now in place, and no
    // restore that could do nothing stays on offer.
    const QString newRecord = QStringLiteral("0.0.0.0/0.0.0.0/192.168.1.1");
    const QJsonObject newDefault = routeRow("0.0.0.0", 0, "192.168.1.1", 2);
    QTest::newRow("network changed") << record << QJsonArray { newDefault } << false << newRecord;
    QTest::newRow("network changed, kill switch left over")
        << record << QJsonArray { newDefault, kKillLow, kKillHigh } << true << newRecord;
    // A second default route beside the recorded one neither moves the record nor offers a
    // restore.
    QTest::newRow("second gateway beside the recorded one")
        << record << QJsonArray { kDefaultV4, routeRow("0.0.0.0", 0, "192.168.9.1", 3) } << false
        << record;
    // A tunnel's own half of the address space is not the physical default route.
    QTest::newRow("tunnel half through its gateway")
        << record << QJsonArray { kDefaultV4, routeRow("0.0.0.0", 1, "10.8.0.1", 4) } << false
        << record;
}

void TestWinSystemHelper::gatewayRecord()
{
    QFETCH(QString, stored);
    QFETCH(QJsonArray, routes);
    QFETCH(bool, restoreAvailable);
    QFETCH(QString, storedAfter);
    Settings::instance()->setValue("gateway", stored);
    setRoutes(routes);
    // available starts as the opposite of the expected value, so the check must write it in every
    // row instead of leaving it as it was.
    bool available = !restoreAvailable;
    helper()->checkGatewayConfig(&available);
    QCOMPARE(available, restoreAvailable);
    QCOMPARE(Settings::instance()->value("gateway").toString(), storedAfter);
}

void TestWinSystemHelper::restoreGateway_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QJsonArray>("routes");
    QTest::addColumn<QStringList>("routesAfter");
    QTest::addColumn<QList<QStringList>>("routeCommands");
    QTest::addColumn<QString>("recordAfter");

    const QString record = QStringLiteral("0.0.0.0/0.0.0.0/10.0.0.1");
    // A default route through a different gateway, used by the stale-record row.
    const QJsonObject other = routeRow("0.0.0.0", 0, "192.168.1.1", 3);
    // Both halves go, whichever is left.
    QTest::newRow("record present, kill switch removed")
        << record << QJsonArray { kDefaultV4, kKillLow, kKillHigh } << texts({ kDefaultV4 })
        << QList<QStringList>() << record;
    QTest::newRow("record present, second half left over")
        << record << QJsonArray { kDefaultV4, kKillHigh } << texts({ kDefaultV4 })
        << QList<QStringList>() << record;
    // With no default route, the record is used: route adds the recorded destination, mask and
    // gateway, and the new row appears on interface 2. The lone low half is removed too, without a
    // route command of its own.
    QTest::newRow("record missing, no default route")
        << record << QJsonArray { kKillLow } << QStringList { "0.0.0.0/0>10.0.0.1@2" }
        << QList<QStringList> { { "add", "0.0.0.0", "mask", "0.0.0.0", "10.0.0.1" } } << record;
    // The current default route is kept and the record is rewritten to its gateway, 192.168.1.1.
    QTest::newRow("stale record keeps the current default route and follows it")
        << record << QJsonArray { other, kKillLow, kKillHigh } << texts({ other })
        << QList<QStringList>() << QStringLiteral("0.0.0.0/0.0.0.0/192.168.1.1");
    // Each malformed record leads to no command, leaves the table untouched (low half included)
    // and stays in settings as it was. The cases are: no slashes, no gateway, an option, an
    // unspecified gateway, an extra field, and an octet above 255.
    for (const char *bad :
        { "garbage", "0.0.0.0/0.0.0.0", "0.0.0.0/0.0.0.0/-f", "0.0.0.0/0.0.0.0/0.0.0.0",
            "0.0.0.0/0.0.0.0/10.0.0.1/x", "0.0.0.0/0.0.0.0/999.0.0.1" }) {
        QTest::addRow("malformed %s", bad)
            << QString::fromLatin1(bad) << QJsonArray { kKillLow } << texts({ kKillLow })
            << QList<QStringList>() << QString::fromLatin1(bad);
    }
}

void TestWinSystemHelper::restoreGateway()
{
    QFETCH(QString, stored);
    QFETCH(QJsonArray, routes);
    QFETCH(QStringList, routesAfter);
    QFETCH(QList<QStringList>, routeCommands);
    QFETCH(QString, recordAfter);
    Settings::instance()->setValue("gateway", stored);
    setRoutes(routes);
    helper()->restoreGwFromConfig();
    QCOMPARE(routeTexts(), routesAfter);
    QCOMPARE(commandsOf("route"), routeCommands);
    QCOMPARE(Settings::instance()->value("gateway").toString(), recordAfter);
    // In malformed rows the low half and the record both remain, so a restore would still be on
    // offer; only the other rows check that none is.
    if (!QByteArray(QTest::currentDataTag()).startsWith("malformed")) {
        // Done: nothing left to offer.
        bool available = true;
        helper()->checkGatewayConfig(&available);
        QVERIFY(!available);
    }
}

void TestWinSystemHelper::elevationState_data()
{
    QTest::addColumn<QJsonObject>("token");
    QTest::addColumn<QJsonObject>("version");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("uac");
    QTest::addColumn<int>("elevation");
    QTest::addColumn<QString>("warning");

    const QJsonObject win10 { { "major", 10 }, { "platform", 2 } };
    // Elevation type 2 with admin membership reads as elevated.
    QTest::newRow("elevated administrator")
        << QJsonObject { { "adminMember", true }, { "elevationType", 2 } } << win10 << true << true
        << int(SystemHelper::ElevationInfo_Elevated) << "";
    // Type 3 reads as not elevated and logs the limited type's name; isUserAdmin follows
    // adminMember alone.
    QTest::newRow("filtered token under UAC")
        << QJsonObject { { "adminMember", false }, { "elevationType", 3 } } << win10 << false
        << true << int(SystemHelper::ElevationInfo_NotElevated) << "TokenElevationTypeLimited";
    // Type 1 reads as not elevated as well, with no warning.
    QTest::newRow("standard user")
        << QJsonObject { { "adminMember", false }, { "elevationType", 1 } } << win10 << false
        << true << int(SystemHelper::ElevationInfo_NotElevated) << "";
    // With major version 5, UAC counts as unsupported and elevation as unknown, even for an
    // elevated administrator token.
    QTest::newRow("Windows XP") << QJsonObject { { "adminMember", true }, { "elevationType", 2 } }
                                << QJsonObject { { "major", 5 }, { "platform", 2 } } << true
                                << false << int(SystemHelper::ElevationInfo_Unknown) << "";
    // When the token cannot be opened, elevation is unknown with its own warning, while admin
    // membership and UAC support are still read.
    QTest::newRow("token unreadable")
        << QJsonObject { { "adminMember", true }, { "openFails", true } } << win10 << true << true
        << int(SystemHelper::ElevationInfo_Unknown) << "Cannot open process token";
    // Failing to query the elevation type gives the same result, with a different warning.
    QTest::newRow("elevation type unreadable")
        << QJsonObject { { "adminMember", true }, { "queryFails", true } } << win10 << true << true
        << int(SystemHelper::ElevationInfo_Unknown) << "Cannot get token elevation type";
    // An unreadable version also leaves UAC unsupported.
    QTest::newRow("version unreadable")
        << QJsonObject { { "adminMember", true } } << QJsonObject { { "fail", true } } << true
        << false << int(SystemHelper::ElevationInfo_Unknown) << "Cannot get os version info";
}

void TestWinSystemHelper::elevationState()
{
    QFETCH(QJsonObject, token);
    QFETCH(QJsonObject, version);
    QFETCH(bool, admin);
    QFETCH(bool, uac);
    QFETCH(int, elevation);
    QFETCH(QString, warning);
    setSection("token", token);
    setSection("version", version);
    QCOMPARE(helper()->isUserAdmin(), admin);
    QCOMPARE(helper()->isUACSupported(), uac);
    QCOMPARE(int(helper()->currentProcessElevationInfo()), elevation);
    if (!warning.isEmpty())
        QVERIFY(!capturedWarnings().filter(warning).isEmpty());
    QVERIFY(!helper()->isElevatedRun()); // this test runs without "--elevated"
}

void TestWinSystemHelper::elevatedRestart_data()
{
    QTest::addColumn<int>("elevationType");
    QTest::addColumn<int>("shellResult");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QStringList>("argv");

    // Passing the program's own path as an argument checks that it is passed on like any other
    // argument, not dropped.
    const QString self = QCoreApplication::applicationFilePath();
    // Type 3 asks for consent with the verb "runas", and "--elevated" is appended after the
    // caller's arguments.
    QTest::newRow("not elevated asks for consent")
        << 3 << 0 << QStringList { self, "-D" } << true << "runas"
        << QStringList { self, "-D", "--elevated" };
    // Type 2 starts with an empty verb.
    QTest::newRow("elevated uses the default verb")
        << 2 << 0 << QStringList { "-D" } << true << "" << QStringList { "-D", "--elevated" };
    // Arguments containing spaces, a quote, a trailing backslash, or nothing at all must each
    // arrive as one unchanged argv entry.
    QTest::newRow("an argument stays one argument")
        << 3 << 0 << QStringList { "x --update=C:\\Users\\Public\\pkg", "a\"b", "C:\\dir\\", "" }
        << true << "runas"
        << QStringList { "x --update=C:\\Users\\Public\\pkg", "a\"b", "C:\\dir\\", "",
               "--elevated" };
    // Shell result 1223 reports false and is logged as cancelled, not warned.
    QTest::newRow("consent declined") << 3 << 1223 << QStringList { "-D" } << false << "runas"
                                      << QStringList { "-D", "--elevated" };
    // Any other non-zero result also reports false and is warned as a failure.
    QTest::newRow("shell failure")
        << 3 << 5 << QStringList { "-D" } << false << "runas" << QStringList { "-D", "--elevated" };
}

void TestWinSystemHelper::elevatedRestart()
{
    QFETCH(int, elevationType);
    QFETCH(int, shellResult);
    QFETCH(QStringList, arguments);
    QFETCH(bool, started);
    QFETCH(QString, verb);
    QFETCH(QStringList, argv);
    setSection(
        "token", QJsonObject { { "adminMember", false }, { "elevationType", elevationType } });
    setSection("shell", QJsonObject { { "result", shellResult } });
    const QString program = QCoreApplication::applicationFilePath();
    QCOMPARE(helper()->executeElevated(program, arguments), started);

    // Only the last journal entry is checked, so the shell call must be the helper's final
    // recorded call.
    const QJsonObject call = WinSim::journalEntries().last();
    QCOMPARE(call.value("call").toString(), QStringLiteral("ShellExecuteExW"));
    QCOMPARE(call.value("file").toString(), program);
    QCOMPARE(call.value("verb").toString(), verb);
    // The show value is 5 in every row, whatever the elevation type or result.
    QCOMPARE(call.value("show").toInt(), 5);
    QStringList got;
    for (const QJsonValue &v : call.value("argv").toArray())
        got << v.toString();
    QCOMPARE(got, argv);
    if (shellResult == 1223) {
        QVERIFY(!capturedLog().filter("1223 Elevation cancelled").isEmpty());
        QVERIFY(capturedWarnings().filter("Elevation cancelled").isEmpty());
    } else if (shellResult != 0) {
        QVERIFY(!capturedWarnings().filter("5 Cannot execute").isEmpty());
    }
}

void TestWinSystemHelper::processSearch()
{
    // Real processes: the same executable under one file name in two folders.
    const QString ours = m_dir.path() + QStringLiteral("/app/openvpn-openssl.exe");
    const QString foreign = m_dir.path() + QStringLiteral("/other/openvpn-openssl.exe");
    for (const QString &path : { ours, foreign }) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QFile::copy does not overwrite, so the old file is removed first in case the folder
        // remains from an earlier run.
        QFile::remove(path);
        // Copying /bin/sleep gives both paths the same file name and content, so a match must go
        // by full path.
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
    }
    QProcess process;
    process.start(foreign, { QStringLiteral("30") });
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();

    QVERIFY(helper()->isProcessRunning(nullptr, foreign, 0));
    QVERIFY(!helper()->isProcessRunning(nullptr, ours, 0)); // same name, other folder
    // With the pid given, the process under the other path still matches.
    QVERIFY(helper()->isProcessRunning(nullptr, ours, pid)); // the id is one more way to match
    // The upper-cased path still matches, so the path comparison ignores letter case.
    QVERIFY(helper()->isProcessRunning(nullptr, QString(foreign).toUpper(), 0));

    // A process of that name whose path cannot be read is not taken for ours.
    setSection("process", QJsonObject { { "denyOpen", QJsonArray { "openvpn-openssl.exe" } } });
    QVERIFY(!helper()->isProcessRunning(nullptr, foreign, 0));
    QVERIFY(!capturedWarnings().filter("OpenProcess failed").isEmpty());
    // Refusing the module read has the same effect as refusing the open.
    setSection("process", QJsonObject { { "denyModule", QJsonArray { "openvpn-openssl.exe" } } });
    QVERIFY(!helper()->isProcessRunning(nullptr, foreign, 0));
    setSection("process", QJsonObject());

    process.kill();
    process.waitForFinished();
    // The static wait must find the process gone once it has been killed.
    QVERIFY(SystemHelper::waitForProcessStopped(nullptr, foreign, 0, 10));
    QVERIFY(!helper()->isProcessRunning(nullptr, foreign, 0));
}

void TestWinSystemHelper::installFlag_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("installed");
    QString appDir = QCoreApplication::applicationDirPath();
    // The location is written with backslashes, the way the registry value holds it.
    appDir.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // A trailing backslash still counts as a match.
    QTest::newRow("with trailing backslash") << appDir + QLatin1Char('\\') << true;
    // Letter case is not ignored: an upper-cased location does not match, unlike the process path
    // above.
    QTest::newRow("other letter case") << appDir.toUpper() << false;
    QTest::newRow("other folder") << QStringLiteral("C:\\Program Files\\Other") << false;
}

void TestWinSystemHelper::installFlag()
{
    QFETCH(QString, location);
    QFETCH(bool, installed);
    // The entry carrying InstallLocation sits under {B2}; {A1} has only a display name and must be
    // passed over.
    const QJsonObject entry { { "values", QJsonObject { { "InstallLocation", location } } } };
    const QJsonObject uninstall { { "keys",
        QJsonObject {
            { "{A1}", QJsonObject { { "values", QJsonObject { { "DisplayName", "x" } } } } },
            { "{B2}", entry } } } };
    QJsonObject node { { "keys", QJsonObject { { "Uninstall", uninstall } } } };
    // Wraps the Uninstall key from the inside out, giving
    // HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall.
    for (const char *name : { "CurrentVersion", "Windows", "Microsoft", "SOFTWARE" })
        node = QJsonObject { { "keys", QJsonObject { { name, node } } } };
    setSection("registry", QJsonObject { { "HKLM", node } });
    QCOMPARE(helper()->isAppInstalled(), installed);
}

void TestWinSystemHelper::openUrlOnlyWeb_data()
{
    QTest::addColumn<QString>("url");
    // Each of these, whether a non-web scheme, a share path or an unparsable URL, makes openUrl
    // return false.
    QTest::newRow("file") << "file:///etc/passwd";
    QTest::newRow("script") << "javascript:alert(1)";
    QTest::newRow("share") << "\\\\server\\share\\run.exe";
    QTest::newRow("custom scheme") << "ms-settings:network";
    QTest::newRow("invalid") << "http://[bad";
}

void TestWinSystemHelper::openUrlOnlyWeb()
{
    QFETCH(QString, url);
    QVERIFY(!helper()->openUrl(url));
}

void TestWinSystemHelper::routeDumpAndChangeLog()
{
    // Every row of the table seeded by init() is logged: IPv4 rows with protocol and metric, IPv6
    // rows with metric only.
    helper()->dumpRouteTable();
    QVERIFY(capturedLog().contains(QStringLiteral("interface idx <2> ip <0.0.0.0> mask <0.0.0.0> "
                                                  "next hop <10.0.0.1> protocol 3 metric<25>")));
    QVERIFY(capturedLog().contains(
        QStringLiteral("interface idx <2> ip <::> mask <::> next hop <fe80::1> metric <256>")));
    // A change made by another process is reported on the notification thread.
    helper()->setSaveDefaultRouteOnChange(true);
    // Adding the two halves changes the table, and the notifications for these changes are what
    // the rest of the slot waits for.
    QVERIFY(helper()->removeDefaultRoute("198.51.100.7"));
    // Each callback writes its announcement, then the row: the row is waited for.
    QTRY_VERIFY(capturedLog().contains(QStringLiteral(
        "interface idx <1> ip <128.0.0.0> mask <128.0.0.0> next hop <0.0.0.0> protocol 3 "
        "metric<150>")));
    // At least two notifications arrive for the two halves added.
    QVERIFY(capturedLog().count(QStringLiteral("callback, route changed")) >= 2);
}

QTEST_GUILESS_MAIN(TestWinSystemHelper)
#include "tst_winsystemhelper.moc"
