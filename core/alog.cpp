#include "core/alog.h"

#include "core/fileutils.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// The log file's mutex (appends, emptying, snapshot). Not recursive: nothing may
// be logged while it is held. Standard mutexes rather than QMutex so that the
// thread sanitizer sees them.
std::mutex &logMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Guards the log file path, which the setter changes while other threads read it.
std::mutex &stateMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &logPath()
{
    static QString path;
    return path;
}

// Open tracers; each adds one indent step to every line. Kept as a count so
// that no text is shared between the threads that log.
std::atomic<int> g_indentSteps { 0 };

std::atomic<bool> g_enabled { false };
std::atomic<bool> g_infoEnabled { false };
std::atomic<bool> g_handlerInstalled { false };
// Set while this thread writes one message: a message raised by the writing
// itself is dropped instead of recursing. Messages of other threads wait for the
// log mutex instead: a line lost because two threads logged at once would leave
// holes in exactly the logs that matter (start-up, connect).
thread_local bool t_busy = false;
// Set on the thread that holds the log mutex, so that a message raised there is
// dropped instead of deadlocking on the non-recursive mutex.
thread_local bool t_holdsLogMutex = false;

const QString kIndentStep = QStringLiteral(".   ");

QString currentIndent()
{
    return kIndentStep.repeated(qMax(0, g_indentSteps.load()));
}

QString timeStamp()
{
    return QTime::currentTime().toString(QStringLiteral("[hh:mm:ss] "));
}

// The writer and Clear keep their own copy of the path, taken on first use.
QString cachedPath(QString &slot, bool &taken)
{
    std::lock_guard<std::mutex> lock(stateMutex());
    if (!taken) {
        slot = logPath();
        taken = true;
    }
    return slot;
}

// Every line feed of a multi-line message (command output, for example) ends
// its line as CR LF too, as the file's own line ends do. A line feed that
// already follows a CR is left as it is.
QString withCrLf(const QString &text)
{
    if (!text.contains(QLatin1Char('\n')))
        return text;
    QString result;
    result.reserve(text.size() + 16);
    QChar previous;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') && previous != QLatin1Char('\r'))
            result += QLatin1Char('\r');
        result += c;
        previous = c;
    }
    return result;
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
    g_handlerInstalled = true;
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
    std::lock_guard<std::mutex> lock(stateMutex());
    logPath() = path;
}

QString ALog::logFile()
{
    std::lock_guard<std::mutex> lock(stateMutex());
    return logPath();
}

void ALog::setInfoEnabled(bool enabled)
{
    g_infoEnabled = enabled;
}

bool ALog::dropsInfo()
{
    return g_handlerInstalled && !g_infoEnabled;
}

void ALog::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (!g_enabled || t_holdsLogMutex)
        return;
    if (t_busy)
        return;
    t_busy = true;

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
            t_busy = false;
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

    t_busy = false;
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
    stream << timeStamp() << withCrLf(line) << QLatin1String("\r\n");
    stream.flush();
    file.close();
}

void ALog::backupLogFile()
{
    const QString path = logFile();
    bool failed = false;
    QString error;
    {
        LogMutexHold hold;
        if (QFile::exists(path)) {
            const QString target = path
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmms"))
                + QStringLiteral(".txt");
            failed = !copyToNewFile(path, target, &error);
        }
    }
    // Logged only now: the handler takes the same mutex.
    if (failed)
        qWarning().noquote() << "Can't copy logFile" << QStringLiteral("(%1)").arg(error);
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
{
    ++g_indentSteps;
    if (banner && !quiet)
        qDebug().noquote() << "================== " + name;
}

ALog::Tracer::~Tracer()
{
    int steps = g_indentSteps.load();
    while (steps > 0 && !g_indentSteps.compare_exchange_weak(steps, steps - 1)) { }
}

QString oneLineForLog(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\n':
            result += QLatin1String("\\n");
            continue;
        case '\r':
            result += QLatin1String("\\r");
            continue;
        case '\t':
            result += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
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
