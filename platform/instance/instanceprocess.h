#pragma once

#include <QList>
#include <QString>

// A process as the single-instance lock and channel meet it: the holder of the lock, the server
// that answers a knock, the owner of a program a copy left running. Enough to tell whether it is
// a running copy of this program, and to name it to the user (process, program, user).
//
// Linux: read from /proc. A process of another user may hide its program's path (only its
// owner and root may read it); its command line names the program then.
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
    // The file name of this process's program ("zavix"): a process whose program has the same
    // name is a copy of this program, whichever folder it was started from.
    static QString thisProgramName();
    // The other processes that run this process's program file (from its folder), oldest first.
    static QList<InstanceProcess> otherCopiesFromThisFolder();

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
    // Whether it started before `other` did (both running).
    bool startedBefore(const InstanceProcess &other) const;
    // -1 when unknown.
    int userId() const { return m_uid; }
    QString userName() const;
    // Its program's path (or, when that cannot be read, what its command line names).
    QString program() const { return m_program; }
    QString programFolder() const;
    // Whether it runs a copy of this program (a program of the same file name).
    bool runsThisProgram() const;
    // Whether a local server of it can be reached from this process: it runs in this network
    // namespace (its abstract names are seen here), or has this temporary folder (its socket
    // files are found here); also when that cannot be read.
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
