#pragma once

#include <QProcess>
#include <QString>

// The far end of a V2Ray proxy for tests (scripts/fixture/v2ray-farend.sh): a
// real V2Ray on 127.0.0.1 speaking vmess over WebSocket and TLS (a certificate
// made for the run), passing the traffic on to wherever the client asks.
class V2RayFarEnd
{
public:
    static const QString userId;
    static const QString path;

    ~V2RayFarEnd();
    // Starts it with its files in `dir`; false when V2Ray or openssl fail.
    bool start(const QString &dir);
    quint16 port() const { return listenPort; }

private:
    QProcess process;
    quint16 listenPort = 0;
};
