#include "localservice.h"

#include <QDeadlineTimer>

LocalService::~LocalService()
{
    stop();
}

bool LocalService::start(QString *error)
{
    m_values.clear();
    m_unavailable.clear();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(
        QStringLiteral("bash"), { QStringLiteral(ZAVIX_LOCAL_SERVICE), QStringLiteral("--hold") });
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("local service did not start: ") + m_process.errorString();
        return false;
    }
    QMap<QString, QString> values;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("UNAVAILABLE"))) {
                m_unavailable = line.mid(12);
                return true;
            }
            if (line == QLatin1String("READY")) {
                m_values = values;
                return true;
            }
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    *error = QStringLiteral("local service gave no READY line");
    kill();
    return false;
}

void LocalService::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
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
