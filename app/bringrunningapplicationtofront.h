#pragma once

#include "platform/instance/instancechannel.h"

class TerminationSignals;

// The second copy's request to the running one: a connection to the running copy's local
// server (the connection itself is the request), whose reply block tells that the running copy
// took it and shows its window. Only a copy of this user is asked (InstanceChannel::knock); with
// `holder`, the lock's holder, first wherever it listens itself.
//
// While `holder` is a copy of this program that still starts (it opens its server last, within
// a minute and a half of its start), whose names this copy reaches, and has not answered, it is
// asked again, until a termination signal comes (`termination`, when given). A holder that runs
// another program, or in another network namespace with another temporary folder, or whose
// names a stranger holds, is not waited for. The caller ends the program afterwards.
InstanceChannel::Knock bringRunningApplicationToFront(
    const InstanceProcess &holder = InstanceProcess(), TerminationSignals *termination = nullptr);

// Logs the request's outcome as bringRunningApplicationToFront does, for a knock made already
// (the start's look for a copy that the lock does not reach, which is the request as well).
void logFrontRequest(const InstanceChannel::Knock &knock);
