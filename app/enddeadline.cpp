#include "app/enddeadline.h"

#include "system/systemhelper.h"

#include <QDebug>

#include <chrono>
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
            std::this_thread::sleep_for(std::chrono::milliseconds(watchMs));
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
