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
    // Never through a link someone put in its place.
    const int fd = ::open(
        QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd == -1) {
        m_error = systemError("open", errno);
        return false;
    }
    int result = -1;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result == -1 && errno == EINTR);
    if (result == 0) {
        m_fd = fd;
        return true;
    }
    const int error = errno;
    if (error != EWOULDBLOCK) {
        m_error = systemError("flock", error);
        ::close(fd);
        return false;
    }
    m_busy = true;
    // The system's list of locks names the process that took it: "1: FLOCK ADVISORY WRITE
    // <pid> <major>:<minor>:<inode> 0 EOF".
    struct stat file;
    if (::fstat(fd, &file) == 0) {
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
    }
    m_error = QStringLiteral("%1 is locked by %2")
                  .arg(m_path,
                      m_holder.isKnown() ? m_holder.describe() : QStringLiteral("another process"));
    ::close(fd);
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
