#include "messagelog.h"

#include <mutex>

namespace {
// A standard mutex, so that ThreadSanitizer sees it.
std::mutex mutex;
QStringList collected;
QtMessageHandler previous = nullptr;

// Installed before qInstallMessageHandler returns the handler to pass on to: a thread that logs
// in between waits for it under the lock.
void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler next;
    {
        std::lock_guard<std::mutex> lock(mutex);
        collected << message;
        next = previous;
    }
    if (next)
        next(type, context, message);
}
} // namespace

MessageLog::MessageLog()
{
    std::lock_guard<std::mutex> lock(mutex);
    collected.clear();
    previous = qInstallMessageHandler(collect);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previous);
}

QStringList MessageLog::messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return collected;
}

bool MessageLog::contains(const QString &text) const
{
    return count(text) > 0;
}

int MessageLog::count(const QString &text) const
{
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const QString &m : qAsConst(collected))
        n += m.contains(text) ? 1 : 0;
    return n;
}
