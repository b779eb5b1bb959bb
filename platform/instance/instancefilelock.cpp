#include "platform/instance/instancefilelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString systemError(const char *call, int number)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(call), QString::fromLocal8Bit(std::strerror(number)));
}

} // namespace

InstanceFileLock::InstanceFileLock(const QString &path)
    : m_path(path)
{ }

InstanceFileLock::~InstanceFileLock()
{
    release();
}

bool InstanceFileLock::take()
{
    if (m_fd != -1)
        return true;
    m_busy = false;
    m_holder = InstanceProcess();
    m_error.clear();
    const QByteArray path = QFile::encodeName(m_path);
    struct stat file;
    struct stat now;
    // Another copy that replaces the file at the same moment may take the place of the one
    // locked here: the lock counts only on the file at the path.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Never through a link someone put in its place. Only this user may open it: a lock
        // that another user could take on it (a read-only descriptor is enough for flock) would
        // keep this user's copy out. A file of another owner or mode (another user's, or an
        // earlier version's, mode 0644) is replaced by one of this user's own.
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd != -1 && ::fstat(fd, &file) == 0
            && (file.st_uid != ::geteuid() || (file.st_mode & 07777) != 0600)) {
            ::close(fd);
            fd = -1;
            if (::unlink(path.constData()) == 0 || errno == ENOENT)
                continue;
        }
        if (fd == -1 || ::fstat(fd, &file) != 0) {
            m_error = systemError("open", errno);
            if (fd != -1)
                ::close(fd);
            return false;
        }
        int result = -1;
        do
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        while (result == -1 && errno == EINTR);
        const int error = errno;
        if (result == 0 && ::stat(path.constData(), &now) == 0 && now.st_dev == file.st_dev
            && now.st_ino == file.st_ino) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
        if (result == 0)
            continue;
        if (error != EWOULDBLOCK) {
            m_error = systemError("flock", error);
            return false;
        }
        m_busy = true;
        // The system's list of locks names the process that took it: "1: FLOCK ADVISORY
        // WRITE <pid> <major>:<minor>:<inode> 0 EOF".
        const QByteArray id = QByteArray::number(major(file.st_dev), 16).rightJustified(2, '0')
            + ':' + QByteArray::number(minor(file.st_dev), 16).rightJustified(2, '0') + ':'
            + QByteArray::number(qulonglong(file.st_ino));
        QFile locks(QStringLiteral("/proc/locks"));
        if (locks.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : locks.readAll().split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() > 5 && fields.at(1) == "FLOCK" && fields.at(5) == id) {
                    m_holder = InstanceProcess::of(fields.at(4).toLongLong());
                    break;
                }
            }
        }
        m_error
            = QStringLiteral("%1 is locked by %2")
                  .arg(m_path,
                      m_holder.isKnown() ? m_holder.describe() : QStringLiteral("another process"));
        return false;
    }
    m_error = QStringLiteral("%1 keeps changing").arg(m_path);
    return false;
}

void InstanceFileLock::release()
{
    if (m_fd == -1)
        return;
    // Closing the only descriptor gives the lock up.
    ::close(m_fd);
    m_fd = -1;
}
