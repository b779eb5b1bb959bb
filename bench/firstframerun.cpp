#include "firstframerun.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Enters the namespaces in the child, between fork and exec (system calls only), and then, as
// the last step before the exec, writes the time to `execClockFd`: the program's start, which
// the figure counts from. The benchmark's own fork of its large process and the namespace steps
// come before it and stay out of the figure, the same for every program timed.
class NamespacedProcess : public QProcess
{
public:
    NamespacedProcess(int netnsFd, int execClockFd, const QString &hosts, const QString &roots)
        : netnsFd(netnsFd)
        , execClockFd(execClockFd)
        , hosts(QFile::encodeName(hosts))
        , roots(QFile::encodeName(roots))
    { }

protected:
    void setupChildProcess() override
    {
        if (::setns(netnsFd, CLONE_NEWNET) != 0 || ::unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(hosts.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0
            || ::mount(roots.constData(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(127);
        const qint64 now = monotonicNs();
        if (::write(execClockFd, &now, sizeof(now)) != ssize_t(sizeof(now)))
            ::_exit(127);
    }

private:
    int netnsFd;
    int execClockFd;
    QByteArray hosts;
    QByteArray roots;
};

// The time the child wrote before its exec; -1 when it ended without writing it.
qint64 readExecClock(int fd)
{
    qint64 at = 0;
    ssize_t n;
    while ((n = ::read(fd, &at, sizeof(at))) < 0 && errno == EINTR) { }
    return n == ssize_t(sizeof(at)) ? at : -1;
}

// "VmRSS:   123456 kB" of /proc/<pid>/status, in MB; -1 when the process is gone.
double residentMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return -1;
}

} // namespace

FirstFrameRun::Result FirstFrameRun::run(
    const QString &program, const Place &place, const std::function<bool()> &settled, int timeoutMs)
{
    Result result;
    const int netnsFd = ::open(
        QFile::encodeName(QStringLiteral("/var/run/netns/") + place.netns), O_RDONLY | O_CLOEXEC);
    if (netnsFd < 0) {
        result.error = QStringLiteral("no network namespace ") + place.netns;
        return result;
    }
    int execClock[2];
    if (::pipe2(execClock, O_CLOEXEC) != 0) {
        ::close(netnsFd);
        result.error = QStringLiteral("no pipe for the start's clock");
        return result;
    }
    NamespacedProcess process(netnsFd, execClock[1], place.hosts, place.roots);
    QProcessEnvironment environment = place.environment;
    environment.insert(QStringLiteral("ZAVIX_FIRST_FRAME_MARKER"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(place.workingDirectory);
    // The program's log goes to the standard error as well: away, never onto a full pipe.
    process.setStandardErrorFile(QProcess::nullDevice());

    const qint64 beforeFork = monotonicNs();
    process.start(program, QStringList());
    // The child's copy of the writing end closes with its exec (or its end): only ours is left.
    ::close(execClock[1]);
    const qint64 start = readExecClock(execClock[0]);
    ::close(execClock[0]);
    if (start >= 0)
        result.beforeExecMs = (start - beforeFork) / 1e6;
    QByteArray output;
    const QDeadlineTimer deadline(timeoutMs);
    while (start >= 0 && result.firstFrameMs < 0 && !deadline.hasExpired()
        && process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
        output += process.readAllStandardOutput();
        int end;
        while ((end = output.indexOf('\n')) >= 0) {
            const QByteArray line = output.left(end);
            output.remove(0, end + 1);
            // "ZAVIX_FIRST_FRAME <ns> <frames before>"
            if (line.startsWith("ZAVIX_FIRST_FRAME "))
                result.firstFrameMs = (line.split(' ').value(1).toLongLong() - start) / 1e6;
        }
    }
    ::close(netnsFd);
    if (start < 0) {
        result.error = program + QStringLiteral(" did not reach its exec (namespaces refused)");
    } else if (result.firstFrameMs < 0) {
        result.error = program + QStringLiteral(" marked no frame");
    } else {
        bool holds = !settled || settled();
        // Waiting a few milliseconds for the process to end, between two questions, also
        // notices its end.
        bool ended = false;
        while (!holds && !ended && !deadline.hasExpired()) {
            ended = process.waitForFinished(5);
            holds = !ended && settled();
        }
        if (ended)
            result.error = program + QStringLiteral(" ended after its first frame");
        else if (!holds)
            result.error = program + QStringLiteral(" did not settle after its first frame");
        else if ((result.rssMb = residentMb(process.processId())) < 0)
            result.error = program + QStringLiteral(" has no resident memory to read");
    }

    process.terminate();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(10000);
        if (result.error.isEmpty())
            result.error = program + QStringLiteral(" did not end on SIGTERM");
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return result;
}
