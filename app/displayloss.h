#pragma once

#include <functional>

// The end of the display the program runs on, turned into an end in order: on Linux an X server
// that ends is how a desktop session ends, as the termination signals are (TerminationSignals).
//
// Qt's X11 platform plugin, once its connection to the X server breaks, logs "The X11
// connection broke (error N). Did the X11 server die?" and then calls exit(1), from the GUI
// thread's event dispatcher or from a thread inside Xlib (the scene graph's render thread): the
// program would end as a crash does, with the tunnel up, its protection in place and its threads
// torn down under the exit. The message comes before the exit, through the message handler.
// DisplayLoss watches the messages for it: the thread that wrote it is held there for good, so
// that it never returns into the exit (the GUI thread then handles no more events, and nothing
// more is drawn for the display that is gone), and the end set with setEnd runs once, on a
// thread of its own, after which the process exits with the status that end gives (0 when
// everything was put back).
//
// GUI thread: install and setEnd.
class DisplayLoss
{
public:
    // Installs the watch, chained to the message handler installed before it (the log's): the
    // message is logged first. Installed once the log's handler is in place for good.
    static void install();
    // What the end does before the exit, replaced as the program gets further (nothing at
    // first: a start whose display went away ends with status 0 all the same); it returns the
    // exit status. It runs on the end's own thread, while the GUI thread is held (or after a few
    // seconds, should the GUI thread be caught somewhere without events: waiting for the render
    // thread, which is held itself); it must not need the GUI thread's events.
    static void setEnd(std::function<int()> end);
};
