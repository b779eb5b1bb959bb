// The view model's wait for its connection worker: bounded, and a clear answer for a worker
// that ends or hangs without creating its connection.

#include "app/model.h"

#include "connection/tests/fakeviewmodel.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A worker that ends at once, as one whose start-up failed.
class EndingWorker : public ConnectionThread
{
public:
    using ConnectionThread::ConnectionThread;

protected:
    void run() override { }
};

// A worker stuck before it creates its connection, until it is asked to stop.
class StuckWorker : public ConnectionThread
{
public:
    using ConnectionThread::ConnectionThread;

protected:
    void run() override
    {
        while (!isInterruptionRequested())
            msleep(10);
    }
};

} // namespace

class TestModelStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void workerCreatesItsConnection();
    void workerEndsWithoutConnection();
    void workerHangsBeforeItsConnection();

private:
    QTemporaryDir stateDir;
    FakeViewModel viewModel;
};

void TestModelStart::cleanupTestCase()
{
    // As the program does at exit: the route watcher stops before the statics go.
    SystemHelper::instance()->finalize();
    SystemHelper::release();
}

void TestModelStart::initTestCase()
{
    QVERIFY(stateDir.isValid());
    WinSim::setStateDir(stateDir.path());
}

void TestModelStart::workerCreatesItsConnection()
{
    ConnectionThread worker(&viewModel);
    worker.start();
    QVERIFY(Model::waitForWorkerConnection(&worker, Model::workerStartTimeoutMs));
    QVERIFY(worker.connection());
}

void TestModelStart::workerEndsWithoutConnection()
{
    EndingWorker worker(&viewModel);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    QVERIFY(!Model::waitForWorkerConnection(&worker, Model::workerStartTimeoutMs));
    // Known as soon as the worker has ended, not after the whole time-out.
    QVERIFY(timer.elapsed() < Model::workerStartTimeoutMs / 2);
}

void TestModelStart::workerHangsBeforeItsConnection()
{
    StuckWorker worker(&viewModel);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    QVERIFY(!Model::waitForWorkerConnection(&worker, 300));
    QVERIFY(timer.elapsed() >= 300);
    QVERIFY(worker.isRunning());
    worker.requestInterruption();
    QVERIFY(worker.wait(5000));
}

QTEST_MAIN(TestModelStart)
#include "tst_modelstart.moc"
