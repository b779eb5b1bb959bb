// The message injector (winsimmessages.h).
#include "platform/win/winsimmessages.h"

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QThread>

#include <ctime>

namespace {

// Reads the monotonic clock and converts it to milliseconds, truncated to a DWORD so it wraps like
// a tick count; 2 s and 500000000 ns give 2500.
DWORD millisecondsSinceBoot()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// Hands the message to the native event filters installed on the current thread's event
// dispatcher, under the Windows generic message type. Without a dispatcher it returns a
// default-constructed answer.
WinSim::MessageResult filterInThisThread(MSG message)
{
    WinSim::MessageResult answer;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return answer;
    long result = 0; // Qt 5 passes the window procedure's result as a long
    answer.handled = dispatcher->filterNativeEvent(
        QByteArrayLiteral("windows_generic_MSG"), &message, &result);
    answer.result = static_cast<LRESULT>(result);
    return answer;
}

} // namespace

namespace WinSim {

MessageResult injectMessage(const MSG &message)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return MessageResult();
    MSG copy = message;
    if (copy.time == 0)
        copy.time = millisecondsSinceBoot();
    // Filters run on the application thread. A call from another thread blocks until that thread's
    // event loop runs the lambda, so the event loop must be running or the caller waits.
    if (QThread::currentThread() == app->thread())
        return filterInThisThread(copy);
    MessageResult answer;
    QMetaObject::invokeMethod(
        app, [copy]() { return filterInThisThread(copy); }, Qt::BlockingQueuedConnection, &answer);
    return answer;
}

MessageResult injectMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg {};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return injectMessage(msg);
}

} // namespace WinSim
