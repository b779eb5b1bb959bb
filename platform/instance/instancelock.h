#pragma once

#include "platform/instance/instanceprocess.h"

#include <QString>

// A named lock that one copy of this program of one user at a time holds, and that the system
// releases when its holder ends, however it ends (a crash or SIGKILL included). Nothing of it
// lies in the file system: removing files (a cleaner of the temporary folder) can neither free
// it nor leave a lock that keeps later processes out.
//
// It is this user's own: another user can neither take it, nor change it, nor hold it, so a
// held lock always means a running process of this user, and nothing else keeps a copy out.
//
// Linux: a System V semaphore set of one semaphore at a key made from the name and the effective
// user id, made by this user with mode 0600. The take is one step: "the count is 0, and add 1
// with the kernel's undo", so the kernel takes the hold back when its holder ends. A set at the
// key that this user did not make exactly so (another user came first, or changed it) is no
// lock: it is removed where this user may (root may remove any) and made again; where it may
// not, the lock cannot be taken (Blocked, naming the set's owner and the command that frees it).
// It is seen by every process of the same IPC namespace: the whole machine, unless a process
// was started in an IPC namespace of its own (as the tests are).
// Native Windows: a named kernel object in the user's session (QSharedMemory on the name, or a
// named mutex), which the system likewise releases when its last holder ends.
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
        // Another process of this user holds it (holder()).
        HeldByCopy,
        // It cannot be taken: another user's set is at the key and may not be removed, or the
        // system failed (errorString()).
        Blocked
    };

    explicit InstanceLock(const QString &name);
    // Releases the lock when this object holds it.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock unless another process (or another object of this process) holds it; true
    // when this object holds it now, also when it held it already. Never waits.
    bool take();
    // Gives the lock up; nothing when this object does not hold it.
    void release();
    bool isHeld() const { return m_state == State::Held; }
    State state() const { return m_state; }
    // The process that holds the lock when the last take failed (HeldByCopy).
    InstanceProcess holder() const { return m_holder; }
    // Why the last take failed, for the log and the user.
    QString errorString() const { return m_error; }
    // After a take: the set that was in the lock's place (not made by this user as the lock
    // is) and was removed; empty when there was none.
    QString removedSet() const { return m_removed; }

    // The system's key for `name` and the user `userId` (Linux: the System V IPC key), as
    // `ipcs -s` shows it.
    static int systemKey(const QString &name, uint userId);

private:
    QString m_name;
    int m_semaphore = -1;
    State m_state = State::Free;
    InstanceProcess m_holder;
    QString m_error;
    QString m_removed;
};
