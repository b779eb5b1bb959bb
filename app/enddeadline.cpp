#include "app/enddeadline.h"

#include "system/systemhelper.h"

#include <QDebug>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

void EndDeadline::begin()
{
    static std::once_flag once;
    std::call_once(once, [] {
        SystemHelper::limitCommandsForEnd(perCommandMs, commandsMs);
        std::thread([] {
            // Waits on the clock itself (a sleep may come back early, and a sleep cut short is
            // no end of the time).
            const auto deadline
                = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchMs);
            std::mutex mutex;
            std::condition_variable nothing;
            std::unique_lock<std::mutex> lock(mutex);
            nothing.wait_until(lock, deadline,
                [&deadline] { return std::chrono::steady_clock::now() >= deadline; });
            qCritical().noquote() << "the end has not finished within" << watchMs / 1000
                                  << "s: cut short; what it had not put back by now stays as it "
                                     "is, recorded for the next start; exit status"
                                  << exitNotRestored;
            std::fflush(nullptr);
            // Not exit(): its handlers would tear down what the end is still inside.
            _exit(exitNotRestored);
        }).detach();
    });
}
