// The IP Helper stand-in's TCP table names the process that owns each socket
// the way Windows does, a process handle is signalled once that process has
// ended, and the Winsock stand-in switches a socket to acknowledging at once. The sockets belong to
// child processes made here (a listener that never accepts, run as "sleep" so that it holds the
// socket and nothing else).
#include "platform/win/winkernel.h"
#include "platform/win/winnetio.h"
#include "platform/win/winsim.h"

#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Row
{
    DWORD state;
    quint16 localPort;
    quint16 remotePort;
    DWORD pid;
};

QList<Row> tcpTable(TCP_TABLE_CLASS tableClass)
{
    QLibrary library(QStringLiteral("Iphlpapi"));
    auto get = reinterpret_cast<GetExtendedTcpTableFn>(library.resolve("GetExtendedTcpTable"));
    if (!get)
        return {};
    std::vector<char> buffer;
    DWORD size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    while (rc == ERROR_INSUFFICIENT_BUFFER) {
        buffer.resize(size);
        rc = get(buffer.empty() ? nullptr : buffer.data(), &size, TRUE, AF_INET, tableClass, 0);
    }
    QList<Row> rows;
    if (rc != NO_ERROR)
        return rows;
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &r = table->table[i];
        rows.append({ r.dwState, ntohs(quint16(r.dwLocalPort)), ntohs(quint16(r.dwRemotePort)),
            r.dwOwningPid });
    }
    return rows;
}

// The owner the table gives the socket with these ports (0 when there is none).
DWORD ownerOf(quint16 localPort, quint16 remotePort, DWORD state)
{
    for (const Row &r : tcpTable(TCP_TABLE_OWNER_PID_ALL)) {
        if (r.localPort == localPort && r.remotePort == remotePort && r.state == state)
            return r.pid;
    }
    return 0;
}

// Processes started for one test: a listener on 127.0.0.1, possibly below an
// intermediate process that stands for it (as the OpenVPN stand-in does).
struct Listener
{
    pid_t host = 0; // the intermediate process, or 0
    pid_t holder = 0;
    quint16 port = 0;

    enum Kind { Plain, Hosted, ForgedHost };

    bool start(Kind kind)
    {
        int ports[2];
        int pids[2];
        if (::pipe(ports) != 0 || ::pipe(pids) != 0)
            return false;
        // Built before fork: the child may only make system calls.
        static char sleepPath[] = "/bin/sleep";
        static char sixty[] = "60";
        char *argv[] = { sleepPath, sixty, nullptr };
        char forged[] = "ZAVIX_WINSIM_HOSTED_BY=1";
        char *envp[] = { nullptr, nullptr };
        auto listenAndSleep = [&](char *environment) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = PF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
                || ::listen(s, 4) != 0
                || ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0)
                ::_exit(1);
            const quint16 p = ntohs(address.sin_port);
            const pid_t self = ::getpid();
            if (::write(ports[1], &p, sizeof(p)) != sizeof(p)
                || ::write(pids[1], &self, sizeof(self)) != sizeof(self))
                ::_exit(1);
            envp[0] = environment;
            ::execve(sleepPath, argv, envp);
            ::_exit(127);
        };
        const pid_t first = ::fork();
        if (first < 0)
            return false;
        if (first == 0) {
            if (kind != Hosted)
                listenAndSleep(kind == ForgedHost ? forged : nullptr);
            // "ZAVIX_WINSIM_HOSTED_BY=<own pid>", without the allocator after fork.
            char own[64] = "ZAVIX_WINSIM_HOSTED_BY=";
            char digits[16];
            int n = 0;
            for (pid_t v = ::getpid(); v > 0; v /= 10)
                digits[n++] = char('0' + v % 10);
            char *at = own + sizeof("ZAVIX_WINSIM_HOSTED_BY=") - 1;
            while (n > 0)
                *at++ = digits[--n];
            *at = 0;
            if (::fork() == 0)
                listenAndSleep(own);
            ::execve(sleepPath, argv, envp);
            ::_exit(127);
        }
        if (kind == Hosted)
            host = first;
        const bool ok = ::read(ports[0], &port, sizeof(port)) == sizeof(port)
            && ::read(pids[0], &holder, sizeof(holder)) == sizeof(holder);
        for (int fd : { ports[0], ports[1], pids[0], pids[1] })
            ::close(fd);
        return ok;
    }

    void stop()
    {
        for (pid_t pid : { holder, host }) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0); // the holder of a hosted listener is not ours to reap
            }
        }
        holder = host = 0;
    }
    ~Listener() { stop(); }
};

