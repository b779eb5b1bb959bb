#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

class TestCertificates;

// The local HTTP(S) peer (https_fixture.py) as a test sees it: started as a child
// process, told what to serve through a scenario file, and read back through its
// access log. Stops with the object.
class FixtureServer
{
public:
    struct Ports
    {
        int https = -1;
        int http = -1;
        int untrusted = -1;
    };

    ~FixtureServer();

    // Ports: 0 picks a free one, -1 leaves that listener out.
    bool start(const QString &dir, const TestCertificates &certs, const QString &bindAddress,
        Ports wanted, QString *error);
    void stop();
    Ports ports() const { return m_ports; }

    // Routes: key "<host><path>" or "<path>"; value as in https_fixture.py.
    void setRoutes(const QJsonObject &routes, const QJsonObject &fallback = QJsonObject());

    // One entry per answered request, in order. An entry is written once the
    // answer has been sent, so it may come a moment after the client has the
    // answer: wait for it (QTRY_COMPARE) rather than read it at once.
    QList<QJsonObject> accessLog() const;
    int requestCount(const QString &hostAndPath) const;
    void clearLog();

    static QJsonObject ok(const QByteArray &body);
    static QJsonObject status(int code);
    static QJsonObject delayed(double seconds, const QByteArray &body);

private:
    QString m_dir;
    QProcess m_process;
    Ports m_ports;
};
