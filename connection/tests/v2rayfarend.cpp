#include "v2rayfarend.h"

#include "tunnelfixture.h"

#include <QFile>
#include <QTcpSocket>
#include <QtTest>

const QString V2RayFarEnd::userId = QStringLiteral("3b2d7a51-0c5e-4f7e-9a43-6f8e2b1d9c07");
const QString V2RayFarEnd::path = QStringLiteral("/zavix-ws");

V2RayFarEnd::~V2RayFarEnd()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool V2RayFarEnd::start(const QString &dir)
{
    const QString crt = dir + QStringLiteral("/farend.crt");
    const QString key = dir + QStringLiteral("/farend.key");
    if (QProcess::execute(QStringLiteral("openssl"),
            { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=localhost" })
        != 0)
        return false;
    listenPort = TunnelFixture::freeLoopbackPort();
    const QString config = QStringLiteral(R"({
  "inbounds": [{
    "listen": "127.0.0.1", "port": %1, "protocol": "vmess",
    "settings": { "clients": [{ "id": "%2", "alterId": 0 }] },
    "streamSettings": {
      "network": "ws", "security": "tls", "wsSettings": { "path": "%3" },
      "tlsSettings": { "certificates": [{ "certificateFile": "%4", "keyFile": "%5" }] }
    }
  }],
  "outbounds": [{ "protocol": "freedom" }]
})")
                               .arg(listenPort)
                               .arg(userId, path, crt, key);
    QFile file(dir + QStringLiteral("/farend.json"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(config.toUtf8());
    file.close();
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("v2ray"), { QStringLiteral("-config"), file.fileName() });
    if (!process.waitForStarted())
        return false;
    return QTest::qWaitFor(
        [this] {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), listenPort);
            return probe.waitForConnected(100);
        },
        10000);
}
