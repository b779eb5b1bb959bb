/*
 * Runs the Python HTTPS fixture as a child process and talks to it only through two files in the
 * given directory: a scenario file that setRoutes rewrites whole, and a JSON-lines access log that
 * accessLog reads back. start resets both files before launching, then waits for a READY line on
 * standard output and takes the chosen ports from its key=value pairs. The static helpers build
 * the reply objects that routes map to. stop closes the child's standard input and waits, then
 * kills it if it has not ended within three seconds.
 */
#include "fixtureserver.h"

#include "testcertificates.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

FixtureServer::~FixtureServer()
{
    // Ends the child with the object, so the fixture process does not outlive the test that
    // started it.
    stop();
}

bool FixtureServer::start(const QString &dir, const TestCertificates &certs,
    const QString &bindAddress, Ports wanted, QString *error)
{
    // m_dir must be set first, because setRoutes and clearLog build their paths from it; the
    // server then starts with no routes (every request gets the 404 default) and an empty log.
    m_dir = dir;
    setRoutes(QJsonObject());
    clearLog();
    const QString script = QStringLiteral(ZAVIX_HTTPS_FIXTURE);
    // Uses the system interpreter when it exists, otherwise leaves the lookup to PATH.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
        ? QStringLiteral("/usr/bin/python3")
        : QStringLiteral("python3");
    // The child's standard error goes straight to the test's, while standard output stays readable
    // for the READY line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python,
        { script, QStringLiteral("--bind"), bindAddress, QStringLiteral("--https-port"),
            QString::number(wanted.https), QStringLiteral("--http-port"),
            QString::number(wanted.http), QStringLiteral("--untrusted-port"),
            QString::number(wanted.untrusted), QStringLiteral("--cert"), certs.serverCertificate(),
            QStringLiteral("--key"), certs.serverKey(), QStringLiteral("--untrusted-cert"),
            certs.untrustedCertificate(), QStringLiteral("--untrusted-key"), certs.untrustedKey(),
            QStringLiteral("--scenario"), m_dir + QStringLiteral("/scenario.json"),
            QStringLiteral("--log"), m_dir + QStringLiteral("/access.jsonl"),
            QStringLiteral("--lifetime"), QStringLiteral("900") });
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("fixture server did not start: ") + m_process.errorString();
        return false;
    }
    // Data may arrive in pieces, so only a whole line is taken; 15 seconds without any data fails
    // and stops the child.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(15000)) {
            *error = QStringLiteral("fixture server gave no READY line");
            stop();
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    // Any other first line, such as an error the script printed, becomes the error text.
    if (!line.startsWith("READY")) {
        *error = QStringLiteral("fixture server: ") + QString::fromUtf8(line);
        stop();
        return false;
    }
    // For "READY https=443 http=80 untrusted=8443", the word "READY" has no '=' and is skipped,
    // and each pair sets one port; a listener missing from the line keeps its earlier value (-1 by
    // default).
    for (const QByteArray &part : line.split(' ')) {
        const QList<QByteArray> kv = part.split('=');
        if (kv.size() != 2)
            continue;
        const int port = kv[1].toInt();
        if (kv[0] == "https")
            m_ports.https = port;
        else if (kv[0] == "http")
            m_ports.http = port;
        else if (kv[0] == "untrusted")
            m_ports.untrusted = port;
    }
    return true;
}

void FixtureServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

void FixtureServer::setRoutes(const QJsonObject &routes, const QJsonObject &fallback)
{
    // An empty fallback means any unrouted request gets status(404).
    QJsonObject scenario { { QStringLiteral("routes"), routes },
        { QStringLiteral("default"), fallback.isEmpty() ? status(404) : fallback } };
    // Written whole and renamed into place, so the server never reads half a file.
    QSaveFile file(m_dir + QStringLiteral("/scenario.json"));
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(scenario).toJson(QJsonDocument::Compact));
    file.commit();
}

QList<QJsonObject> FixtureServer::accessLog() const
{
    QList<QJsonObject> entries;
    QFile file(m_dir + QStringLiteral("/access.jsonl"));
    // With no log file yet, the result is an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // Blank lines are skipped; a line that is not a JSON object gives an empty object.
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    }
    return entries;
}

int FixtureServer::requestCount(const QString &hostAndPath) const
{
    int n = 0;
    // Re-reads the whole log on each call and matches host followed by path, so host "a.test" with
    // path "/x" counts for "a.test/x".
    for (const QJsonObject &e : accessLog()) {
        if (e.value(QStringLiteral("host")).toString() + e.value(QStringLiteral("path")).toString()
            == hostAndPath)
            ++n;
    }
    return n;
}

void FixtureServer::clearLog()
{
    QFile file(m_dir + QStringLiteral("/access.jsonl"));
    // Truncate creates or empties the file; nothing is written to it.
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

QJsonObject FixtureServer::ok(const QByteArray &body)
{
    return { { QStringLiteral("status"), 200 },
        { QStringLiteral("body"), QString::fromUtf8(body) } };
}

QJsonObject FixtureServer::status(int code)
{
    // The reply carries an empty body.
    return { { QStringLiteral("status"), code }, { QStringLiteral("body"), QString() } };
}

QJsonObject FixtureServer::delayed(double seconds, const QByteArray &body)
{
    // The same reply as ok(), plus a "delay" in seconds.
    QJsonObject reply = ok(body);
    reply.insert(QStringLiteral("delay"), seconds);
    return reply;
}
