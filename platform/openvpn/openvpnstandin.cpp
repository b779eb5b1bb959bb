// Stand-in for the Windows builds of OpenVPN ("openvpn-openssl.exe",
// "libressl/openvpn-libressl.exe"). It accepts the command line the client
// gives the Windows program, turns what only the Windows build understands into
// what Debian's OpenVPN understands, and runs the real program as its child.
// It stays the parent so that the process the client looks for by its path is
// this program, and so that it can watch the named exit event.
//
//   --version          the real program's version (or ZAVIX_OPENVPN_VERSION_LINE)
//   --show-adapters    the Windows adapter listing (CR LF line ends, as on Windows)
//   anything else      "--service NAME 0" and "--windows-driver X" are taken out,
//                      the config line "dhcp-renew" is declared ignorable, the real
//                      program runs; when the named event NAME is set it gets SIGTERM
//
// Observable for tests: ZAVIX_OPENVPN_JOURNAL names a file that gets one line per
// start (working folder and arguments, tab separated). While the stand-in state names files
// to watch (journal.watchFiles), a tunnel start is also journaled there ("openvpn", with
// what those files held before the real program ran). A file "no-tap-adapters"
// beside the program, or ZAVIX_OPENVPN_NO_ADAPTERS, empties the adapter list; so
// does a stand-in state whose section "tap" says "adapters": 0 (the TAP installer
// stand-in adds adapters there).
// ZAVIX_OPENVPN_STALL=<option>:<ms> makes --version or --show-adapters answer
// only after that many milliseconds (a program that hangs); "exec:<ms>" holds a tunnel
// start's child that long between its fork and its exec (a slow process start).
//
// Ended (SIGTERM, SIGINT or SIGHUP, or the named event set), it ends the real program:
// SIGTERM, sent again every few seconds while the program runs on, and SIGKILL after
// a bound, whenever the end came (before the program was started, while it starts, or
// while it runs).
//
// The real program carries ZAVIX_WINSIM_HOSTED_BY=<this program's pid>: the IP
// Helper stand-in then names this program as the owner of its sockets, as
// Windows names the one OpenVPN process.
#include "exiteventwatch.h"
#include "platform/win/winsim.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int endSignals[] = { SIGTERM, SIGINT, SIGHUP };

// OpenVPN tells its server that it goes within about two seconds of a SIGTERM
// ("explicit-exit-notify 2"); one that is still there well after that did not get it
// (a real program drops a signal that comes while it sets itself up).
constexpr long resendEveryMs = 3000;
// The Windows program ends on its exit event; this one is made to, well within the client's
// wait for it (20 s at the client's end, 30 s on a disconnect): a client that gave up first
// would leave it running.
constexpr long killAfterMs = 10000;

volatile sig_atomic_t g_endAsked = 0;

void onSignal(int)
{
    g_endAsked = 1;
}

long elapsedMs(const struct timespec &since)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

std::string programFolder()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    std::string path(buf);
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void journal(const std::vector<std::string> &args)
{
    const char *file = getenv("ZAVIX_OPENVPN_JOURNAL");
    if (!file || !*file)
        return;
    FILE *f = fopen(file, "a");
    if (!f)
        return;
    char cwd[4096];
    fputs(getcwd(cwd, sizeof(cwd)) ? cwd : "?", f);
    for (const auto &a : args)
        fprintf(f, "\t%s", a.c_str());
    fputc('\n', f);
    fclose(f);
}

int showVersion(char **argv)
{
    if (const char *line = getenv("ZAVIX_OPENVPN_VERSION_LINE")) {
        printf("%s\n", line);
        return 0;
    }
    argv[0] = const_cast<char *>(ZAVIX_REAL_OPENVPN);
    execv(ZAVIX_REAL_OPENVPN, argv);
    perror("openvpn stand-in: exec");
    return 127;
}

// The Windows program lists its TAP adapters like this, with CR LF; an empty
// list ends right after the heading's colon.
int showAdapters()
{
    printf("Available TAP-WIN32 adapters [name, GUID]:\r\n");
    bool none = getenv("ZAVIX_OPENVPN_NO_ADAPTERS")
        || access((programFolder() + "/no-tap-adapters").c_str(), F_OK) == 0;
    int fd = open("/dev/net/tun", O_RDWR);
    if (fd >= 0)
        close(fd);
    else
        none = true;
    // Without a "tap" section the machine has one adapter.
    const int adapters = WinSim::readState()
                             .value(QStringLiteral("tap"))
                             .toObject()
                             .value(QStringLiteral("adapters"))
                             .toInt(1);
    for (int i = 0; !none && i < adapters; ++i)
        printf("'tun%d' {6A0C9E1B-5D8F-4C2A-9B7E-3F1D2C4B5A%02d}\r\n", i, 60 + i % 40);
    return 0;
}

