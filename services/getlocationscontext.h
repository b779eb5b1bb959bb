#pragma once

// What the catalogue worker may ask of its owner while it runs in a pool
// thread: only whether it should stop.
class GetLocationsContext
{
public:
    virtual ~GetLocationsContext() = default;
    virtual bool stopped() = 0;
};
