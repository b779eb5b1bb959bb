#pragma once

// The log of a copy that does not yet know whether it is the only one.
//
// Until a starting copy holds the single-instance lock, the log file in the
// program folder may belong to a copy that is running: a second copy must not
// touch it. So the start-up keeps its lines in memory and writes them to
// standard error only; once it holds the lock, emptyForThisCopy() empties the
// file and writes the kept lines into it, so that the file begins with this
// run. A copy that ends before (a second copy, an elevated restart, an update
// hand-over) leaves the file it found as it was.
//
// GUI thread only; lines of other threads logged meanwhile are kept as well.
class StartupLog
{
public:
    // Starts keeping every message that reaches the current message handler.
    // Call first (the single-instance check's lines are kept), and again after
    // the log's handler is (or is not) installed, which replaces this one.
    static void hold();
    // Stops keeping, empties the log file and, when `writeKept` (the log's
    // handler is installed), writes the kept lines into it again.
    static void emptyForThisCopy(bool writeKept);

private:
    StartupLog() = delete;
};
