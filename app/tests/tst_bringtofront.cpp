// A second copy's request to the running one reaches the running copy's local server, sends
// nothing and takes the reply block as its answer; it costs nothing when no copy listens, and
// does not wait for a holder that can never answer: one that no longer runs, one that runs
// another program.

#include "app/bringrunningapplicationtofront.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestBringToFront : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reachesTheRunningCopy();
    void endsWhenNoCopyListens();
    void noWaitForACopyThatEnded();
    void noWaitForAHolderThatRunsAnotherProgram();

private:
    // Local sockets of this test only, never those of a copy on this machine.
    QTemporaryDir temp;
};

void TestBringToFront::initTestCase()
{
    QVERIFY(temp.isValid());
    qputenv("TMPDIR", temp.path().toUtf8());
}

void TestBringToFront::reachesTheRunningCopy()
{
    // The running copy is this program (a copy of the same program, of this user).
    QLocalServer server;
    QVERIFY(server.listen(QStringLiteral("zavix.ipcServer")));
    QCOMPARE(server.fullServerName(), temp.filePath("zavix.ipcServer"));
    QByteArray received;
    QObject::connect(&server, &QLocalServer::newConnection, [&server, &received] {
        QLocalSocket *request = server.nextPendingConnection();
        received += request->readAll();
        request->write(QByteArray::fromHex("0014000000100049002700"
                                           "6d00200068006500610072"));
        request->flush();
        request->disconnectFromServer();
    });
    // The answer comes from this thread's event loop, which the request does not run: it is
    // made in another thread.
    InstanceChannel::Knock knock;
    QThread *asking = QThread::create([&knock] { knock = bringRunningApplicationToFront(); });
    asking->start();
    QTRY_VERIFY_WITH_TIMEOUT(asking->isFinished(), 20000);
    delete asking;
    QCOMPARE(int(knock.outcome), int(InstanceChannel::Knock::Outcome::Answered));
    QCOMPARE(knock.address, temp.filePath("zavix.ipcServer"));
    QCOMPARE(knock.peer.pid(), QCoreApplication::applicationPid());
    // The request is the connection alone: nothing is sent.
    QCOMPARE(received, QByteArray());
}

void TestBringToFront::endsWhenNoCopyListens()
{
    QElapsedTimer clock;
    clock.start();
    const InstanceChannel::Knock knock = bringRunningApplicationToFront();
    QCOMPARE(int(knock.outcome), int(InstanceChannel::Knock::Outcome::NoCopy));
    QVERIFY(clock.elapsed() < 1000);
}

void TestBringToFront::noWaitForACopyThatEnded()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForStarted());
    const InstanceProcess holder = InstanceProcess::of(ended.processId());
    QVERIFY(ended.waitForFinished());
    QElapsedTimer clock;
    clock.start();
    const InstanceChannel::Knock knock = bringRunningApplicationToFront(holder);
    QCOMPARE(int(knock.outcome), int(InstanceChannel::Knock::Outcome::NoCopy));
    QVERIFY(clock.elapsed() < 1000);
}

void TestBringToFront::noWaitForAHolderThatRunsAnotherProgram()
{
    // It never listens: a program of this user that holds the lock's count, say.
    QProcess other;
    other.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    QVERIFY(other.waitForStarted());
    const InstanceProcess holder = InstanceProcess::of(other.processId());
    QVERIFY(holder.stillRuns());
    QElapsedTimer clock;
    clock.start();
    const InstanceChannel::Knock knock = bringRunningApplicationToFront(holder);
    QCOMPARE(int(knock.outcome), int(InstanceChannel::Knock::Outcome::NoCopy));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    other.kill();
    other.waitForFinished();
}

QTEST_GUILESS_MAIN(TestBringToFront)
#include "tst_bringtofront.moc"
