#include "pingstandin.h"

#include "platform/win/winsim.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *realPing()
{
    return access("/usr/bin/ping", X_OK) == 0 ? "/usr/bin/ping" : "/bin/ping";
}

qint64 nowMs()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Every run is recorded in the stand-ins' journal, with its start and end, so
// tests can see which hosts were asked and how many pings ran at once.
void record(
    const std::vector<std::string> &args, qint64 startMs, int exitCode, const std::string &out)
{
    QJsonArray jsonArgs;
    for (const std::string &a : args)
        jsonArgs.append(QString::fromLocal8Bit(a.c_str()));
    WinSim::journal(QJsonObject { { QStringLiteral("who"), QStringLiteral("ping") },
        { QStringLiteral("args"), jsonArgs }, { QStringLiteral("rc"), exitCode },
        { QStringLiteral("out"), QString::fromLatin1(out.c_str()) },
        { QStringLiteral("start"), startMs }, { QStringLiteral("end"), nowMs() } });
}

// Runs the real ping with standard output and error in one pipe. The child dies
// with us, so a caller that kills the stand-in at its time-out leaves no ping behind.
int runPing(const std::vector<std::string> &args, std::string &output)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        const char *program = realPing();
        // Named plainly, so its messages begin "ping: " as parseLinuxPing expects.
        argv.push_back(const_cast<char *>("ping"));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 startMs = nowMs();
    std::vector<std::string> args(argv + 1, argv + argc);

    PingRequest request;
    std::string error;
    if (!parsePingArguments(args, request, error)) {
        const std::string text = error + "\r\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        record(args, startMs, 1, text);
        return 1;
    }
    std::string output;
    const int linuxCode = runPing(linuxPingArguments(request), output);
    const PingOutcome outcome = parseLinuxPing(output, linuxCode, request.count);
    int exitCode = 1;
    const std::string text = windowsPingOutput(request, outcome, exitCode);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    record(args, startMs, exitCode, text);
    return exitCode;
}
