#include "core/alog.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextCodec>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <cstdio>

namespace {

// The log file's mutex (appends, emptying, snapshot). Not recursive: nothing may
// be logged while it is held.
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

// Guards the small shared texts (path, indent) that tracers and setters change
// while other threads read them.
QMutex &stateMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &logPath()
{
    static QString path;
    return path;
}

QString &indentText()
{
    static QString indent;
    return indent;
}

std::atomic<bool> g_enabled { false };
std::atomic<bool> g_infoEnabled { false };
// Set while one message is written; a message arriving meanwhile (from another
// thread, or raised by the writing itself) is dropped rather than queued.
std::atomic<bool> g_busy { false };
// Set on the thread that holds the log mutex, so that a message raised there is
// dropped instead of deadlocking on the non-recursive mutex.
thread_local bool t_holdsLogMutex = false;

const QString kIndentStep = QStringLiteral(".   ");

QString currentIndent()
{
    QMutexLocker lock(&stateMutex());
    return indentText();
}

QString timeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("[hh:mm:ss] "));
}

// The writer and Clear keep their own copy of the path, taken on first use.
QString cachedPath(QString &slot, bool &taken)
{
    QMutexLocker lock(&stateMutex());
    if (!taken) {
        slot = logPath();
        taken = true;
    }
    return slot;
}

class LogMutexHold
{
public:
    LogMutexHold()
    {
        logMutex().lock();
        t_holdsLogMutex = true;
    }
    ~LogMutexHold()
    {
        t_holdsLogMutex = false;
        logMutex().unlock();
    }
};

} // namespace

void ALog::start()
{
    qInstallMessageHandler(&ALog::messageHandler);
}

void ALog::startLogging()
{
    g_enabled = true;
}

void ALog::stopLogging()
{
    qDebug().noquote() << Q_FUNC_INFO;
    g_enabled = false;
}

void ALog::setLogFile(const QString &path)
{
    QMutexLocker lock(&stateMutex());
    logPath() = path;
}

QString ALog::logFile()
{
    QMutexLocker lock(&stateMutex());
    return logPath();
}

void ALog::setInfoEnabled(bool enabled)
{
    g_infoEnabled = enabled;
}

void ALog::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (!g_enabled || t_holdsLogMutex)
        return;
    if (g_busy.exchange(true))
        return;

    QString label;
    switch (type) {
    case QtDebugMsg:
        label = QStringLiteral("[D]");
        break;
    case QtWarningMsg:
        label = QStringLiteral("[W]");
        break;
    case QtCriticalMsg:
        label = QStringLiteral("[C]");
        break;
    case QtFatalMsg:
        label = QStringLiteral("[F]");
        break;
    case QtInfoMsg:
        if (!g_infoEnabled) {
            g_busy = false;
            return;
        }
        label = QStringLiteral("[I]");
        break;
    }

    const QString indent = currentIndent();
    writeToFile(label + indent + QLatin1Char(' ') + message);

    const QString console = timeStamp() + QLatin1Char(' ') + label + QLatin1Char(' ') + indent
        + QLatin1Char(' ') + message + QLatin1Char('\n');
    const QByteArray bytes = console.toLatin1();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);

    g_busy = false;
}

void ALog::writeToFile(const QString &line)
{
    if (!g_enabled)
        return;
    static QString writerPath;
    static bool writerPathTaken = false;
    const QString path = cachedPath(writerPath, writerPathTaken);

    LogMutexHold hold;
    QFile file(path);
    // Binary mode with an explicit CR LF: the line ends must be the same on
    // every platform, and text mode translates nothing outside Windows.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.seek(file.size());
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForLocale());
    stream << timeStamp() << line << QLatin1String("\r\n");
    stream.flush();
    file.close();
}

void ALog::backupLogFile()
{
    const QString path = logFile();
    bool failed = false;
    {
        LogMutexHold hold;
        if (QFile::exists(path)) {
            const QString target = path
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmms"))
                + QStringLiteral(".txt");
            failed = !QFile::copy(path, target);
        }
    }
    // Logged only now: the handler takes the same mutex.
    if (failed)
        qWarning().noquote() << "Can't copy logFile";
}

void ALog::Clear()
{
    qDebug().noquote() << Q_FUNC_INFO;
    static QString clearPath;
    static bool clearPathTaken = false;
    const QString path = cachedPath(clearPath, clearPathTaken);

    LogMutexHold hold;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.resize(0);
    file.close();
}

ALog::Tracer::Tracer(const QString &name, bool banner, bool quiet)
    : name(name)
    , banner(banner)
    , quiet(quiet)
{
    {
        QMutexLocker lock(&stateMutex());
        indentText() += kIndentStep;
    }
    if (banner && !quiet)
        qDebug().noquote() << "================== " + name;
}

ALog::Tracer::~Tracer()
{
    QMutexLocker lock(&stateMutex());
    QString &indent = indentText();
    if (indent.size() > 3)
        indent.chop(kIndentStep.size());
}

void waitMs(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}
