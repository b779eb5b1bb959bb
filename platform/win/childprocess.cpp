#include "platform/win/childprocess.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct Pipe
{
    int read = -1;
    int write = -1;
};

// Both ends close on exec: the child gets its ends as 0, 1 and 2 through the spawn's file
// actions, and no other program started meanwhile, by any thread, inherits one.
bool makePipe(Pipe &pipe)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipe.read = ends[0];
    pipe.write = ends[1];
    return true;
}

void closeEnd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// What the pipe can hold.
qint64 capacityOf(int fd)
{
    const int capacity = fd >= 0 ? ::fcntl(fd, F_GETPIPE_SZ) : -1;
    return capacity > 0 ? capacity : 65536;
}

// Reads what the pipe holds without waiting, at most `limit` bytes, and returns how many it
// read. At the pipe's end (every writer gone) it is closed.
qint64 drain(int &fd, QByteArray &into, qint64 limit)
{
    char buffer[16384];
    qint64 taken = 0;
    while (fd >= 0 && taken < limit) {
        const ssize_t n
            = ::read(fd, buffer, size_t(qMin<qint64>(limit - taken, qint64(sizeof(buffer)))));
        if (n > 0) {
            into.append(buffer, int(n));
            taken += n;
        } else if (n == 0) {
            closeEnd(fd);
        } else if (errno != EINTR) {
            if (errno != EAGAIN)
                closeEnd(fd);
            break;
        }
    }
    return taken;
}

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace

ChildProcess::~ChildProcess()
{
    if (isRunning()) {
        qWarning().nospace() << "ChildProcess: Destroyed while process (" << m_program
                             << ") is still running.";
        kill();
        int status = 0;
        while (::waitpid(pid_t(m_pid), &status, 0) < 0 && errno == EINTR) { }
        m_pid = 0;
    }
    closePipes();
}

bool ChildProcess::start(const QString &program, const QStringList &arguments)
{
    m_program = program;
    if (program.isEmpty()) {
        m_error = QStringLiteral("No program defined");
        return false;
    }
    // As QProcess: a bare name is looked up on PATH, and the program found is argv[0].
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            path = found;
    }
    QList<QByteArray> encoded { QFile::encodeName(path) };
    for (const QString &argument : arguments)
        encoded << QFile::encodeName(argument);
    std::vector<char *> argv;
    for (QByteArray &item : encoded)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    Pipe in, out, err;
    if (!makePipe(in) || !makePipe(out) || !makePipe(err)) {
        m_error = QStringLiteral("cannot make pipes: ") + QString::fromLocal8Bit(strerror(errno));
        for (Pipe *pipe : { &in, &out, &err }) {
            closeEnd(pipe->read);
            closeEnd(pipe->write);
        }
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    // Qt ignores SIGPIPE in the client; a started program gets it back at its default, as
    // QProcess's child sets it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int failed
        = ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    closeEnd(in.read);
    closeEnd(out.write);
    closeEnd(err.write);
    if (failed != 0) {
        m_error = QStringLiteral("execve: ") + QString::fromLocal8Bit(strerror(failed));
        closeEnd(in.write);
        closeEnd(out.read);
        closeEnd(err.read);
        return false;
    }
    m_pid = pid;
    m_running.start();
    m_taken = 0;
    m_stdin = in.write;
    m_stdout = out.read;
    m_stderr = err.read;
    setNonBlocking(m_stdout);
    setNonBlocking(m_stderr);
    return true;
}

bool ChildProcess::isRunning()
{
    readAvailable();
    if (m_pid == 0)
        return false;
    int status = 0;
    pid_t ended;
    while ((ended = ::waitpid(pid_t(m_pid), &status, WNOHANG)) < 0 && errno == EINTR) { }
    if (ended == 0)
        return true;
    m_pid = 0;
    m_exitCode = ended > 0 ? exitCodeOf(status) : 0;
    // What it wrote before its end is all in the pipes now, at most what they hold.
    drain(m_stdout, m_output, capacityOf(m_stdout));
    drain(m_stderr, m_errors, capacityOf(m_stderr));
    // Like QProcess at the program's end: the channels are done with, also when a program the
    // ended one started still holds their other ends.
    closePipes();
    return false;
}

bool ChildProcess::waitForFinished(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (isRunning()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void ChildProcess::kill()
{
    if (m_pid != 0)
        ::kill(pid_t(m_pid), SIGKILL);
}

QByteArray ChildProcess::readAllStandardOutput()
{
    readAvailable();
    QByteArray taken;
    taken.swap(m_output);
    return taken;
}

QByteArray ChildProcess::readAllStandardError()
{
    readAvailable();
    QByteArray taken;
    taken.swap(m_errors);
    return taken;
}

void ChildProcess::readAvailable()
{
    // Reading until a pipe is empty would never end while the program writes as fast as it is
    // read, and the owner's wait, whose time-out bounds the command, would not get its turn
    // again. So output is taken at a bounded rate, however fast it comes and however often the
    // owner asks: what is held, and the time its handling takes after a time-out, stay bounded
    // by how long the program ran. A program that writes faster waits on its pipe meanwhile.
    const qint64 allowed = (m_running.elapsed() + 1) * outputBytesPerMs - m_taken;
    if (allowed <= 0)
        return;
    const qint64 output = drain(m_stdout, m_output, allowed);
    m_taken += output;
    m_taken += drain(m_stderr, m_errors, allowed - output);
}

void ChildProcess::closePipes()
{
    closeEnd(m_stdin);
    closeEnd(m_stdout);
    closeEnd(m_stderr);
}
