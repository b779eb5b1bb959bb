#pragma once

// A wait in steps: each step waits with the event loop running and counts down.
class Countdown
{
public:
    Countdown(int remainingMs, int stepMs);

    // Waits one step; true while time remains.
    bool step();
    int remaining() const { return remainingMs; }

private:
    int remainingMs;
    int stepMs;
};
