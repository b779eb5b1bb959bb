/*
 * Counts a wait down in fixed steps, each a waitMs call that keeps events processing.
 */
#include "core/countdown.h"

#include "core/alog.h"

Countdown::Countdown(int remainingMs, int stepMs)
    : remainingMs(remainingMs)
    , stepMs(stepMs)
{ }

bool Countdown::step()
{
    waitMs(stepMs);
    remainingMs -= stepMs;
    return remainingMs > 0;
}
