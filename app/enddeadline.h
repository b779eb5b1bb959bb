#pragma once

// The program's end has a deadline, whatever it waits for: once it begins (a termination
// signal, the display gone, the application about to quit), the system commands that put back
// what the protection changed run within bounds (SystemHelper::limitCommandsForEnd: a command
// that never returns is stopped, and whatever it was to put back stays recorded), and should
// the end still not be over well after that, a watch of its own logs so and ends the process
// with exitNotRestored. The end's other waits have bounds of their own within that time (the
// tunnel's end, Model::endDisconnectWaitMs; the worker's and the background tasks' ends).
//
// For the program's own end only (app/main.cpp): the bounds hold for the rest of the process.
// Any thread.
class EndDeadline
{
public:
    // The exit status of an end that could not put back everything the protection changed
    // (each thing left is logged and stays recorded for the next start, which offers to put it
    // back or takes it over).
    static constexpr int exitNotRestored = 3;
    // How long one command of the end may run, and how long the end may run commands at all.
    static constexpr int perCommandMs = 5000;
    static constexpr int commandsMs = 40000;
    // When the watch ends the process, counted from the begin.
    static constexpr int watchMs = 55000;

    // The end begins; a later call changes nothing.
    static void begin();
};
