#include "platform/instance/instancelock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

constexpr int ownMode = 0600;
// A set that is removed or made again by someone else at the same moment is looked for again;
// only a key that keeps changing under the take runs out of tries.
constexpr int attempts = 20;

QString systemError(const char *call, int number)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(call), QString::fromLocal8Bit(std::strerror(number)));
}

QString userName(uid_t uid)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// A set's entry in the system's list, which every user may read, also of a set whose mode
// lets this user see nothing else: "key semid perms nsems uid gid cuid cgid otime ctime".
struct SetEntry
{
    int id = -1;
    int mode = 0;
    int count = 0;
    uint uid = 0;
    uint cuid = 0;
};

SetEntry setEntry(key_t key)
{
    SetEntry entry;
    QFile list(QStringLiteral("/proc/sysvipc/sem"));
    if (!list.open(QIODevice::ReadOnly))
        return entry;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 7 || fields.at(0).toLongLong() != qint64(key))
            continue;
        entry.id = fields.at(1).toInt();
        entry.mode = fields.at(2).toInt(nullptr, 8) & 0777;
        entry.count = fields.at(3).toInt();
        entry.uid = fields.at(4).toUInt();
        entry.cuid = fields.at(6).toUInt();
    }
    return entry;
}

} // namespace

InstanceLock::InstanceLock(const QString &name)
    : m_name(name)
{ }

InstanceLock::~InstanceLock()
{
    release();
}

int InstanceLock::systemKey(const QString &name, uint userId)
{
    // Fixed for a name and a user on every machine and in every version of the program, which
    // is what lets copies of different folders, builds and temporary folders meet.
    const QByteArray digest = QCryptographicHash::hash(
        name.toUtf8() + '\0' + QByteArray::number(userId), QCryptographicHash::Sha1);
    const quint32 key = qFromBigEndian<quint32>(digest.constData());
    // IPC_PRIVATE (0) would make a new semaphore for every caller.
    return key == quint32(IPC_PRIVATE) ? 1 : int(key);
}

bool InstanceLock::take()
{
    if (m_state == State::Held)
        return true;
    m_state = State::Blocked;
    m_holder = InstanceProcess();
    m_error.clear();
    m_removed.clear();
    const uid_t user = ::geteuid();
    const key_t key = key_t(systemKey(m_name, user));
    const QString lock = QStringLiteral("the lock (System V semaphore key 0x%1)")
                             .arg(quint32(key), 8, 16, QLatin1Char('0'));
    for (int attempt = 0; attempt < attempts; ++attempt) {
        int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | ownMode);
        if (id == -1 && errno != EEXIST) {
            m_error = lock + QStringLiteral(": ") + systemError("semget", errno);
            return false;
        }
        if (id == -1) {
            id = ::semget(key, 0, 0);
            if (id == -1 && errno == ENOENT)
                continue;
            // Read from the system's list, which shows also a set that shuts this user out.
            const SetEntry set = setEntry(key);
            if (set.id == -1 || (id != -1 && set.id != id))
                continue;
            if (!(id != -1 && set.cuid == user && set.uid == user && set.mode == ownMode
                    && set.count == 1)) {
                // Made by someone else before this user's first copy (or changed since):
                // whatever it holds, it says nothing of a copy of this user.
                const QString what = QStringLiteral("set %1 of user %2, mode %3")
                                         .arg(set.id)
                                         .arg(userName(set.uid))
                                         .arg(set.mode, 4, 8, QLatin1Char('0'));
                if (::semctl(set.id, 0, IPC_RMID) == 0) {
                    m_removed = lock + QStringLiteral(": ") + what;
                    continue;
                }
                if (errno == EIDRM || errno == EINVAL)
                    continue;
                m_error = lock
                    + QStringLiteral(" is taken by another user's %1, which this user may not "
                                     "remove; that user or an administrator frees it with "
                                     "\"ipcrm -S 0x%2\"")
                          .arg(what)
                          .arg(quint32(key), 8, 16, QLatin1Char('0'));
                return false;
            }
        }
        // In one step: free (0), then held by this process, with the kernel's undo.
        struct sembuf take[2];
        std::memset(take, 0, sizeof take);
        take[0].sem_flg = IPC_NOWAIT;
        take[1].sem_op = 1;
        take[1].sem_flg = SEM_UNDO | IPC_NOWAIT;
        if (::semop(id, take, 2) == 0) {
            m_semaphore = id;
            m_state = State::Held;
            return true;
        }
        if (errno == EAGAIN) {
            // Only this user's processes may change it, each with the kernel's undo: the
            // last one that did is the holder.
            m_state = State::HeldByCopy;
            m_holder = InstanceProcess::of(::semctl(id, 0, GETPID));
            m_error = QStringLiteral("held by ") + m_holder.describe();
            return false;
        }
        if (errno != EIDRM && errno != EINVAL && errno != EINTR) {
            m_error = lock + QStringLiteral(": ") + systemError("semop", errno);
            return false;
        }
    }
    m_error = lock + QStringLiteral(" keeps changing");
    return false;
}

void InstanceLock::release()
{
    if (m_state != State::Held) {
        m_state = State::Free;
        return;
    }
    struct sembuf op;
    std::memset(&op, 0, sizeof op);
    op.sem_op = -1;
    op.sem_flg = short(IPC_NOWAIT | SEM_UNDO);
    // It fails only when the set was removed, which took the hold with it.
    while (::semop(m_semaphore, &op, 1) == -1 && errno == EINTR) { }
    m_state = State::Free;
    m_semaphore = -1;
}
