// A program started for the command runner, with its standard input, output and error on pipes
// of its own: what QProcess gives a program started in read-write mode with separate channels
// (the same argument list, environment, working folder and inherited descriptors, SIGPIPE back
// at its default).
//
// It is started with posix_spawn, which does not copy the caller's memory. Qt 5's QProcess
// forks: from a process the size of the client the copy of its page tables, and the child's
// way to exec through them, cost several times what the started program itself takes. A
// Windows process start never copies its parent; a native Windows build makes this class a
// thin wrapper of QProcess.
//
// Nothing goes through an event loop: the owner asks (isRunning) and the pipes are read then.
// One thread uses an object.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    // A program still running is killed and waited for, with a warning, as QProcess does when
    // it is destroyed.
    ~ChildProcess();

    // Starts `program` with `arguments`; a program text without a folder is looked up on PATH.
    // False, with the reason in errorString(), when it could not be started.
    bool start(const QString &program, const QStringList &arguments);
    // The most output taken per millisecond of the program's run, its two channels together:
    // 16 MB a second, far more than any command the client runs writes.
    static constexpr qint64 outputBytesPerMs = 16 * 1024;

    // Takes in what the program has written so far and notices its end; never blocks. True
    // while it runs. Output is taken at most at outputBytesPerMs (and, at the program's end,
    // what it left in its pipes): a program that writes without end keeps neither the
    // caller's time-out from coming nor the memory it holds from staying bounded.
    bool isRunning();
    // Waits at most `ms` milliseconds for the end; true when the program has ended.
    bool waitForFinished(int ms);
    // SIGKILL, as QProcess::kill.
    void kill();
    // The exit code, or the number of the signal that ended it (what QProcess reports on
    // Linux); 0 before the end.
    int exitCode() const { return m_exitCode; }
    // Everything read from the channel so far, taken out of the object.
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    QString errorString() const { return m_error; }

private:
    void readAvailable();
    void closePipes();

    QString m_program;
    qint64 m_pid = 0; // while it runs
    int m_exitCode = 0;
    int m_stdin = -1; // the writing end, held open while the program runs
    int m_stdout = -1;
    int m_stderr = -1;
    // Since the start, and the output taken in that time.
    QElapsedTimer m_running;
    qint64 m_taken = 0;
    QByteArray m_output;
    QByteArray m_errors;
    QString m_error;
};
