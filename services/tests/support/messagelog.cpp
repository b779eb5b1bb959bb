#include "messagelog.h"

#include <QMutex>

namespace {
QMutex mutex;
QStringList collected;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex);
        collected << message;
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

MessageLog::MessageLog()
{
    QMutexLocker lock(&mutex);
    collected.clear();
    previous = qInstallMessageHandler(collect);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previous);
}

QStringList MessageLog::messages() const
{
    QMutexLocker lock(&mutex);
    return collected;
}

bool MessageLog::contains(const QString &text) const
{
    return count(text) > 0;
}

int MessageLog::count(const QString &text) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    for (const QString &m : qAsConst(collected))
        n += m.contains(text) ? 1 : 0;
    return n;
}
