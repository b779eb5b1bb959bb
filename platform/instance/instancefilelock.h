#pragma once

#include "platform/instance/instanceprocess.h"

#include <QString>

// A lock on one file that one process at a time holds (flock), released by the system when its
// holder ends, however it ends: the program folder's, which keeps a second copy of one folder
// out whatever namespaces the two run in (the folder's settings, log and tunnel are the running
// copy's). It lies in the program folder, which no cleaner of the temporary folder touches, and
// which other users may not write. The file is this user's own, mode 0600, and carries no data.
//
// Any thread; one object is used by one thread at a time.
class InstanceFileLock
{
public:
    explicit InstanceFileLock(const QString &path);
    // Releases the lock when this object holds it.
    ~InstanceFileLock();
    InstanceFileLock(const InstanceFileLock &) = delete;
    InstanceFileLock &operator=(const InstanceFileLock &) = delete;

    // Takes the lock unless another process (or another object) holds it; true when this object
    // holds it now, also when it held it already. False also when the file cannot be opened
    // (errorString(); isBusy() false). Never waits.
    bool take();
    void release();
    bool isHeld() const { return m_fd != -1; }
    // After a failed take: another holds it (holder(), when the system names it).
    bool isBusy() const { return m_busy; }
    InstanceProcess holder() const { return m_holder; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    int m_fd = -1;
    bool m_busy = false;
    InstanceProcess m_holder;
    QString m_error;
};
