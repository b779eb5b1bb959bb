// The display lock of the private X servers (scripts/xserver.sh, which every test, benchmark
// and script starts its X server with): starts made at the same moment take a display each,
// also where killed runs left stale locks or the socket of a server killed outright, and none
// takes a display whose lock holder runs or on whose socket a server listens. What a start
// killed outright leaves goes: the socket of its server killed outright with the script's end,
// and the server, lock, socket and work folder of a start whose script and keeper were both
// killed with the next start, once nothing of that run needs the server any more.
// And the server keeps a client that connects while its last one leaves.
// The test has its own /tmp (a tmpfs in a private mount namespace, also its TMPDIR) and network
// namespace (the X servers' abstract sockets), so that its locks and servers meet no other X
// server; the script runs from a copy in that /tmp, beside a copy of what it sources.

#include "testnamespace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSet>
#include <QTemporaryFile>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The script as the starts run it: a copy in the test's own /tmp, since the source tree itself
// may lie under the /tmp that the test's empty one hides.
const char scriptCopy[] = "/tmp/xserver.sh";
const char handOnCopy[] = "/tmp/fixture/handon.sh";

// More starts than displays with a lock: the stale locks are raced for by several at once.
constexpr int startCount = 8;
// The race is a matter of moments: a few rounds of it per row.
constexpr int rounds = 4;
constexpr int timeoutMs = 60000;

QString lockPath(int display)
{
    return QStringLiteral("/tmp/.X%1-lock").arg(display);
}

// As the X servers write it: the owner's process id in ten columns.
bool writeLock(int display, qint64 owner)
{
    QFile file(lockPath(display));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QByteArray::number(owner).rightJustified(10, ' ') + '\n') == 11;
}

// The process id a display's lock names; -1 without a lock.
qint64 lockOwner(int display)
{
    QFile file(lockPath(display));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 owner = file.readAll().trimmed().toLongLong(&ok);
    return ok ? owner : -1;
}

// The owner of a stale lock: an id that no process can have (the kernel hands out ids below
// pid_max only), so that it never runs, however long the test takes.
qint64 goneOwner()
{
    QFile file(QStringLiteral("/proc/sys/kernel/pid_max"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().trimmed().toLongLong();
}

QString socketPath(int display)
{
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(display);
}

// A socket file bound at `path`; with `listening`, served by the returned descriptor (a server
// without a lock), else closed at once (the file a server killed outright leaves).
int bindSocket(const QString &path, bool listening)
{
    QDir().mkpath(QStringLiteral("/tmp/.X11-unix"));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(
        address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || (listening && ::listen(fd, 16) != 0)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if (listening)
        return fd;
    ::close(fd);
    return 0;
}

// The processes of the test's own network namespace (the starts and what they start) whose
// command line holds `text` (its arguments separated by NUL bytes).
QList<qint64> processesWith(const QByteArray &text)
{
    const auto networkOf = [](const QString &process) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(process));
        return ::readlink(link.constData(), target, sizeof target - 1) > 0 ? QByteArray(target)
                                                                           : QByteArray();
    };
    const QByteArray network = networkOf(QStringLiteral("self"));
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || networkOf(entry) != network)
            continue;
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (command.open(QIODevice::ReadOnly) && command.readAll().contains(text))
            found << pid;
    }
    return found;
}

// The X server of `display` (":N"), by its command line.
QList<qint64> serversOf(const QByteArray &display)
{
    return processesWith(QByteArray("Xvfb\0", 5) + display + '\0');
}

// The work folders of the script's runs in the test's TMPDIR.
QStringList workFolders()
{
    return QDir(QStringLiteral("/tmp"))
        .entryList({ QStringLiteral("zavix-xserver-*") }, QDir::Dirs | QDir::NoDotAndDotDot);
}

