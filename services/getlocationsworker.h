#pragma once

#include "services/getlocationscontext.h"
#include "services/getlocationsresult.h"

#include <QStringList>

// One catalogue run, in a pool thread: the desktop document from the first base
// that serves a usable one, in up to four rounds with time-outs of 5, 10, 15
// and 20 s, then the IKE document at the time-out of the round that succeeded.
// A document counts only when it reads as the expected shape, and a desktop
// document only when it yields at least one location; anything else is an error
// of that base and the next base is asked. Touches nothing of its owner but
// context->stopped() and context->stopRequest(); a stop ends a fetch in flight
// at once, and the run ends with the error "stopped" last.
GetLocationsResult getLocationsWorker(const QStringList &locationsUrls,
    const QStringList &ikeLocationsUrls, GetLocationsContext *context);
