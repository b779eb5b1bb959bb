#pragma once

#include <string>

// Watches one named exit event from the outside, the way the Windows build of
// OpenVPN waits on the event given with "--service NAME 0". An empty name
// watches nothing.
class ExitEventWatch
{
public:
    explicit ExitEventWatch(const std::string &name);
    ~ExitEventWatch();
    ExitEventWatch(const ExitEventWatch &) = delete;
    ExitEventWatch &operator=(const ExitEventWatch &) = delete;

    bool isSignalled();

private:
    std::string name;
};
