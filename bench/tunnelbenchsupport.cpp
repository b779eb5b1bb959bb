/*
 * Supports the tunnel benchmarks. HeldFixture runs a script with --hold and keeps its KEY=VALUE
 * lines; startInside starts it and moves the calling thread into the client namespace through
 * NamespaceEntry. NamespaceEntry's leave() returns the thread and lists the threads left outside.
 * connectOpenVpnAlone times OpenVPN run directly, and the phase helpers align pairs to points in
 * the wall-clock second.
 */
#include "tunnelbenchsupport.h"

#include "holdoutput.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace TunnelBench {

HeldFixture::HeldFixture(const QString &scriptFromSourceRoot)
    // Not from __FILE__: a compiler cache with a base folder makes that relative to the build.
    : script(QDir(QStringLiteral(ZAVIX_SOURCE_DIR)).filePath(scriptFromSourceRoot))
{ }

HeldFixture::~HeldFixture()
{
    // The script's standard input is closed, it is given 20 s, and only then is it killed.
    if (process.state() != QProcess::NotRunning) {
        process.closeWriteChannel();
        if (!process.waitForFinished(20000))
            process.kill();
    }
}

bool HeldFixture::start()
{
    process.start(QStringLiteral("bash"), { script, QStringLiteral("--hold") });
    const HoldOutput out = readHoldOutput(process, 60000);
    // Any status other than Ready gets this same message, whatever went wrong.
    if (out.status != HoldOutput::Ready) {
        error = QStringLiteral("needs root, /dev/net/tun and openvpn (network namespaces)");
        return false;
    }
    for (auto it = out.values.cbegin(); it != out.values.cend(); ++it)
        env.insert(it.key(), it.value());
    return true;
}

NamespaceEntry::NamespaceEntry(const QString &name)
{
    // The calling thread's own namespace, not the process's, is kept open as the way back until
    // the destructor.
    home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(
        QByteArray("/var/run/netns/" + name.toLocal8Bit()).constData(), O_RDONLY | O_CLOEXEC);
    // entered is true only when both files opened and setns succeeded; otherwise the thread stays
    // where it was.
    entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

NamespaceEntry::~NamespaceEntry()
{
    // A wait of 0 checks the threads once, and the list it returns is dropped.
    if (entered)
        leave(0);
    if (home >= 0)
        ::close(home);
}

namespace {

QString readLink(const QByteArray &path)
{
    // readlink writes no terminator, so the string is built from the returned length.
    char target[64] = {};
    const ssize_t length = ::readlink(path.constData(), target, sizeof(target) - 1);
    return length > 0 ? QString::fromLatin1(target, int(length)) : QString();
}

} // namespace

QStringList NamespaceEntry::leave(int waitMs)
{
    if (!entered)
        return {};
    // Waits for the pool's work, then ends its threads (Qt 5 resets the pool there).
    QThreadPool::globalInstance()->waitForDone();
    ::setns(home, CLONE_NEWNET);
    entered = false;
    // The link text is read after returning, in the form threadsOutside compares against.
    const QString homeNamespace = readLink("/proc/thread-self/ns/net");
    QElapsedTimer waited;
    waited.start();
    QStringList elsewhere = threadsOutside(homeNamespace);
    // Polls every 100 ms until no thread is outside or waitMs has passed.
    while (!elsewhere.isEmpty() && waited.elapsed() < waitMs) {
        QThread::msleep(100);
        elsewhere = threadsOutside(homeNamespace);
    }
    return elsewhere;
}

QStringList threadsOutside(const QString &homeNamespace)
{
    QStringList found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString ns
            = readLink(QFile::encodeName(tasks.filePath(id) + QStringLiteral("/ns/net")));
        // A thread that ended between the listing and the look-up has no namespace left.
        if (ns.isEmpty() || ns == homeNamespace)
            continue;
        QFile comm(tasks.filePath(id) + QStringLiteral("/comm"));
        const QString name = comm.open(QIODevice::ReadOnly)
            ? QString::fromLocal8Bit(comm.readAll()).trimmed()
            : QString();
        found << QStringLiteral("%1 (%2)").arg(id, name);
    }
    return found;
}

bool startInside(HeldFixture &fixture, std::unique_ptr<NamespaceEntry> &inside, QString *error)
{
    if (!fixture.start()) {
        *error = fixture.error;
        return false;
    }
    // The first network access manager of the process starts threads that live as long as
    // the process (Qt's bearer thread and its D-Bus connection): started out here, where the
    // program has them long before any connect, they are not born in the client namespace.
    {
        QNetworkAccessManager manager;
    }
    inside.reset(new NamespaceEntry(fixture.env.value(QStringLiteral("ZAVIX_NETNS_CLIENT"))));
    if (!inside->entered) {
        *error = QStringLiteral("cannot enter the client network namespace");
        return false;
    }
    return true;
}

bool writeCredentials(const QString &path, const QString &user, const QString &password)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    // User name and password, one per line, each ending in a newline.
    const QByteArray text = (user + QLatin1Char('\n') + password + QLatin1Char('\n')).toLocal8Bit();
    return file.write(text) == text.size();
}

double connectOpenVpnAlone(const QString &dir, const QString &credentials)
{
    QProcess openvpn;
    openvpn.setWorkingDirectory(dir);
    openvpn.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    QString program = QStandardPaths::findExecutable(QStringLiteral("openvpn"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("openvpn"), { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    openvpn.start(program,
        { "--ignore-unknown-option", "dhcp-renew", "--config", "config.ovpn", "--auth-user-pass",
            credentials, "--auth-nocache" });
    QByteArray out;
    double ms = -1;
    // Each wait allows 20 s without output; if output stops that long or the process ends before
    // the completion line, ms stays -1.
    while (openvpn.waitForReadyRead(20000)) {
        out += openvpn.readAll();
        if (out.contains("Initialization Sequence Completed")) {
            ms = timer.nsecsElapsed() / 1e6;
            break;
        }
    }
    openvpn.terminate();
    if (!openvpn.waitForFinished(15000))
        openvpn.kill();
    return ms;
}

int phaseOfPair(int pair, int pairs)
{
    // 17 shares no factor with the usual counts of pairs, so every stratum comes once.
    return pairs > 0 ? int(qint64(pair) * 17 % pairs * 1000 / pairs) : 0;
}

void waitForPhase(int phaseMs)
{
    const auto untilPhase = [phaseMs] {
        // With phaseMs 243 and the clock at 900 ms into its second, (243 - 900 + 1000) % 1000 =
        // 343 ms to go.
        return int((phaseMs - QDateTime::currentMSecsSinceEpoch() % 1000 + 1000) % 1000);
    };
    // Events flow until about 20 ms before the phase, then the thread spins in 200 µs steps so
    // that it starts on the exact millisecond.
    if (untilPhase() > 30)
        QTest::qWait(untilPhase() - 20);
    while (untilPhase() != 0)
        QThread::usleep(200);
}

namespace {

void dropDebugLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings and errors still reach standard error, as the message text alone.
    if (type != QtDebugMsg && type != QtInfoMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

QuietLog::QuietLog()
{
    previous = qInstallMessageHandler(dropDebugLines);
}

QuietLog::~QuietLog()
{
    qInstallMessageHandler(previous);
}

} // namespace TunnelBench
