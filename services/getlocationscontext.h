#pragma once

#include "services/stoprequest.h"

// What the catalogue worker may ask of its owner while it runs in a pool
// thread: only whether it should stop, before each request and as the request
// its fetches observe, so that a stop aborts a fetch in flight. Both are asked
// in the worker's thread.
class GetLocationsContext
{
public:
    virtual ~GetLocationsContext() = default;
    virtual bool stopped() = 0;
    // A context that cannot stop a fetch in flight hands out one never raised.
    virtual StopRequest stopRequest() const { return StopRequest(); }
};
