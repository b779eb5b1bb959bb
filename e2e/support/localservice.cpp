/*
 * Runs the local service script with --hold as a child process whose error output is forwarded,
 * and keeps the KEY=VALUE values it reports. value, list, siteNamespaces and prepareInClient
 * return nothing useful until start has seen READY. stop closes the script's input so that it
 * tears itself down, while kill ends it without that.
 */
#include "localservice.h"

#include "holdoutput.h"

LocalService::~LocalService()
{
    stop();
}

bool LocalService::start(QString *error)
{
    // Cleared first, so a repeated start keeps nothing from the run before.
    m_values.clear();
    m_unavailable.clear();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(
        QStringLiteral("bash"), { QStringLiteral(ZAVIX_LOCAL_SERVICE), QStringLiteral("--hold") });
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("local service did not start: ") + m_process.errorString();
        return false;
    }
    const HoldOutput out = readHoldOutput(m_process, 60000);
    if (out.status == HoldOutput::Unavailable) {
        m_unavailable = out.reason;
        // Still a success, but m_values stays empty, so available() returns false.
        return true;
    }
    if (out.status == HoldOutput::Ready) {
        m_values = out.values;
        return true;
    }
    *error = QStringLiteral("local service gave no READY line");
    // Killed rather than stopped, so the caller does not wait through stop's timeouts for a script
    // that already misbehaved.
    kill();
    return false;
}

void LocalService::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        // Closing input asks the script to end. After 30 s without an end it gets SIGTERM and 10 s
        // more.
        if (!m_process.waitForFinished(30000)) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
    }
}

void LocalService::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QStringList LocalService::list(const QString &key) const
{
    return value(key).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void LocalService::prepareInClient(
    QProcess &process, const QString &program, const QStringList &args) const
{
    process.setProgram(value(QStringLiteral("ZAVIX_SERVICE_RUN")));
    process.setArguments(QStringList { program } + args);
}

QStringList LocalService::siteNamespaces() const
{
    // The sites' namespaces are the client's name with "s<n>" for its "c".
    const QStringList names = list(QStringLiteral("ZAVIX_SERVICE_NAMESPACES"));
    const QString client = names.value(0);
    QStringList sites;
    for (const QString &name : names) {
        // The prefix is the first name without its last letter, plus 's': a first name "netc"
        // selects names starting with "nets". An empty list gives no sites.
        if (!client.isEmpty() && name.startsWith(client.chopped(1) + QLatin1Char('s')))
            sites << name;
    }
    return sites;
}