// One start of the script, ended as its owner ends it (its input closes; a TERM after that),
// however the test leaves: its X server never outlives the test. With a command, it runs that
// on the display instead of serving it.
class Start : public QProcess
{
public:
    explicit Start(const QStringList &command = { QStringLiteral("--serve") })
    {
        setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start(QStringLiteral("bash"), QStringList { QString::fromLatin1(scriptCopy) } + command);
    }
    // The display it serves, once it accepts clients (empty when it did not come up).
    QByteArray display()
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!canReadLine() && state() != QProcess::NotRunning && !deadline.hasExpired())
            waitForReadyRead(50);
        return canReadLine() ? readLine().trimmed() : QByteArray();
    }
    ~Start() override
    {
        closeWriteChannel();
        if (!waitForFinished(timeoutMs)) {
            terminate();
            waitForFinished(timeoutMs);
        }
    }
};

void removeLocks()
{
    QDir tmp(QStringLiteral("/tmp"));
    for (const QString &name :
        tmp.entryList({ QStringLiteral(".X*-lock") }, QDir::Hidden | QDir::Files))
        tmp.remove(name);
}

bool acceptsClients(const QByteArray &display)
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(display.constData(), &screen);
    const bool accepted = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return accepted;
}

// A client's connection to `display` through its socket file (as a client in another network
// namespace reaches the server), no setup sent yet; -1 when it cannot connect.
int connectBare(const QByteArray &display)
{
    const QByteArray path = "/tmp/.X11-unix/X" + display.mid(1);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0
        && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server answers the setup of connection `fd` with a success.
bool setUp(int fd)
{
    // Byte order, pad, protocol 11.0, no authorization, pad.
    const char request[12] = { Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 'l' : 'B', 0,
        Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 11 : 0, Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 0 : 11 };
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request)
        return false;
    pollfd readable { fd, POLLIN, 0 };
    if (::poll(&readable, 1, timeoutMs) != 1)
        return false;
    char status = 0;
    return ::recv(fd, &status, 1, 0) == 1 && status == 1;
}

} // namespace

class TestXServerLock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void startsAtOnce_data();
    void startsAtOnce();
    void serverKilledOutright();
    void scriptAndKeeperKilled();
    void clientArrivingAsTheLastLeaves();
    void anotherUserKeepsNoStartWaiting_data();
    void anotherUserKeepsNoStartWaiting();
};

void TestXServerLock::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY(goneOwner() > 0);
}

// A row that failed leaves its locks to itself.
void TestXServerLock::cleanup()
{
    removeLocks();
}

void TestXServerLock::startsAtOnce_data()
{
    QTest::addColumn<QList<int>>("stale");
    QTest::addColumn<QList<int>>("held");
    // The socket file of a server killed outright (nothing listens on it).
    QTest::addColumn<QList<int>>("deadSockets");
    // A server that listens on its socket file without a lock.
    QTest::addColumn<QList<int>>("listening");

    const QList<int> none;
    QTest::newRow("every display free") << none << none << none << none;
    QTest::newRow("a killed run's lock on the first display")
        << QList<int> { 0 } << none << none << none;
    QTest::newRow("killed runs' locks on the first three displays")
        << QList<int> { 0, 1, 2 } << none << none << none;
    QTest::newRow("a held display before a stale one, and after it")
        << QList<int> { 1 } << QList<int> { 0, 2 } << none << none;
    QTest::newRow("a killed server's socket on the first display, its lock gone")
        << none << none << QList<int> { 0 } << none;
    QTest::newRow("killed servers' sockets with their stale locks, one with a held lock")
        << QList<int> { 0, 2 } << QList<int> { 1 } << QList<int> { 0, 1, 2 } << none;
    QTest::newRow("a server listening without a lock on the first display")
        << none << none << none << QList<int> { 0 };
}

