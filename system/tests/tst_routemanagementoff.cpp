// Route management not available (the IP Helper lacks the route-change
// functions): no route command runs, the kill switch is not reported on.
#include "core/settings.h"
#include "system/systemhelper.h"
#include "systemtestsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace SystemTest;

// With route management unavailable, each route call must either fail or do nothing, and no
// "route" command may run; one slot checks all of this on one helper.
class TestRouteManagementOff : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void nothingIsChanged();

private:
    QTemporaryDir m_dir;
};

void TestRouteManagementOff::initTestCase()
{
    QFile::remove(Settings::fileName());
    installLogCapture();
    // The two network namespace links must differ, so the test runs in a namespace of its own.
    QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"))
        != QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net")));
}

void TestRouteManagementOff::nothingIsChanged()
{
    QJsonObject state = WinSim::defaultState();
    // The table holds a default route and the low kill-switch half, so a helper that acted would
    // find something to change.
    state.insert("routes",
        QJsonArray {
            routeRow("0.0.0.0", 0, "10.0.0.1", 2), routeRow("0.0.0.0", 1, "0.0.0.0", 1, 150) });
    useFreshState(m_dir.path(), state);
    SystemHelper *helper = SystemHelper::instance();
    QVERIFY(!helper->isRouteManagementAvailable());
    QVERIFY(!helper->removeDefaultRoute("198.51.100.7")); // nothing put in place
    QVERIFY(helper->restoreDefaultRoute(false)); // nothing to lift
    // False although the low half is in the table: without route management nothing is reported
    // on.
    QVERIFY(!helper->isDefaultRouteRemoved(false));
    QVERIFY(!helper->staticRouteAdd("198.51.100.7"));
    QVERIFY(!helper->staticRouteDelete("198.51.100.7"));
    QVERIFY(
        !capturedWarnings().filter("staticRouteAdd: route management is not enabled").isEmpty());
    QCOMPARE(helper->defaultRouteDescription(), QString());
    helper->restoreGwFromConfig();
    QVERIFY(commandsOf("route").isEmpty());
    clearCapturedLog();
    helper->finalize();
    // finalize() logs only its own line, so it has nothing to undo.
    QCOMPARE(capturedLog(), QStringList { "virtual void WinSystemHelper::finalize()" });
    SystemHelper::release();
}

QTEST_GUILESS_MAIN(TestRouteManagementOff)
#include "tst_routemanagementoff.moc"
