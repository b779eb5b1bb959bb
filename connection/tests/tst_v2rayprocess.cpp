// V2RayProcess with the real V2Ray: a "proxy.json" from the writer, the
// client V2Ray of the program folder, a second V2Ray as the far end, and a
// small HTTP server, all on the loopback of the fixture's own namespace (the
// client listens on the fixed port 10801).
#include "connection/configfilewriter.h"
#include "connection/v2rayprocess.h"
#include "core/settings.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "tunnelfixture.h"
#include "v2rayfarend.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QString pidKey = QStringLiteral("v2rayrun_pid");
const QString startTimeKey = QStringLiteral("v2rayrun_starttime");

// Gone, or a zombie that holds no socket any more.
bool hasEnded(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = status.readAll();
    return text.contains("State:\tZ") || text.contains("State:\tX");
}

bool listening()
{
    QTcpSocket probe;
    probe.connectToHost("127.0.0.1", 10801);
    return probe.waitForConnected(500);
}

} // namespace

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
        WinSim::setStateDir(work.filePath(QStringLiteral("winsim")));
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

    // A V2Ray that a client run started and left running (the client crashed) is taken over
    // with that run's tunnel or ended, also when it is in the way of a new start; no other
    // V2Ray is touched: not another party's, nor one that was given the recorded id later.
    void programOfAnEarlierRun_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("ended");
        QTest::newRow("recorded: ended") << "ours"
                                         << "end" << true;
        QTest::newRow("recorded: taken over, stopped with the tunnel") << "ours"
                                                                       << "take over" << true;
        QTest::newRow("recorded: in the way of a new start") << "ours"
                                                             << "start" << true;
        QTest::newRow("another party's: not recorded") << "none"
                                                       << "end" << false;
        QTest::newRow("another party's at the recorded id, started later") << "id reused"
                                                                           << "end" << false;
        QTest::newRow("another party's at the recorded id: not taken over") << "id reused"
                                                                            << "take over" << false;
    }

    void programOfAnEarlierRun()
    {
        QFETCH(QString, record);
        QFETCH(QString, action);
        QFETCH(bool, ended);
        QVERIFY(writeProxyFile());
        qint64 leftover = 0;
        QVERIFY(QProcess::startDetached(SystemHelper::instance()->v2RayExecutablePath(),
            { "-c", "proxy.json" }, work.path(), &leftover));
        const auto cleanup = qScopeGuard([leftover] {
            ::kill(pid_t(leftover), SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(hasEnded(leftover), 10000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(listening(), 10000);
        Settings *settings = Settings::instance();
        if (record == QLatin1String("none")) {
            settings->remove(pidKey);
            settings->remove(startTimeKey);
        } else {
            V2RayProcess::rememberProgram(leftover);
            QVERIFY(settings->value(startTimeKey).toULongLong() != 0);
            // As if this id was our V2Ray's once, and the other party was given it later.
            if (record == QLatin1String("id reused"))
                settings->setValue(startTimeKey, settings->value(startTimeKey).toULongLong() - 1);
        }

        V2RayProcess v2ray;
        if (action == QLatin1String("end")) {
            v2ray.endRecordedProgram();
        } else if (action == QLatin1String("take over")) {
            QCOMPARE(v2ray.takeOverRecordedProgram(), ended);
            QVERIFY(v2ray.stopV2RayProcess());
        } else {
            QVERIFY(v2ray.start(work.path()));
            QVERIFY(v2ray.pid() != leftover);
            QVERIFY(hasEnded(leftover));
            // The new one has the port.
            QVERIFY(QTest::qWaitFor(
                [&] { return fetchThroughProxy().contains("hello through v2ray"); }, 10000));
            QCOMPARE(settings->value(pidKey).toLongLong(), v2ray.pid());
            QVERIFY(v2ray.stopV2RayProcess());
        }
        QCOMPARE(hasEnded(leftover), ended);
        QVERIFY(!settings->contains(pidKey));
        QVERIFY(!settings->contains(startTimeKey));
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