void TestXServerLock::startsAtOnce()
{
    QFETCH(QList<int>, stale);
    QFETCH(QList<int>, held);
    QFETCH(QList<int>, deadSockets);
    QFETCH(QList<int>, listening);

    for (int round = 0; round < rounds; ++round) {
        QVERIFY(QDir(QStringLiteral("/tmp"))
                    .entryList({ QStringLiteral(".X*-lock") }, QDir::Hidden | QDir::Files)
                    .isEmpty());
        for (int display : qAsConst(stale))
            QVERIFY(writeLock(display, goneOwner()));
        // This test runs: its locks are held.
        for (int display : qAsConst(held))
            QVERIFY(writeLock(display, QCoreApplication::applicationPid()));
        for (int display : qAsConst(deadSockets))
            QCOMPARE(bindSocket(socketPath(display), false), 0);
        QList<int> servers;
        const auto closeServers = qScopeGuard([&servers, &listening] {
            for (int fd : qAsConst(servers))
                ::close(fd);
            for (int display : qAsConst(listening))
                QFile::remove(socketPath(display));
        });
        for (int display : qAsConst(listening)) {
            servers << bindSocket(socketPath(display), true);
            QVERIFY(servers.last() > 0);
        }

        std::vector<std::unique_ptr<Start>> starts;
        for (int i = 0; i < startCount; ++i)
            starts.push_back(std::make_unique<Start>());
        // Each prints its display once its server accepts clients, and keeps it until its
        // input ends.
        const QDeadlineTimer deadline(timeoutMs);
        QList<int> displays;
        QSet<int> distinct;
        for (const auto &start : starts) {
            while (!start->canReadLine() && start->state() != QProcess::NotRunning
                && !deadline.hasExpired())
                start->waitForReadyRead(50);
            QVERIFY2(start->canReadLine(), "a start did not come up");
            const QByteArray display = start->readLine().trimmed();
            QVERIFY2(display.startsWith(':'), display.constData());
            QVERIFY2(acceptsClients(display), display.constData());
            displays << display.mid(1).toInt();
            distinct << displays.last();
        }
        QCOMPARE(distinct.size(), startCount);
        for (int i = 0; i < startCount; ++i) {
            QVERIFY2(!held.contains(displays.at(i)) && !listening.contains(displays.at(i)),
                qPrintable(QString::number(displays.at(i))));
            // Its lock is its own: no other start removed it or took its place.
            QCOMPARE(lockOwner(displays.at(i)), starts.at(i)->processId());
        }
        for (int display : qAsConst(stale) + deadSockets) {
            if (!held.contains(display))
                QVERIFY(distinct.contains(display));
        }

        for (const auto &start : starts)
            start->closeWriteChannel();
        for (const auto &start : starts) {
            QVERIFY(start->waitForFinished(timeoutMs));
            QCOMPARE(start->exitCode(), 0);
        }
        for (int display : qAsConst(displays)) {
            QCOMPARE(lockOwner(display), qint64(-1));
            QVERIFY(!QFileInfo::exists(socketPath(display)));
        }
        for (int display : qAsConst(held)) {
            QCOMPARE(lockOwner(display), QCoreApplication::applicationPid());
            QVERIFY(QFile::remove(lockPath(display)));
            // A socket under a held lock is its holder's.
            if (deadSockets.contains(display))
                QVERIFY(QFile::remove(socketPath(display)));
        }
        for (int display : qAsConst(listening))
            QVERIFY(QFileInfo::exists(socketPath(display)));
        QCOMPARE(workFolders(), QStringList());
    }
}

