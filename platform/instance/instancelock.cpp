#include "platform/instance/instancelock.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

// Read by everyone, so that another user's start can tell who holds the lock; changed by the
// owner only, so that no other user can take or hold it.
constexpr int semaphoreMode = 0644;

QString systemError(const char *call, int number)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(call), QString::fromLocal8Bit(std::strerror(number)));
}

// The semaphore of another user: who owns it, when the mode lets this process see it.
QString otherUsersLock(key_t key)
{
    const int id = ::semget(key, 0, 0);
    struct semid_ds info;
    std::memset(&info, 0, sizeof info);
    if (id == -1 || ::semctl(id, 0, IPC_STAT, &info) == -1)
        return QStringLiteral("the lock belongs to another user");
    const int holder = ::semctl(id, 0, GETVAL) > 0 ? ::semctl(id, 0, GETPID) : 0;
    return holder > 0 ? QStringLiteral("the lock belongs to user %1 and is held by process %2")
                            .arg(info.sem_perm.uid)
                            .arg(holder)
                      : QStringLiteral("the lock belongs to user %1, who alone may take it")
                            .arg(info.sem_perm.uid);
}

} // namespace

InstanceLock::InstanceLock(const QString &name)
    : m_name(name)
{ }

InstanceLock::~InstanceLock()
{
    release();
}

int InstanceLock::systemKey(const QString &name)
{
    // Fixed for a name on every machine and in every version of the program, which is what
    // lets copies of different folders, builds and temporary folders meet.
    const QByteArray digest = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1);
    const quint32 key = qFromBigEndian<quint32>(digest.constData());
    // IPC_PRIVATE (0) would make a new semaphore for every caller.
    return key == quint32(IPC_PRIVATE) ? 1 : int(key);
}

bool InstanceLock::take()
{
    if (m_held)
        return true;
    m_error.clear();
    const key_t key = key_t(systemKey(m_name));
    // A semaphore made here starts at 0, which is "free": there is no moment between making
    // and setting it up in which another process could find it half made.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int id = ::semget(key, 1, IPC_CREAT | semaphoreMode);
        if (id == -1) {
            m_error = errno == EACCES ? otherUsersLock(key) : systemError("semget", errno);
            return false;
        }
        // Both at once or neither: while the count is 0, make it 1. SEM_UNDO has the kernel
        // take the 1 back when this process ends.
        struct sembuf ops[2];
        std::memset(ops, 0, sizeof ops);
        ops[0].sem_num = 0;
        ops[0].sem_op = 0;
        ops[0].sem_flg = IPC_NOWAIT;
        ops[1].sem_num = 0;
        ops[1].sem_op = 1;
        ops[1].sem_flg = SEM_UNDO | IPC_NOWAIT;
        if (::semop(id, ops, 2) == 0) {
            m_semaphore = id;
            m_held = true;
            return true;
        }
        const int error = errno;
        if (error == EAGAIN) {
            const int holder = ::semctl(id, 0, GETPID);
            m_error = holder > 0 ? QStringLiteral("held by process %1").arg(holder)
                                 : QStringLiteral("held by a process of another PID namespace");
            return false;
        }
        if (error == EACCES) {
            m_error = otherUsersLock(key);
            return false;
        }
        // Removed (ipcrm) between finding and using it, or interrupted: once more.
        if (error != EIDRM && error != EINVAL && error != EINTR) {
            m_error = systemError("semop", error);
            return false;
        }
    }
    m_error = QStringLiteral("the lock's semaphore keeps being removed");
    return false;
}

void InstanceLock::release()
{
    if (!m_held)
        return;
    struct sembuf op;
    std::memset(&op, 0, sizeof op);
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO | IPC_NOWAIT;
    // It fails only when the semaphore was removed, which took the hold with it.
    while (::semop(m_semaphore, &op, 1) == -1 && errno == EINTR) { }
    m_held = false;
    m_semaphore = -1;
}
