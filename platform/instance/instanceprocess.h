#pragma once

#include <QString>

// A process as the single-instance lock and channel meet it: the holder of the lock, the server
// that answers a knock, the client that owns the OpenVPN it recorded. A process is its number
// AND its start time: a number alone may name a later process once the first has ended.
//
// Linux: read from /proc.
//
// Any thread.
class InstanceProcess
{
public:
    InstanceProcess() = default;
    // The process `pid` as it is now (nothing known when it does not run).
    static InstanceProcess of(qint64 pid);
    // This process.
    static InstanceProcess self();

    // 0 when unknown (a process of another PID namespace, which the system does not number
    // for this one).
    qint64 pid() const { return m_pid; }
    bool isKnown() const { return m_pid > 0; }
    // Whether it ran when it was looked at.
    bool isRunning() const { return m_running; }
    // Whether the same process still runs (not only its number, which a later process may get).
    bool stillRuns() const;
    // How long it has run, in milliseconds (-1 when unknown).
    qint64 runningMs() const;
    // -1 when unknown.
    int userId() const { return m_uid; }
    QString userName() const;
    // Its program's path (or, when that cannot be read, what its command line names).
    QString program() const { return m_program; }
    // Whether it is a running copy of this program of this user: a process of the effective user
    // of this one whose program has the same file name ("zavix"), whichever folder it runs from.
    // A process of any other user is never a copy, whatever it runs.
    bool isCopy() const;
    // Whether its channel's well-known names may be reached from this process: it runs in this
    // network namespace (its abstract names are seen here), or has this temporary folder (its
    // socket files are found here); also when that cannot be read.
    bool mayBeReachedFromHere() const;

    // "process 1234 of user root, program /opt/zavix/zavix", or what is known of it.
    QString describe() const;

private:
    qint64 m_pid = 0;
    bool m_running = false;
    int m_uid = -1;
    quint64 m_startTime = 0;
    QString m_program;
};
