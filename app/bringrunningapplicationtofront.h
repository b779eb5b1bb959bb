#pragma once

#include "platform/instance/instancechannel.h"

class TerminationSignals;

// The second copy's request to the running one: a connection to the running copy's local
// server (the connection itself is the request), whose reply block tells that the running copy
// took it and shows its window. Only a copy of this program of this user or root is asked
// (InstanceChannel::knock); what else holds the name is told nothing.
//
// While `holder`, the copy known to run (the lock's holder), still runs, has not answered and
// is still starting (it opens its server last as it starts, within a minute and a half), it is
// asked again, until a termination signal comes (`termination`, when given). The caller ends
// the program afterwards.
InstanceChannel::Knock bringRunningApplicationToFront(
    const InstanceProcess &holder = InstanceProcess(), TerminationSignals *termination = nullptr);

// Logs the request's outcome as bringRunningApplicationToFront does, for a knock made already
// (the start's look for a copy that the lock does not reach, which is the request as well).
void logFrontRequest(const InstanceChannel::Knock &knock);
