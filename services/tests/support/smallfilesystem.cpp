/*
 * Gives a test a full disk: a tmpfs mounted over a folder and filled by one hidden filler file
 * until writes fail, then trimmed to leave the room asked for; makeRoom deletes the filler. The
 * mount's success and any failure reason are kept for the caller. The unmount is a lazy detach, so
 * files still open do not block it.
 */
#include "smallfilesystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString fillerName = QStringLiteral("/.filler");

} // namespace

bool SmallFileSystem::enterOwnMounts()
{
    // Makes every mount private, recursively, so the tmpfs mounted later does not spread back to
    // the parent namespace.
    return ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

SmallFileSystem::SmallFileSystem(const QString &folder, const QByteArray &size)
    : folder(folder)
{
    const QByteArray options = "size=" + size + ",mode=0755";
    mounted
        = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData())
        == 0;
    // errno is read right after the failed mount, before anything else can change it.
    if (!mounted)
        errorText = QStringLiteral("cannot mount a small file system over %1: %2")
                        .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted)
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

bool SmallFileSystem::fill(qint64 roomBytes)
{
    QFile filler(folder + fillerName);
    // Unbuffered, so each write reaches the file system and a lack of space shows on that write.
    if (!mounted || !filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // Page by page: the last write, short or failed, found no room.
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size()) { }
    // On a 64k tmpfs filled to 65536 bytes, a roomBytes of 8192 truncates the filler to 57344; a
    // request larger than the file truncates it to 0.
    return roomBytes <= 0 || filler.resize(qMax<qint64>(0, filler.size() - roomBytes));
}

void SmallFileSystem::makeRoom()
{
    // After this, fill() can be called again.
    QFile::remove(folder + fillerName);
}

bool SmallFileSystem::setImmutable(const QString &path, bool immutable, QString *why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    int flags = 0;
    // Reads the current flags first, so only the immutable bit changes.
    bool done = fd != -1 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    *why = QString::fromLocal8Bit(std::strerror(errno));
    if (fd != -1)
        ::close(fd);
    return done;
}
