#pragma once

class TerminationSignals;

// One copy of the client runs per machine, whoever starts another and however: the start's
// share of that rule, before the copy reads or writes anything of the program folder or the
// system.
//
// Every live sign of a running copy counts: the single-instance lock held by a running copy of
// this program; and, for a copy that the lock does not reach (one of another IPC namespace, or
// one whose lock was removed), its local server answering on the socket file or holding the
// abstract name, or the OpenVPN recorded in the settings file still run by the copy that
// started it. A lock or a name held by anything else (a count left by a process that has
// ended, another program) is no running copy: this copy takes the lock over and runs, and says
// what it took it over from.
//
// When a copy runs, this one asks it to show its window (bringRunningApplicationToFront) and
// ends with 0 once it answered. Where it cannot (the running copy is another user's, does not
// answer, or its channel is held by another process) or where the lock cannot be taken at all
// (another user's lock shuts this user out), this copy says so where the user sees it (a
// message box, and its log on standard error; the log file is the running copy's), naming what
// holds the lock or the channel (process, program, user), and ends with 1.
//
// GUI thread, right after the application object.
namespace SingleInstanceStart {

// True when this copy runs: it holds the lock, and no other copy runs. False when it ends, with
// the exit code in `exitCode`. `termination` cuts a wait for the running copy short.
bool take(TerminationSignals *termination, int *exitCode);

} // namespace SingleInstanceStart
