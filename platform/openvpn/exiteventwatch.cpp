/*
 * Polls one named event through the winkernel calls: the handle is opened on the first wait that
 * finds the event and kept until destruction; with no name, or no event yet, each wait sleeps its
 * full time and reports false.
 */
#include "exiteventwatch.h"

#include "platform/win/winkernel.h"

#include <QString>
#include <unistd.h>

ExitEventWatch::ExitEventWatch(const std::string &name)
    : name(QString::fromStdString(name).toStdU16String())
{ }

ExitEventWatch::~ExitEventWatch()
{
    if (handle)
        CloseHandle(handle);
}

bool ExitEventWatch::waitSignalled(unsigned ms)
{
    if (name.empty()) {
        usleep(ms * 1000);
        return false;
    }
    if (!handle)
        handle = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (!handle) {
        usleep(ms * 1000);
        return false;
    }
    return WaitForSingleObject(handle, ms) == WAIT_OBJECT_0;
}
