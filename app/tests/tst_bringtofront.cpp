// A second copy's request to the running one reaches the running copy's local
// server, and costs nothing when no copy listens.

#include "app/bringrunningapplicationtofront.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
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
    QLocalServer server;
    QVERIFY(server.listen(QStringLiteral("zavix.ipcServer")));
    QCOMPARE(server.fullServerName(), temp.filePath("zavix.ipcServer"));
    QSignalSpy requests(&server, &QLocalServer::newConnection);
    bringRunningApplicationToFront();
    QVERIFY(requests.wait(5000) || requests.count() == 1);
    QLocalSocket *request = server.nextPendingConnection();
    QVERIFY(request);
    // The request is the connection alone: nothing is sent, and the asking
    // copy is already gone.
    QTRY_COMPARE(request->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(request->bytesAvailable(), 0);
}

void TestBringToFront::endsWhenNoCopyListens()
{
    QElapsedTimer clock;
    clock.start();
    bringRunningApplicationToFront();
    QVERIFY(clock.elapsed() < 1000);
}

QTEST_GUILESS_MAIN(TestBringToFront)
#include "tst_bringtofront.moc"