// A connection to the listener that it never accepts.
int connectTo(quint16 port, quint16 *localPort)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = PF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return -1;
    socklen_t length = sizeof(address);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    *localPort = ntohs(address.sin_port);
    return s;
}

} // namespace

class TestTcpOwner : public QObject
{
    Q_OBJECT

    QTemporaryDir state;

private slots:
    void init() { WinSim::setStateDir(state.filePath(QStringLiteral("winsim"))); }

    void ownerIsTheProcessWindowsWouldName_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("plain listener") << int(Listener::Plain);
        QTest::newRow("real program run by a stand-in") << int(Listener::Hosted);
        QTest::newRow("claims a host that is not its parent") << int(Listener::ForgedHost);
    }

    void ownerIsTheProcessWindowsWouldName()
    {
        QFETCH(int, kind);
        Listener listener;
        QVERIFY(listener.start(Listener::Kind(kind)));
        const DWORD expected = DWORD(kind == Listener::Hosted ? listener.host : listener.holder);
        QCOMPARE(ownerOf(listener.port, 0, MIB_TCP_STATE_LISTEN), expected);

        quint16 localPort = 0;
        const int s = connectTo(listener.port, &localPort);
        QVERIFY(s >= 0);
        // Our end is ours; the far end waits unaccepted in the listener's queue and so
        // belongs to the listener's owner.
        QCOMPARE(ownerOf(localPort, listener.port, MIB_TCP_STATE_ESTAB), DWORD(::getpid()));
        QCOMPARE(ownerOf(listener.port, localPort, MIB_TCP_STATE_ESTAB), expected);
        bool listed = false;
        for (const Row &r : tcpTable(TCP_TABLE_OWNER_PID_LISTENER)) {
            QCOMPARE(r.state, DWORD(MIB_TCP_STATE_LISTEN));
            listed |= r.localPort == listener.port;
        }
        QVERIFY(listed);
        ::close(s);
    }

    void tableCanBeMadeToFail()
    {
        WinSim::updateState([](QJsonObject &s) {
            s.insert("iphlpapi", QJsonObject { { "tcpTableFails", true } });
            return true;
        });
        QLibrary library(QStringLiteral("Iphlpapi"));
        auto get = reinterpret_cast<GetExtendedTcpTableFn>(library.resolve("GetExtendedTcpTable"));
        QVERIFY(get);
        DWORD size = 0;
        QCOMPARE(get(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0),
            DWORD(ERROR_NOT_SUPPORTED));
    }

    // Winsock's acknowledgement frequency of 1 takes the socket out of delayed
    // acknowledgements (Linux: TCP_QUICKACK reads 1 again); other control codes fail.
    void ackFrequencyOfOneAcknowledgesAtOnce()
    {
        Listener listener;
        QVERIFY(listener.start(Listener::Plain));
        quint16 localPort = 0;
        const int s = connectTo(listener.port, &localPort);
        QVERIFY(s >= 0);
        const auto quickAck = [s] {
            int value = -1;
            socklen_t length = sizeof(value);
            ::getsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &value, &length);
            return value;
        };
        const int delayed = 0;
        QCOMPARE(::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &delayed, sizeof(delayed)), 0);
        QCOMPARE(quickAck(), 0);

        QLibrary library(QStringLiteral("Ws2_32"));
        auto ioctl = reinterpret_cast<WSAIoctlFn>(library.resolve("WSAIoctl"));
        QVERIFY(ioctl);
        UCHAR frequency = 1;
        DWORD returned = 7;
        QCOMPARE(ioctl(SOCKET(s), SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof(frequency), nullptr,
                     0, &returned, nullptr, nullptr),
            0);
        QCOMPARE(quickAck(), 1);
        QCOMPARE(returned, DWORD(0));
        QCOMPARE(ioctl(SOCKET(s), SIO_TCP_SET_ACK_FREQUENCY + 1, &frequency, sizeof(frequency),
                     nullptr, 0, &returned, nullptr, nullptr),
            SOCKET_ERROR);
        ::close(s);
    }

    // A process handle is signalled when the process ends, also before anyone reaps it.
    void processHandleIsSignalledWhenTheProcessEnds()
    {
        Listener listener;
        QVERIFY(listener.start(Listener::Plain));
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(listener.holder));
        QVERIFY(process);
        QCOMPARE(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT));
        ::kill(listener.holder, SIGKILL);
        QCOMPARE(WaitForSingleObject(process, 5000), DWORD(WAIT_OBJECT_0));
        CloseHandle(process);
    }
};

QTEST_GUILESS_MAIN(TestTcpOwner)
#include "tst_tcpowner.moc"
