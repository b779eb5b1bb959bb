/*
 * Turns the test process into its own Linux sandbox and then shapes the filesystem and network
 * inside it. enter unshares a mount and network namespace, makes the whole mount tree private and
 * brings loopback up. The mounting helpers should follow it so their mounts stay inside the
 * namespace. scratchDir lazily creates one tmpfs-backed folder, and resolveToLoopback writes a
 * hosts file there before bind-mounting it over /etc/hosts. privateProgramFolder hides the
 * executable's folder under a tmpfs and links chosen programs back in, ip runs iproute2, and
 * closedToOthers climbs parent folders looking for one without the others-execute bit.
 */
#include "testnamespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Joins the failed step's name with the text of the current errno, so it must be called straight
// after the failing call, before anything else can change errno.
QString errnoText(const char *what)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

bool loopbackUp(QString *error)
{
    // The socket only serves as a handle for the interface ioctls; SOCK_CLOEXEC keeps it out of
    // processes started later.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errnoText("socket");
        return false;
    }
    ifreq req {};
    // Copies at most IFNAMSIZ-1 bytes, and the zero-initialised request keeps the name terminated.
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags |= IFF_UP;
        ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    // ok is false after either ioctl fails, and errno still belongs to that call because close has
    // not run yet.
    if (!ok)
        *error = errnoText("bring lo up");
    close(fd);
    return ok;
}

} // namespace

bool TestNamespace::enter(QString *error, bool *unavailable)
{
    if (unavailable)
        *unavailable = false;
    // CLONE_NEWNS also unshares filesystem attributes, which the kernel refuses while other
    // threads share them, so this must run before any thread starts. Only this step sets
    // unavailable; later failures are ordinary errors.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        *error = errnoText("unshare(CLONE_NEWNS | CLONE_NEWNET) (these tests need root)");
        if (unavailable)
            *unavailable = true;
        return false;
    }
    // Nothing mounted from here on may reach the host's mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *error = errnoText("make / private");
        return false;
    }
    // loopbackUp fills error itself, so its result is passed straight through.
    return loopbackUp(error);
}

bool TestNamespace::enterIpc(QString *error)
{
    if (unshare(CLONE_NEWIPC) != 0) {
        *error = errnoText("unshare(CLONE_NEWIPC) (these tests need root)");
        return false;
    }
    return true;
}

// Created once per process and cached in a function-local static. A failure leaves dir empty, so
// the next call tries again with a fresh template.
QString TestNamespace::scratchDir()
{
    static QString dir;
    if (!dir.isEmpty())
        return dir;
    // mkdtemp replaces the trailing six X characters in place, so templ then holds the created
    // path.
    QByteArray templ = QDir::tempPath().toLocal8Bit() + "/zavix-services-XXXXXX";
    if (!mkdtemp(templ.data()))
        return QString();
    // The empty directory left on the host is removed at exit; its contents live
    // in a tmpfs that only this namespace sees.
    if (mount("tmpfs", templ.constData(), "tmpfs", 0, "mode=0700") != 0) {
        // On a failed mount the just-made folder is removed, so nothing is left on the host.
        rmdir(templ.constData());
        return QString();
    }
    dir = QString::fromLocal8Bit(templ);
    // The exit handler must capture nothing to convert to a function pointer for atexit, so the
    // path is kept in a second static.
    static const QByteArray path = templ;
    std::atexit([] {
        // MNT_DETACH unmounts even while files inside are still open, and rmdir then removes the
        // now-empty mount point.
        umount2(path.constData(), MNT_DETACH);
        rmdir(path.constData());
    });
    return dir;
}

// A file is bound over an existing file and a folder over a folder; paths are converted with the
// filesystem encoding, and the error names both of them.
bool TestNamespace::bindMount(const QString &source, const QString &target, QString *error)
{
    if (mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), nullptr,
            MS_BIND, nullptr)
        != 0) {
        *error
            = errnoText("bind mount") + QLatin1Char(' ') + source + QLatin1String(" -> ") + target;
        return false;
    }
    return true;
}

bool TestNamespace::resolveToLoopback(
    const QStringList &names, const QString &address, QString *error)
{
    const QString scratch = scratchDir();
    if (scratch.isEmpty()) {
        *error = QStringLiteral("no scratch directory");
        return false;
    }
    QFile hosts(scratch + QStringLiteral("/hosts"));
    if (!hosts.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = hosts.errorString();
        return false;
    }
    QByteArray text = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";
    for (const QString &name : names)
        text += address.toLatin1() + ' ' + name.toLatin1() + '\n';
    hosts.write(text);
    hosts.close();
    // The bind mount shadows /etc/hosts only in this mount namespace, because enter made /
    // private.
    return bindMount(hosts.fileName(), QStringLiteral("/etc/hosts"), error);
}

bool TestNamespace::privateProgramFolder(const QStringList &programsToLink, QString *error)
{
    const QString folder = QCoreApplication::applicationDirPath();
    // Covering the test binary's folder with tmpfs hides every file that was there; the already
    // running process keeps its image.
    if (mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "mode=0755") != 0) {
        *error = errnoText("tmpfs over the program folder");
        return false;
    }
    const QString binDir = qEnvironmentVariable("ZAVIX_BIN_DIR");
    for (const QString &program : programsToLink) {
        const QString source = binDir + QLatin1Char('/') + program;
        // QFile::link makes a symbolic link and fails if the name already exists, so a program
        // listed twice fails here.
        if (!QFile::link(source, folder + QLatin1Char('/') + program)) {
            *error = QStringLiteral("cannot link ") + source;
            return false;
        }
    }
    return true;
}

bool TestNamespace::ip(const QStringList &args, QString *error)
{
    // iproute2 lives in sbin, which a CI environment's PATH may lack.
    QString program = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("ip"),
            { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                QStringLiteral("/bin") });
    QProcess p;
    // Output and errors are merged, so a failure message carries whatever ip printed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // If no executable was found, bare "ip" is tried; if that cannot start, waitForFinished
    // returns false and the error path runs.
    p.start(program.isEmpty() ? QStringLiteral("ip") : program, args);
    // A ten-second limit applies, and a timeout, a crash or a non-zero exit all count as failure.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("ip ") + args.join(QLatin1Char(' ')) + QLatin1String(": ")
            + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

QString TestNamespace::closedToOthers(const QString &path)
{
    // Starts at the folder holding path and climbs one parent per step, never checking the root.
    // For /home/u/build/bin with /home/u lacking o+x, it checks /home/u/build, then /home/u, and
    // returns /home/u.
    for (QFileInfo folder(QFileInfo(path).absolutePath()); !folder.isRoot();
         folder = QFileInfo(folder.absolutePath())) {
        if (!(folder.permissions() & QFileDevice::ExeOther))
            return folder.absoluteFilePath();
    }
    return QString();
}
