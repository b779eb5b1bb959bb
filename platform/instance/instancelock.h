#pragma once

#include <QString>

// A named lock that one process at a time holds and that the system releases when its holder
// ends, however it ends (a crash or SIGKILL included). Nothing of it lies in the file system:
// removing files (a cleaner of the temporary folder) can neither free it nor leave a lock that
// keeps later processes out.
//
// Linux: a System V semaphore found by a fixed key made from the name (no key file), held as a
// count of one taken with SEM_UNDO, which the kernel takes back when the holder exits. It is
// seen by every process of the same IPC namespace: the whole machine, unless a process was
// started in an IPC namespace of its own (as the tests are). The semaphore stays in the system
// once made (free while no one holds it); only `ipcrm` removes it, which an administrator must
// not do while a copy runs.
// Native Windows: a named kernel object (QSharedMemory on the name, or a named mutex), which the
// system likewise releases when its last holder ends.
//
// Any thread; one object is used by one thread at a time.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &name);
    // Releases the lock when this object holds it.
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock unless another holder has it (another process, or another object of this
    // process); true when this object holds it now, also when it held it already. Never waits.
    bool take();
    // Gives the lock up; nothing when this object does not hold it.
    void release();
    bool isHeld() const { return m_held; }
    // Why the last take failed, for the log: who holds the lock, or the system's error.
    QString errorString() const { return m_error; }

    // The system's key for `name` (Linux: the System V IPC key), as `ipcs -s` shows it.
    static int systemKey(const QString &name);

private:
    QString m_name;
    int m_semaphore = -1;
    bool m_held = false;
    QString m_error;
};