// The server killed outright while its script runs: once the script ends, nothing of the
// display is left, its socket neither, and the next start takes the same display.
void TestXServerLock::serverKilledOutright()
{
    QByteArray display;
    {
        Start start;
        display = start.display();
        QVERIFY(display.startsWith(':'));
        const QList<qint64> servers = serversOf(display);
        QCOMPARE(servers.size(), 1);
        QCOMPARE(::kill(pid_t(servers.first()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(serversOf(display).isEmpty(), timeoutMs);
        QVERIFY(QFileInfo::exists(socketPath(display.mid(1).toInt())));
        start.closeWriteChannel();
        QVERIFY(start.waitForFinished(timeoutMs));
    }
    QVERIFY(!QFileInfo::exists(socketPath(display.mid(1).toInt())));
    QCOMPARE(lockOwner(display.mid(1).toInt()), qint64(-1));
    QCOMPARE(workFolders(), QStringList());
    Start next;
    QCOMPARE(next.display(), display);
}

// The script and its keeper killed outright while the command on the display runs: the next
// start leaves the server to that command; once the command has ended too, the next start ends
// the server and removes its lock, socket and work folder.
void TestXServerLock::scriptAndKeeperKilled()
{
    QTemporaryFile displayFile(QStringLiteral("/tmp/display-XXXXXX"));
    QVERIFY(displayFile.open());
    const QByteArray command("sleep\0"
                             "600",
        9);
    Start run({ QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("echo \"$DISPLAY\" >%1; exec sleep 600").arg(displayFile.fileName()) });
    QTRY_VERIFY_WITH_TIMEOUT(displayFile.size() > 0, timeoutMs);
    const QByteArray display = displayFile.readAll().trimmed();
    const int number = display.mid(1).toInt();
    const QList<qint64> servers = serversOf(display);
    QCOMPARE(servers.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!processesWith("keep_server").isEmpty(), timeoutMs);
    // Once the command's shell has made way for it.
    QTRY_COMPARE_WITH_TIMEOUT(processesWith(command).size(), 1, timeoutMs);
    const QList<qint64> commands = processesWith(command);
    const QStringList folders = workFolders();
    QCOMPARE(folders.size(), 1);
    // Whatever the test leaves of the run goes with it.
    const auto leftOver = qScopeGuard([&command, &display] {
        for (const qint64 pid : processesWith(command) + serversOf(display))
            ::kill(pid_t(pid), SIGKILL);
    });
    const qint64 script = run.processId();
    for (const qint64 keeper : processesWith("keep_server"))
        ::kill(pid_t(keeper), SIGKILL);
    ::kill(pid_t(script), SIGKILL);
    QVERIFY(run.waitForFinished(timeoutMs));

    // Its command still runs on the display.
    {
        Start next;
        const QByteArray other = next.display();
        QVERIFY(other.startsWith(':') && other != display);
        QVERIFY(acceptsClients(display));
        QCOMPARE(lockOwner(number), script);
        QVERIFY(workFolders().contains(folders.first()));
    }
    QCOMPARE(::kill(pid_t(commands.first()), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processesWith(command).isEmpty(), timeoutMs);
    {
        Start next;
        // Free again, and the first free one.
        QCOMPARE(next.display(), display);
        QCOMPARE(serversOf(display).size(), 1);
        QVERIFY(!serversOf(display).contains(servers.first()));
        QVERIFY(!workFolders().contains(folders.first()));
    }
    QCOMPARE(processesWith("Xvfb"), QList<qint64>());
    QCOMPARE(lockOwner(number), qint64(-1));
    QVERIFY(!QFileInfo::exists(socketPath(number)));
    QCOMPARE(workFolders(), QStringList());
}

// Until a client that stays connects, short ones come and go (a wait for a window polls with
// xdotool). One that connects as the last of them leaves is served: the server does not reset
// then and drop the connections it took but whose setup it has not read yet.
void TestXServerLock::clientArrivingAsTheLastLeaves()
{
    Start start;
    const QDeadlineTimer deadline(timeoutMs);
    while (!start.canReadLine() && start.state() != QProcess::NotRunning && !deadline.hasExpired())
        start.waitForReadyRead(50);
    QVERIFY2(start.canReadLine(), "the start did not come up");
    const QByteArray display = start.readLine().trimmed();

    int screen = 0;
    xcb_connection_t *last = xcb_connect(display.constData(), &screen);
    const bool lastServed = !xcb_connection_has_error(last);
    const int arriving = connectBare(display);
    const auto closeArriving = qScopeGuard([arriving] {
        if (arriving >= 0)
            ::close(arriving);
    });
    xcb_disconnect(last);
    QVERIFY(lastServed);
    QVERIFY(arriving >= 0);
    // Once another client is served, the server has seen the last one leave (it learns of that
    // before it reads the later connection's setup); one that it dropped with a reset is
    // tried again.
    bool served = false;
    while (!served && !deadline.hasExpired()) {
        xcb_connection_t *probe = xcb_connect(display.constData(), &screen);
        served = !xcb_connection_has_error(probe);
        xcb_disconnect(probe);
    }
    QVERIFY(served);
    QVERIFY(setUp(arriving));
}

// A private network namespace and a private, empty /tmp, entered before Qt starts a thread.
void TestXServerLock::anotherUserKeepsNoStartWaiting_data()
{
    // What user nobody runs (sh) while a start comes up; it says "held" once it holds.
    QTest::addColumn<QString>("nobodysCommand");
    const QString guard = QStringLiteral("/tmp/.zavix-xserver-%1.guard").arg(::geteuid());
    QTest::newRow("a flock on /tmp")
        << QStringLiteral("exec flock /tmp sh -c 'echo held; exec sleep 600'");
    QTest::newRow("its own file at the guard's name, flocked")
        << QStringLiteral("touch %1 && chmod 644 %1 && exec flock %1 sh -c 'echo held; exec "
                          "sleep 600'")
               .arg(guard);
    QTest::newRow("a link at the guard's name")
        << QStringLiteral("ln -s /tmp/.X11-unix %1 && echo held && exec sleep 600").arg(guard);
}

// Nothing user nobody does with the lock files' folder or the name of the starts' own guard
// keeps a start waiting: it takes a display at once, and longer than its own wait for the guard
// would allow.
void TestXServerLock::anotherUserKeepsNoStartWaiting()
{
    QFETCH(QString, nobodysCommand);
    QFile::remove(QStringLiteral("/tmp/.zavix-xserver-%1.guard").arg(::geteuid()));
    // A process group of its own: what holds the flock is a child of the command.
    QProcess nobody;
    nobody.start(QStringLiteral("setsid"),
        { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
            nobodysCommand });
    const auto endNobody = qScopeGuard([&nobody] {
        ::kill(-pid_t(nobody.processId()), SIGKILL);
        nobody.waitForFinished(timeoutMs);
    });
    QVERIFY(nobody.waitForReadyRead(timeoutMs));
    QCOMPARE(nobody.readLine().trimmed(), QByteArray("held"));

    for (int i = 0; i < 2; ++i) {
        Start start;
        const QByteArray display = start.display();
        QVERIFY2(display.startsWith(':'), qPrintable(QString::number(start.exitCode())));
        QVERIFY(acceptsClients(display));
    }
    QVERIFY(QFileInfo(QStringLiteral("/tmp/.X11-unix")).isDir());
}

int main(int argc, char **argv)
{
    QString error;
    bool unavailable = false;
    if (!TestNamespace::enter(&error, &unavailable)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return unavailable ? testSkippedExitCode : 1;
    }
    // Read before the empty /tmp hides them: the source tree may lie under /tmp.
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString scriptPath = QStringLiteral(ZAVIX_XSERVER_SCRIPT);
    const QString handOnPath = QFileInfo(scriptPath).path() + QStringLiteral("/fixture/handon.sh");
    const QByteArray script = read(scriptPath);
    const QByteArray handOn = read(handOnPath);
    if (script.isEmpty() || handOn.isEmpty()) {
        std::fprintf(
            stderr, "cannot read %s or %s\n", qPrintable(scriptPath), qPrintable(handOnPath));
        return 1;
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::fprintf(stderr, "cannot mount an empty /tmp\n");
        return 1;
    }
    QDir().mkpath(QFileInfo(QString::fromLatin1(handOnCopy)).path());
    for (const auto &[path, text] :
        { std::pair<const char *, const QByteArray &> { scriptCopy, script },
            { handOnCopy, handOn } }) {
        QFile copy(QString::fromLatin1(path));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size() || !copy.flush()) {
            std::fprintf(stderr, "cannot copy %s into the empty /tmp\n", path);
            return 1;
        }
    }
    // The work folders of the starts, in the test's own /tmp.
    qputenv("TMPDIR", "/tmp");
    QCoreApplication app(argc, argv);
    TestXServerLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xserverlock.moc"
