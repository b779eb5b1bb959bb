#include "app/startuplog.h"

#include "core/alog.h"

#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdio>
#include <mutex>

namespace {

QtMessageHandler g_previous = nullptr;
std::mutex g_linesMutex;
QStringList g_lines;

// The line as the log's handler writes it into the file, without its time. Info
// lines are left out: the log lets them in only once the view model switched
// them on, which is after the start-up has settled who runs.
QString fileLine(QtMsgType type, const QString &message)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("[D] ") + message;
    case QtWarningMsg:
        return QStringLiteral("[W] ") + message;
    case QtCriticalMsg:
        return QStringLiteral("[C] ") + message;
    case QtFatalMsg:
        return QStringLiteral("[F] ") + message;
    case QtInfoMsg:
        break;
    }
    return QString();
}

// Until this copy holds the lock the log file may be a running copy's: nothing is written
// to it. With the log's handler installed its console line is written to standard error as
// that handler writes it; otherwise Qt's own handler has the message.
void keepingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString line = fileLine(type, message);
    if (!line.isEmpty()) {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        g_lines << line;
    }
    if (g_previous != &ALog::messageHandler) {
        if (g_previous)
            g_previous(type, context, message);
        return;
    }
    if (line.isEmpty())
        return;
    const QString label = line.left(line.indexOf(QLatin1Char(' ')));
    const QByteArray bytes = (QTime::currentTime().toString(QStringLiteral("[hh:mm:ss] "))
        + QLatin1Char(' ') + label + QStringLiteral("  ") + message + QLatin1Char('\n'))
                                 .toLatin1();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void StartupLog::hold()
{
    // Again once the log's handler has taken the place of this one: kept on, in front of it.
    const QtMessageHandler previous = qInstallMessageHandler(&keepingHandler);
    if (previous != &keepingHandler)
        g_previous = previous;
}

void StartupLog::emptyForThisCopy(bool writeKept)
{
    // Qt's default handler is what a null previous handler stands for.
    qInstallMessageHandler(g_previous);
    QStringList kept;
    {
        std::lock_guard<std::mutex> lock(g_linesMutex);
        kept.swap(g_lines);
    }
    ALog::Clear();
    if (!writeKept)
        return;
    for (const QString &line : qAsConst(kept))
        ALog::writeToFile(line);
}