void stallIfAsked(const std::string &option)
{
    const char *text = getenv("ZAVIX_OPENVPN_STALL");
    const std::string stall = text ? text : "";
    if (stall.compare(0, option.size() + 1, option + ":") != 0)
        return;
    const unsigned long ms = strtoul(stall.c_str() + option.size() + 1, nullptr, 10);
    struct timespec pause = { time_t(ms / 1000), long(ms % 1000) * 1000000L };
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    journal(args);

    for (const auto &a : args) {
        if (a == "--version" || a == "--show-adapters")
            stallIfAsked(a);
        if (a == "--version")
            return showVersion(argv);
        if (a == "--show-adapters")
            return showAdapters();
    }

    // A tunnel start, while a test watches files: what they held before the program ran.
    const QJsonObject filesBefore = WinSim::watchedFiles();
    if (!filesBefore.isEmpty()) {
        QJsonArray journalArgs;
        for (const auto &a : args)
            journalArgs.append(QString::fromStdString(a));
        WinSim::journal(QJsonObject {
            { "who", "openvpn" }, { "args", journalArgs }, { "filesBefore", filesBefore } });
    }

    std::string eventName;
    std::vector<std::string> real { ZAVIX_REAL_OPENVPN, "--ignore-unknown-option", "dhcp-renew" };
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--service" && i + 2 < args.size()) {
            eventName = args[i + 1];
            i += 2;
        } else if (args[i] == "--windows-driver" && i + 1 < args.size()) {
            i += 1;
        } else {
            real.push_back(args[i]);
        }
    }

    // The end signals wait (blocked) from before the handlers are in place until the
    // child is on its own: one that comes while the child is made is handled here, after
    // the fork, and the child does not inherit a handler that would swallow it until its
    // exec.
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : endSignals)
        sigaddset(&ends, sig);
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : endSignals)
        sigaction(sig, &sa, nullptr);

    const pid_t self = getpid();
    const std::string selfText = std::to_string(self);
    pid_t child = fork();
    if (child < 0) {
        perror("openvpn stand-in: fork");
        return 1;
    }
    if (child == 0) {
        // The tunnel must not outlive its supervisor, whatever ends it (also when it ended
        // before this line).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != self)
            _exit(127);
        // The real program starts as it would on its own: default handlers, nothing
        // blocked. An end signal from here on ends this child (before the exec) or reaches
        // the program.
        struct sigaction original
        {
        };
        original.sa_handler = SIG_DFL;
        sigemptyset(&original.sa_mask);
        for (int sig : endSignals)
            sigaction(sig, &original, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("ZAVIX_WINSIM_HOSTED_BY", selfText.c_str(), 1);
        std::vector<char *> cargs;
        for (auto &a : real)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        stallIfAsked("exec");
        execv(ZAVIX_REAL_OPENVPN, cargs.data());
        perror("openvpn stand-in: exec");
        _exit(127);
    }
    sigprocmask(SIG_UNBLOCK, &ends, nullptr);

    ExitEventWatch watch(eventName);
    bool ending = false;
    bool killed = false;
    struct timespec endedAt
    {
    };
    struct timespec sentAt
    {
    };
    for (;;) {
        int status = 0;
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return 1;
        if (!ending) {
            // Waits a little for the event; an end signal cuts the wait short or is seen
            // at the next pass.
            if (g_endAsked || watch.waitSignalled(50)) {
                ending = true;
                clock_gettime(CLOCK_MONOTONIC, &endedAt);
                sentAt = endedAt;
                kill(child, SIGTERM);
            }
            continue;
        }
        if (!killed && elapsedMs(endedAt) >= killAfterMs) {
            fprintf(stderr, "openvpn stand-in: OpenVPN did not end within %ld ms; killed\n",
                killAfterMs);
            kill(child, SIGKILL);
            killed = true;
        } else if (!killed && elapsedMs(sentAt) >= resendEveryMs) {
            clock_gettime(CLOCK_MONOTONIC, &sentAt);
            kill(child, SIGTERM);
        }
        usleep(50 * 1000);
    }
}
