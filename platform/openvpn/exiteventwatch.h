#pragma once

#include "platform/win/wintypes.h"

#include <string>

// Watches one named exit event from the outside, the way the Windows build of
// OpenVPN waits on the event given with "--service NAME 0". It holds a handle
// once the event exists, so the event lives as long as this program does. An
// empty name watches nothing.
class ExitEventWatch
{
public:
    explicit ExitEventWatch(const std::string &name);
    ~ExitEventWatch();
    ExitEventWatch(const ExitEventWatch &) = delete;
    ExitEventWatch &operator=(const ExitEventWatch &) = delete;

    // Waits up to `ms` milliseconds for the event; true once it is set.
    bool waitSignalled(unsigned ms);

private:
    std::u16string name;
    HANDLE handle = nullptr;
};
