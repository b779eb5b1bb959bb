// Exit race: start and finalise the helper many times while the route table
// keeps changing, so that route-change notifications are in flight at every
// moment. After finalize() and release() no notification may reach the
// helper (it would be a deleted object). And the first use from several
// threads at once: one object, owned by the GUI thread (the thread build
// reports an unguarded creation as a race).
#include "core/settings.h"
#include "system/systemhelper.h"
#include "systemtestsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using namespace SystemTest;

class TestExitRace : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void startFinalizeCyclesWhileRoutesChange();
    void firstUseFromManyThreadsMakesOne();

private:
    QTemporaryDir m_dir;
};

void TestExitRace::initTestCase()
{
    QFile::remove(Settings::fileName());
    Settings::instance()->setValue(QStringLiteral("FullLog"), false);
    installLogCapture();
    QVERIFY2(QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"))
            != QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net")),
        "system tests must run under unshare -n");
}

void TestExitRace::startFinalizeCyclesWhileRoutesChange()
{
    useFreshState(m_dir.path(), WinSim::defaultState());
    std::atomic<bool> stop { false };
    std::thread changer([&stop] {
        bool present = false;
        while (!stop) {
            WinSim::updateState([&](QJsonObject &state) {
                QJsonArray routes = state.value("routes").toArray();
                if (present)
                    routes.removeLast();
                else
                    routes.append(routeRow("203.0.113.0", 24, "10.0.0.1", 2));
                state.insert("routes", routes);
                return true;
            });
            present = !present;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const QString callbackLine = QStringLiteral("callback, route changed");
    int callbacksSeen = 0;
    for (int cycle = 0; cycle < 40; ++cycle) {
        SystemHelper *helper = SystemHelper::instance();
        QVERIFY(helper->isRouteManagementAvailable());
        QTest::qWait(cycle % 4 == 0 ? 15 : 2);
        helper->finalize();
        SystemHelper::release();
        const int released = capturedLog().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const QStringList after = capturedLog().mid(released);
        QVERIFY2(!after.contains(callbackLine), "a notification arrived after release()");
        callbacksSeen += capturedLog().count(callbackLine);
        clearCapturedLog();
    }
    stop = true;
    changer.join();
    QVERIFY(callbacksSeen > 0); // notifications really were in flight
}

void TestExitRace::firstUseFromManyThreadsMakesOne()
{
    useFreshState(m_dir.path(), WinSim::defaultState());
    constexpr int threadCount = 4;
    for (int round = 0; round < 20; ++round) {
        SystemHelper::release();
        std::atomic<int> ready { 0 };
        SystemHelper *seen[threadCount] = {};
        std::thread threads[threadCount];
        for (int i = 0; i < threadCount; ++i) {
            threads[i] = std::thread([&ready, &seen, i] {
                // All ask at the same moment.
                ++ready;
                while (ready < threadCount) { }
                seen[i] = SystemHelper::instance();
            });
        }
        for (std::thread &t : threads)
            t.join();
        SystemHelper *helper = SystemHelper::instance();
        for (SystemHelper *s : seen)
            QCOMPARE(s, helper);
        QCOMPARE(helper->thread(), QThread::currentThread());
        helper->finalize();
    }
    SystemHelper::release();
    clearCapturedLog();
}

QTEST_GUILESS_MAIN(TestExitRace)
#include "tst_exitrace.moc"
