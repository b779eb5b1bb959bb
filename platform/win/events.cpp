// Named events across processes. An event is a two-byte file in the state
// folder's "events" subfolder ([0] signalled '0'/'1', [1] manual reset
// '0'/'1'). Every handle keeps the file open with a shared flock, so the last
// handle to close can tell that it is the last one (an exclusive flock then
// succeeds) and removes the file, and a file left by a crashed process (no
// flock held) counts as no event. State changes are made under an
// open-file-description lock, and waiters are woken through inotify.
#include "platform/win/handles.h"
#include "platform/win/winkernel.h"
#include "platform/win/winsim.h"

#include <QAtomicInt>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class EventObject : public WinSim::KernelObject
{
public:
    EventObject(int fd, QByteArray path)
        : fd(fd)
        , path(std::move(path))
    { }
    ~EventObject() override;
    int fd;
    QByteArray path;
};

bool setRecordLock(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

class RecordLock
{
public:
    explicit RecordLock(int fd)
        : m_fd(fd)
    {
        setRecordLock(m_fd, F_WRLCK);
    }
    ~RecordLock() { setRecordLock(m_fd, F_UNLCK); }
    RecordLock(const RecordLock &) = delete;
    RecordLock &operator=(const RecordLock &) = delete;

private:
    int m_fd;
};

bool sameFile(int fd, const QByteArray &path)
{
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0
        && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

QByteArray eventPath(const QString &name)
{
    // Windows event names are case-sensitive and may hold "\" (Global\...).
    QByteArray encoded = name.toUtf8().toPercentEncoding(QByteArray(), "~");
    if (encoded.startsWith('.'))
        encoded.replace(0, 1, "%2E"); // never "." or ".."
    const QString dir = WinSim::stateDir() + QStringLiteral("/events");
    QDir().mkpath(dir);
    return QFile::encodeName(dir) + '/' + encoded;
}

bool readState(int fd, char state[2])
{
    return ::pread(fd, state, 2, 0) == 2;
}

void writeByte(int fd, char value, off_t offset)
{
    while (::pwrite(fd, &value, 1, offset) < 0 && errno == EINTR) { }
}

// Opens (and with `create`, creates) the event file and registers this handle
// as a holder. Returns -1 when there is no live event of that name.
int openEventFile(
    const QByteArray &path, bool create, bool manualReset, bool initialState, bool *existed)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
        if (fd < 0)
            return -1;
        bool retry = false;
        bool live = false;
        {
            RecordLock lock(fd);
            if (!sameFile(fd, path)) {
                retry = true; // removed by its last holder meanwhile
            } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                // Nobody holds it: a new event, or the leftover of a crash.
                if (create) {
                    writeByte(fd, initialState ? '1' : '0', 0);
                    writeByte(fd, manualReset ? '1' : '0', 1);
                    live = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
                    *existed = false;
                } else {
                    ::flock(fd, LOCK_UN);
                }
            } else {
                live = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
                *existed = true;
            }
        }
        if (live)
            return fd;
        ::close(fd);
        if (!retry)
            return -1;
    }
    return -1;
}

EventObject::~EventObject()
{
    {
        RecordLock lock(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path))
            ::unlink(path.constData());
    }
    ::close(fd); // drops the flock
}

HANDLE createOrOpen(const QString &name, bool create, bool manualReset, bool initialState)
{
    static QAtomicInt anonymousCounter;
    const QString fileName = name.isEmpty() ? QStringLiteral(".anonymous-%1-%2")
                                                  .arg(::getpid())
                                                  .arg(anonymousCounter.fetchAndAddOrdered(1))
                                            : name;
    const QByteArray path = eventPath(fileName);
    bool existed = false;
    const int fd = openEventFile(path, create, manualReset, initialState, &existed);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HANDLE handle = WinSim::addHandle(std::make_unique<EventObject>(fd, path));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return createOrOpen(WinSim::fromWide(name), true, manualReset, initialState);
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR name)
{
    const QString text = WinSim::fromWide(name);
    if (text.isEmpty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createOrOpen(text, false, false, false);
}

BOOL WINAPI SetEvent(HANDLE event)
{
    auto *object = WinSim::handleAs<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RecordLock lock(object->fd);
    writeByte(object->fd, '1', 0);
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event)
{
    auto *object = WinSim::handleAs<EventObject>(event);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RecordLock lock(object->fd);
    writeByte(object->fd, '0', 0);
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (auto *waitable = WinSim::handleAs<WinSim::WaitableObject>(handle))
        return waitable->wait(milliseconds);
    auto *object = WinSim::handleAs<EventObject>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const QDeadlineTimer deadline = milliseconds == INFINITE
        ? QDeadlineTimer(QDeadlineTimer::Forever)
        : QDeadlineTimer(static_cast<qint64>(milliseconds));
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0)
        ::inotify_add_watch(notify, object->path.constData(), IN_MODIFY | IN_ATTRIB);
    DWORD result = WAIT_TIMEOUT;
    for (;;) {
        {
            RecordLock lock(object->fd);
            char state[2] = { '0', '1' };
            if (readState(object->fd, state) && state[0] == '1') {
                if (state[1] != '1')
                    writeByte(object->fd, '0', 0); // auto-reset: this wait consumes it
                result = WAIT_OBJECT_0;
                break;
            }
        }
        if (deadline.hasExpired())
            break;
        // The poll slice bounds the wait should an inotify event be missed.
        const qint64 remaining = deadline.remainingTime();
        const int slice = remaining < 0 ? 100 : static_cast<int>(qMin<qint64>(remaining, 100));
        struct pollfd pfd = { notify, POLLIN, 0 };
        if (notify >= 0 && ::poll(&pfd, 1, slice) > 0) {
            char buffer[4096];
            while (::read(notify, buffer, sizeof(buffer)) > 0) { }
        } else if (notify < 0) {
            ::usleep(static_cast<useconds_t>(slice) * 1000);
        }
    }
    if (notify >= 0)
        ::close(notify);
    return result;
}

} // extern "C"

namespace WinSim {

int waitForNamedEvent(const QString &name, int timeoutMs)
{
    const std::u16string wide = name.toStdU16String();
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, wide.c_str());
    if (!event)
        return -1;
    const DWORD result
        = WaitForSingleObject(event, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    CloseHandle(event);
    return result == WAIT_OBJECT_0 ? 1 : 0;
}

} // namespace WinSim
