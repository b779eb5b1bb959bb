// The display lock of the private X servers (scripts/xserver.sh, which every test, benchmark
// and script starts its X server with): starts made at the same moment take a display each,
// also where killed runs left stale locks, and none takes a display whose lock holder runs.
// And the server keeps a client that connects while its last one leaves.
// The test has its own /tmp (a tmpfs in a private mount namespace) and network namespace (the
// X servers' abstract sockets), so that its locks and servers meet no other X server; the
// script runs from a copy in that /tmp.

#include "testnamespace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include <xcb/xcb.h>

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

// One start of the script, ended as its owner ends it (its input closes; a TERM after that),
// however the test leaves: its X server never outlives the test.
class Start : public QProcess
{
public:
    Start()
    {
        setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start(
            QStringLiteral("bash"), { QString::fromLatin1(scriptCopy), QStringLiteral("--serve") });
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
    void clientArrivingAsTheLastLeaves();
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

    QTest::newRow("every display free") << QList<int>() << QList<int>();
    QTest::newRow("a killed run's lock on the first display") << QList<int> { 0 } << QList<int>();
    QTest::newRow("killed runs' locks on the first three displays")
        << QList<int> { 0, 1, 2 } << QList<int>();
    QTest::newRow("a held display before a stale one, and after it")
        << QList<int> { 1 } << QList<int> { 0, 2 };
}

void TestXServerLock::startsAtOnce()
{
    QFETCH(QList<int>, stale);
    QFETCH(QList<int>, held);

    for (int round = 0; round < rounds; ++round) {
        QVERIFY(QDir(QStringLiteral("/tmp"))
                    .entryList({ QStringLiteral(".X*-lock") }, QDir::Hidden | QDir::Files)
                    .isEmpty());
        for (int display : qAsConst(stale))
            QVERIFY(writeLock(display, goneOwner()));
        // This test runs: its locks are held.
        for (int display : qAsConst(held))
            QVERIFY(writeLock(display, QCoreApplication::applicationPid()));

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
            QVERIFY2(!held.contains(displays.at(i)), qPrintable(QString::number(displays.at(i))));
            // Its lock is its own: no other start removed it or took its place.
            QCOMPARE(lockOwner(displays.at(i)), starts.at(i)->processId());
        }
        for (int display : qAsConst(stale))
            QVERIFY(distinct.contains(display));

        for (const auto &start : starts)
            start->closeWriteChannel();
        for (const auto &start : starts) {
            QVERIFY(start->waitForFinished(timeoutMs));
            QCOMPARE(start->exitCode(), 0);
        }
        for (int display : qAsConst(displays))
            QCOMPARE(lockOwner(display), qint64(-1));
        for (int display : qAsConst(held)) {
            QCOMPARE(lockOwner(display), QCoreApplication::applicationPid());
            QVERIFY(QFile::remove(lockPath(display)));
        }
    }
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
int main(int argc, char **argv)
{
    QString error;
    bool unavailable = false;
    if (!TestNamespace::enter(&error, &unavailable)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return unavailable ? testSkippedExitCode : 1;
    }
    QFile script(QStringLiteral(ZAVIX_XSERVER_SCRIPT));
    const QByteArray text = script.open(QIODevice::ReadOnly) ? script.readAll() : QByteArray();
    if (text.isEmpty()) {
        std::fprintf(stderr, "cannot read %s\n", ZAVIX_XSERVER_SCRIPT);
        return 1;
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
        std::fprintf(stderr, "cannot mount an empty /tmp\n");
        return 1;
    }
    QFile copy(QString::fromLatin1(scriptCopy));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size() || !copy.flush()) {
        std::fprintf(stderr, "cannot copy the script into the empty /tmp\n");
        return 1;
    }
    copy.close();
    QCoreApplication app(argc, argv);
    TestXServerLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_xserverlock.moc"
