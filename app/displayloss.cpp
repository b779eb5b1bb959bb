#include "app/displayloss.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {

// The start of the message Qt's X11 plugin writes before its exit(1).
const QLatin1String brokenConnection("The X11 connection broke");
// How long the end waits for the GUI thread to be held.
constexpr int guiWaitMs = 5000;

QtMessageHandler g_previous = nullptr;
std::mutex g_endMutex;
std::function<int()> g_end;
std::atomic<bool> g_ending { false };
std::atomic<bool> g_guiHeld { false };

[[noreturn]] void holdForGood()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void endInOrder()
{
    // The GUI thread is held at its next event, once it has seen the break too; until then it
    // may be in the middle of something the end touches. Counted on the clock: a sleep may
    // come back early.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guiWaitMs);
    while (!g_guiHeld && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!g_guiHeld)
        qWarning().noquote() << "the display has gone away; the GUI thread has not stopped "
                                "within"
                             << guiWaitMs << "ms: the end goes on without it";
    qWarning().noquote() << "the display has gone away: the program ends in order without it";
    std::function<int()> end;
    {
        std::lock_guard<std::mutex> lock(g_endMutex);
        end = g_end;
    }
    int status = 0;
    try {
        if (end)
            status = end();
    } catch (...) {
        qWarning().noquote() << "the end without a display failed with an exception";
    }
    qWarning().noquote() << "ended in order without its display: exit status" << status;
    std::fflush(nullptr);
    // Not exit(): its handlers would tear down what the held threads are still inside.
    _exit(status);
}

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previous)
        g_previous(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(brokenConnection))
        return;
    if (!g_ending.exchange(true))
        QThread::create(endInOrder)->start();
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        g_guiHeld = true;
    holdForGood();
}

} // namespace

void DisplayLoss::install()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previous = qInstallMessageHandler(&onMessage); });
}

void DisplayLoss::setEnd(std::function<int()> end)
{
    std::lock_guard<std::mutex> lock(g_endMutex);
    g_end = std::move(end);
}
