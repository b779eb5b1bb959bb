#pragma once

#include "platform/instance/instanceprocess.h"

#include <QString>

// A named lock that one copy of this program at a time holds, machine-wide and for every user,
// and that the system releases when its holder ends, however it ends (a crash or SIGKILL
// included). Nothing of it lies in the file system: removing files (a cleaner of the temporary
// folder) can neither free it nor leave a lock that keeps later processes out.
//
// The lock counts only while a running copy of this program holds it. What anyone else left in
// its place (a count set by another program, or by a process that has ended) never keeps a copy
// from starting: the copy takes the lock over, and says what held it (takenOverFrom).
//
// Linux: a System V semaphore set found by a fixed key made from the name (no key file): the
// hold count, taken with SEM_UNDO so that the kernel takes it back when the holder exits, and a
// generation, changed by every take in the same step, so that two copies that both found the
// lock left over cannot both take it. Mode 0666: a copy of any user takes the lock once no copy
// holds it (the set stays in the system once made; who made it does not matter). The keys of
// System V objects are open to every user: one who makes the set first with a mode that shuts
// others out keeps every other user but root from taking it; such a copy does not start and
// names the set's owner (Blocked). It is seen by every process of the same IPC namespace: the
// whole machine, unless a process was started in an IPC namespace of its own (as the tests are).
// Native Windows: a named kernel object (QSharedMemory on the name, or a named mutex), which the
// system likewise releases when its last holder ends.
//
// Any thread; one object is used by one thread at a time.
class InstanceLock
{
public:
    enum class State {
        // Neither taken nor tried.
        Free,
        // This object holds it.
        Held,
        // A running copy of this program holds it (holder()).
        HeldByCopy,
        // It cannot be taken: another user's set shuts this user out, or the system failed
        // (errorString(); holder() when a process is known).
        Blocked
    };

    explicit InstanceLock(const QString &name);
    // Releases the lock when this object holds it.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock unless a running copy holds it (another process, or another object of this
    // process); true when this object holds it now, also when it held it already. Never waits.
    bool take();
    // Gives the lock up; nothing when this object does not hold it.
    void release();
    bool isHeld() const { return m_state == State::Held; }
    State state() const { return m_state; }
    // The process that holds the lock when the last take failed (HeldByCopy, and Blocked when
    // known); after a take that took it over, the process that held it.
    InstanceProcess holder() const { return m_holder; }
    // Why the last take failed, for the log and the user: what holds the lock, or the system's
    // error.
    QString errorString() const { return m_error; }
    // After a take: empty when the lock was free, else what held it although no running copy
    // does (a count left by a process that has ended, or set by another program).
    QString takenOverFrom() const { return m_takenOverFrom; }

    // The system's key for `name` (Linux: the System V IPC key), as `ipcs -s` shows it.
    static int systemKey(const QString &name);

private:
    bool takeSet(int id);

    QString m_name;
    int m_semaphore = -1;
    State m_state = State::Free;
    // Held with the kernel's undo taken away (after a take-over that may have left someone
    // else's undo on the count): given back without undo.
    bool m_withoutUndo = false;
    InstanceProcess m_holder;
    QString m_error;
    QString m_takenOverFrom;
};
