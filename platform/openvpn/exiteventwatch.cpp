#include "exiteventwatch.h"

// Temporary: the named-event stand-in of platform/win is not there yet, so no
// event is ever seen set. Replaced by a call into that stand-in.
ExitEventWatch::ExitEventWatch(const std::string &name)
    : name(name)
{ }

ExitEventWatch::~ExitEventWatch() = default;

bool ExitEventWatch::isSignalled()
{
    return false;
}
