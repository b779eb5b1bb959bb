#include "platform/instance/instancelock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

// Any user's copy may take the lock once no copy holds it; holding it means no more than that a
// copy runs, and what holds it is checked on every take.
constexpr int semaphoreMode = 0666;
constexpr unsigned short countIndex = 0;
constexpr unsigned short generationIndex = 1;
constexpr int setSize = 2;
// Below the system's largest semaphore value (32767).
constexpr int generationLimit = 30000;
// A take that meets a change made at the same moment looks again; only a set that keeps
// changing under it runs out of tries.
constexpr int attempts = 50;

union SemaphoreArgument {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

QString systemError(const char *call, int number)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(call), QString::fromLocal8Bit(std::strerror(number)));
}

QString userName(int uid)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid_t(uid), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// The set's entry in the system's list, which every user may read, also of a set whose mode
// lets this user see nothing else: "key semid perms nsems uid gid cuid cgid otime ctime".
QString setOwner(key_t key)
{
    QFile list(QStringLiteral("/proc/sysvipc/sem"));
    if (!list.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || fields.at(0).toLongLong() != qint64(key))
            continue;
        return QStringLiteral("set %1 of user %2, mode %3")
            .arg(QString::fromLatin1(fields.at(1)), userName(fields.at(4).toInt()),
                QString::number(fields.at(2).toInt(nullptr, 8) & 0777, 8)
                    .rightJustified(4, QLatin1Char('0')));
    }
    return QString();
}

QString keyText(key_t key)
{
    return QStringLiteral("0x%1").arg(quint32(key), 8, 16, QLatin1Char('0'));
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
    if (m_state == State::Held)
        return true;
    m_state = State::Free;
    m_holder = InstanceProcess();
    m_error.clear();
    m_takenOverFrom.clear();
    const key_t key = key_t(systemKey(m_name));
    const auto blocked = [this, key](const QString &why) {
        m_state = State::Blocked;
        const QString owner = setOwner(key);
        m_error = QStringLiteral("the lock (System V semaphore key %1%2) %3")
                      .arg(keyText(key), owner.isEmpty() ? QString() : QStringLiteral(", ") + owner,
                          why);
        return false;
    };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A set made here starts with both values 0: free, with no moment in which another
        // process could find it half made.
        const int id = ::semget(key, setSize, IPC_CREAT | semaphoreMode);
        if (id != -1) {
            if (takeSet(id))
                return true;
            if (m_state == State::HeldByCopy)
                return false;
            if (m_state == State::Blocked)
                return blocked(m_error);
            continue;
        }
        const int error = errno;
        if (error == EACCES)
            return blocked(QStringLiteral("shuts this user out"));
        if (error != EINVAL)
            return blocked(systemError("semget", error));
        // A set of another form under the key (of an earlier version, with one semaphore): it
        // counts while a running copy holds it, and is removed otherwise.
        const int older = ::semget(key, 0, 0);
        if (older == -1) {
            if (errno == ENOENT)
                continue;
            return blocked(systemError("semget", errno));
        }
        const int count = ::semctl(older, 0, GETVAL);
        const InstanceProcess holder = InstanceProcess::of(::semctl(older, 0, GETPID));
        if (count == -1) {
            if (errno == EIDRM || errno == EINVAL)
                continue;
            return blocked(systemError("semctl", errno));
        }
        if (count > 0 && (!holder.isKnown() || holder.runsThisProgram())) {
            m_state = State::HeldByCopy;
            m_holder = holder;
            m_error = QStringLiteral("held by ") + holder.describe();
            return false;
        }
        if (::semctl(older, 0, IPC_RMID) == -1 && errno != EIDRM && errno != EINVAL)
            return blocked(
                QStringLiteral("is of another form and may not be removed by this user"));
    }
    m_state = State::Blocked;
    m_error
        = QStringLiteral("the lock (System V semaphore key %1) keeps changing").arg(keyText(key));
    return false;
}

bool InstanceLock::takeSet(int id)
{
    unsigned short values[setSize] = {};
    SemaphoreArgument all;
    all.array = values;
    if (::semctl(id, 0, GETALL, all) == -1) {
        // Removed (ipcrm) between finding and reading it: looked for again.
        if (errno != EIDRM && errno != EINVAL) {
            m_state = State::Blocked;
            m_error = errno == EACCES ? QStringLiteral("shuts this user out")
                                      : systemError("semctl", errno);
        }
        return false;
    }
    const int count = values[countIndex];
    const int generation = values[generationIndex];
    // The last process that changed the count: the holder, while a copy holds it.
    const InstanceProcess previous = InstanceProcess::of(::semctl(id, countIndex, GETPID));
    if (count > 0 && (!previous.isKnown() || previous.runsThisProgram())) {
        m_state = State::HeldByCopy;
        m_holder = previous;
        m_error = QStringLiteral("held by ") + previous.describe();
        return false;
    }
    // In one step: the count as it was read made 1 (held by this process, with undo), and the
    // generation as it was read moved on. A take that read the set before this one then
    // fails instead of taking it a second time.
    std::vector<struct sembuf> ops;
    const auto add = [&ops](unsigned short index, int change, short flags) {
        struct sembuf op;
        std::memset(&op, 0, sizeof op);
        op.sem_num = index;
        op.sem_op = short(change);
        op.sem_flg = short(flags | IPC_NOWAIT);
        ops.push_back(op);
    };
    if (count > 0)
        add(countIndex, -count, 0);
    add(countIndex, 0, 0);
    add(countIndex, 1, SEM_UNDO);
    if (generation > 0)
        add(generationIndex, -generation, 0);
    add(generationIndex, 0, 0);
    add(generationIndex, (generation + 1) % generationLimit, 0);
    if (::semop(id, ops.data(), ops.size()) == -1) {
        const int error = errno;
        // EAGAIN: changed since it was read; EIDRM, EINVAL: removed; EINTR: interrupted.
        if (error == EACCES) {
            m_state = State::Blocked;
            m_error = QStringLiteral("shuts this user out");
        } else if (error != EAGAIN && error != EIDRM && error != EINVAL && error != EINTR) {
            m_state = State::Blocked;
            m_error = systemError("semop", error);
        }
        return false;
    }
    m_semaphore = id;
    m_state = State::Held;
    m_withoutUndo = false;
    if (count > 0) {
        m_holder = previous;
        m_takenOverFrom
            = QStringLiteral("a count of %1 left by %2").arg(count).arg(previous.describe());
        // A process that still runs may have its own undo on the count, which would take this
        // hold away when it ends: every undo on it is dropped, and this copy gives its hold
        // back itself. Should it crash, its count is taken over as one left by a process that
        // has ended.
        SemaphoreArgument one;
        one.val = 1;
        if (::semctl(id, countIndex, SETVAL, one) == 0)
            m_withoutUndo = true;
    }
    return true;
}

void InstanceLock::release()
{
    if (m_state != State::Held) {
        m_state = State::Free;
        return;
    }
    struct sembuf op;
    std::memset(&op, 0, sizeof op);
    op.sem_num = countIndex;
    op.sem_op = -1;
    op.sem_flg = short(IPC_NOWAIT | (m_withoutUndo ? 0 : SEM_UNDO));
    // It fails only when the set was removed, which took the hold with it.
    while (::semop(m_semaphore, &op, 1) == -1 && errno == EINTR) { }
    m_state = State::Free;
    m_semaphore = -1;
    m_withoutUndo = false;
}
