// V2RayProcess with the real V2Ray: a "proxy.json" from the writer, the
// client V2Ray of the program folder, a second V2Ray as the far end, and a
// small HTTP server, all on the loopback of the fixture's own namespace (the
// client listens on the fixed port 10801).
#include "connection/configfilewriter.h"
#include "connection/v2rayprocess.h"
#include "system/systemhelper.h"
#include "tunnelfixture.h"
#include "v2rayfarend.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class tst_V2RayProcess : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    V2RayFarEnd farEnd;
    QTcpServer web;

    bool writeProxyFile()
    {
        ConfigFileWriter writer(work.path());
        ProxyLocation::Ptr loc(new ProxyLocation("7", "Test proxy", "127.0.0.1",
            QString::number(farEnd.port()), V2RayFarEnd::userId, "0", V2RayFarEnd::path));
        return writer.configureV2ProxyConfFile(loc);
    }

    // One HTTP request through the local SOCKS listener of the client V2Ray.
    QByteArray fetchThroughProxy()
    {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", 10801));
        socket.connectToHost("127.0.0.1", web.serverPort());
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("GET / HTTP/1.0\r\n\r\n");
        QByteArray reply;
        const bool ended = QTest::qWaitFor(
            [&] {
                reply += socket.readAll();
                return reply.contains("hello") || socket.state() != QAbstractSocket::ConnectedState;
            },
            5000);
        return ended ? reply + socket.readAll() : reply;
    }

private slots:
    void initTestCase()
    {
        if (!TunnelFixture::available())
            QSKIP("needs root (own network namespace for the fixed port 10801)");
        if (QStandardPaths::findExecutable("v2ray").isEmpty())
            QSKIP("v2ray not installed");
        QVERIFY(work.isValid());
        QVERIFY(farEnd.start(work.path()));
        QVERIFY(web.listen(QHostAddress::LocalHost, 0));
        connect(&web, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = web.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write("HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\nhello through v2ray");
                s->disconnectFromHost();
            });
        });
    }

    void stopWithoutStartDoesNothing()
    {
        V2RayProcess v2ray;
        QVERIFY(v2ray.stopV2RayProcess());
        QCOMPARE(v2ray.pid(), 0);
    }

    void carriesTrafficToTheFarEnd()
    {
        QVERIFY(writeProxyFile());
        V2RayProcess v2ray;
        QVERIFY(v2ray.start(work.path()));
        QVERIFY(v2ray.pid() > 0);
        QByteArray reply;
        QVERIFY(QTest::qWaitFor(
            [&] {
                reply = fetchThroughProxy();
                return reply.contains("hello through v2ray");
            },
            10000));
        QVERIFY(v2ray.stopV2RayProcess());
        QCOMPARE(v2ray.pid(), 0);
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", 10801);
        QVERIFY(!probe.waitForConnected(500));
    }

    void programThatEndsByItselfIsForgotten()
    {
        QVERIFY(writeProxyFile());
        V2RayProcess v2ray;
        QVERIFY(v2ray.start(work.path()));
        ::kill(pid_t(v2ray.pid()), SIGKILL);
        QTRY_COMPARE(v2ray.pid(), 0);
        QVERIFY(v2ray.stopV2RayProcess());
    }

    void missingConfigurationFailsToRun()
    {
        QTemporaryDir empty;
        V2RayProcess v2ray;
        // V2Ray exits at once without its file; the start reports what it saw.
        v2ray.start(empty.path());
        QTRY_COMPARE(v2ray.pid(), 0);
        QVERIFY(v2ray.stopV2RayProcess());
    }
};

ZAVIX_TUNNEL_TEST_MAIN(tst_V2RayProcess)
#include "tst_v2rayprocess.moc"
