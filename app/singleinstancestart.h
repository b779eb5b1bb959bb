#pragma once

class TerminationSignals;

// One copy of the client runs per user, whoever starts another and however: the start's share
// of that rule, before the copy reads or writes anything of the program folder or the system.
//
// A sign of a running copy counts only when it comes from this program run by this user: the
// single-instance lock (this user's alone, so its holder is this user's process); and, for a
// copy that the lock does not reach (one of another IPC namespace), its local server answering
// as a copy of this user, the program folder's lock (this user's own file), or the OpenVPN
// recorded in the settings file while the client that recorded it (the same process: number
// and start time) still runs. Anything of another user (a socket on the channel's names, a set
// at a key, a process named like this program) is no running copy: never a refusal, never a
// hand-over, never a wait.
//
// When a copy runs, this one asks it to show its window (bringRunningApplicationToFront) and
// ends with 0 once it answered. Where it cannot (the copy does not answer, or cannot be reached
// from here), or where the lock cannot be taken at all (another user's set is at this user's
// key and this user may not remove it), this copy says so where the user sees it (a message
// box, and its log on standard error; the log file is the running copy's), naming the copy or
// the set, and ends with 1.
//
// GUI thread, right after the application object.
namespace SingleInstanceStart {

// True when this copy runs: it holds the lock, and no other copy runs. False when it ends, with
// the exit code in `exitCode`. `termination` cuts a wait for the running copy short.
bool take(TerminationSignals *termination, int *exitCode);

} // namespace SingleInstanceStart
