// kernel32 and psapi stand-ins: last error, handles, version (from the shared
// state) and processes (the real processes of this machine, read from /proc).
#include "platform/win/handles.h"
#include "platform/win/winkernel.h"
#include "platform/win/winsim.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

thread_local DWORD t_lastError = 0;

QMutex &handleMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<WinSim::KernelObject *> &handleSet()
{
    static QSet<WinSim::KernelObject *> set;
    return set;
}

// A process handle pins the process it was opened for, as on Windows: the
// pidfd keeps naming that process even when its id is given to another later.
// Where the kernel has no pidfd (-1), the process is looked up by its id.
class ProcessObject : public WinSim::WaitableObject
{
public:
    ProcessObject(DWORD pid, int pidfd)
        : pid(pid)
        , pidfd(pidfd)
    { }
    ~ProcessObject() override
    {
        if (pidfd >= 0)
            ::close(pidfd);
    }

    DWORD wait(DWORD milliseconds) override
    {
        const QDeadlineTimer deadline = milliseconds == INFINITE
            ? QDeadlineTimer(QDeadlineTimer::Forever)
            : QDeadlineTimer(static_cast<qint64>(milliseconds));
        for (;;) {
            const qint64 remaining = deadline.remainingTime();
            const int slice
                = remaining < 0 ? -1 : static_cast<int>(qMin<qint64>(remaining, INT_MAX));
            if (pidfd < 0) {
                if (hasEnded())
                    return WAIT_OBJECT_0;
                if (remaining == 0)
                    return WAIT_TIMEOUT;
                ::poll(nullptr, 0, slice < 0 ? 10 : qMin(slice, 10));
                continue;
            }
            struct pollfd pfd = { pidfd, POLLIN, 0 };
            const int r = ::poll(&pfd, 1, slice);
            if (r > 0)
                return WAIT_OBJECT_0; // readable once the process has ended
            if (r == 0)
                return WAIT_TIMEOUT;
            if (errno != EINTR)
                return WAIT_FAILED;
        }
    }

    DWORD pid;
    int pidfd;

private:
    bool hasEnded() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return true;
        const QByteArray text = status.readAll();
        return text.contains("State:\tZ") || text.contains("State:\tX");
    }
};

class SnapshotObject : public WinSim::KernelObject
{
public:
    struct Entry
    {
        DWORD pid;
        DWORD parent;
        QString exeName;
    };
    std::vector<Entry> entries;
    size_t next = 0;
};

// The executable of a process, as Windows' module file name: the target of
// /proc/<pid>/exe (empty when it cannot be read, as for kernel threads).
QString exePath(DWORD pid)
{
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    QString path = target;
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return path;
}

QString exeNameOf(DWORD pid)
{
    const QString path = exePath(pid);
    if (!path.isEmpty())
        return QFileInfo(path).fileName();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        return QString::fromLocal8Bit(comm.readAll()).trimmed();
    return QString();
}

// What /proc/<pid>/stat says of a process: its parent and its state letter
// ("R", "S", ..., "Z" for one that has exited and waits to be reaped). False
// when the process is gone.
bool readStat(DWORD pid, DWORD *parent, char *state)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks and ')': the fields
    // after it start behind the last ')'.
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields.at(0).isEmpty())
        return false;
    *state = fields.at(0).at(0);
    *parent = fields.at(1).toUInt();
    return true;
}

// When a process started, as Windows' creation time (100 ns units since 1601): the boot
// time of /proc/stat plus the start of /proc/<pid>/stat (field 22, in clock ticks). Zero when
// the process is gone. Stays the same across exec, as the process id does.
quint64 creationTimeOf(DWORD pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return 0;
    const quint64 ticks = fields.at(19).toULongLong();
    static const quint64 bootSeconds = [] {
        QFile system(QStringLiteral("/proc/stat"));
        if (!system.open(QIODevice::ReadOnly))
            return quint64(0);
        for (const QByteArray &line : system.readAll().split('\n')) {
            if (line.startsWith("btime "))
                return line.mid(6).trimmed().toULongLong();
        }
        return quint64(0);
    }();
    static const quint64 ticksPerSecond = quint64(qMax(1L, ::sysconf(_SC_CLK_TCK)));
    // Seconds from 1601 to 1970.
    constexpr quint64 epochDelta = 11644473600ULL;
    constexpr quint64 unitsPerSecond = 10000000ULL;
    return (bootSeconds + epochDelta) * unitsPerSecond + ticks * unitsPerSecond / ticksPerSecond;
}

// The network namespace a process runs in: the stand-in's "machine". Tests run side by
// side in namespaces of their own, each with its program's copies under the same paths.
QByteArray networkNamespaceOf(const QString &pid)
{
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(pid));
    char target[64];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, int(length)) : QByteArray();
}

bool listed(const char *key, const QString &exeName)
{
    const QJsonArray names = WinSim::readState().value("process").toObject().value(key).toArray();
    for (const QJsonValue &name : names) {
        if (name.toString().compare(exeName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void fillEntry(const SnapshotObject::Entry &entry, LPPROCESSENTRY32W out)
{
    const DWORD size = out->dwSize;
    std::memset(out, 0, sizeof(*out));
    out->dwSize = size;
    out->th32ProcessID = entry.pid;
    out->th32ParentProcessID = entry.parent;
    out->cntThreads = 1;
    WinSim::copyWide(entry.exeName, out->szExeFile, MAX_PATH);
}

} // namespace

namespace WinSim {

HANDLE addHandle(std::unique_ptr<KernelObject> object)
{
    QMutexLocker locker(&handleMutex());
    KernelObject *raw = object.release();
    handleSet().insert(raw);
    return raw;
}

KernelObject *lookupHandle(HANDLE handle)
{
    QMutexLocker locker(&handleMutex());
    auto *object = static_cast<KernelObject *>(handle);
    return handleSet().contains(object) ? object : nullptr;
}

bool removeHandle(HANDLE handle)
{
    KernelObject *object = nullptr;
    {
        QMutexLocker locker(&handleMutex());
        object = static_cast<KernelObject *>(handle);
        if (!handleSet().remove(object))
            return false;
    }
    delete object;
    return true;
}

void setLastError(DWORD code)
{
    t_lastError = code;
}

DWORD copyWide(const QString &text, LPWSTR buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    const DWORD count = std::min<DWORD>(static_cast<DWORD>(text.size()), size - 1);
    std::memcpy(buffer, text.utf16(), count * sizeof(WCHAR));
    buffer[count] = 0;
    return count;
}

} // namespace WinSim

extern "C" {

DWORD WINAPI GetLastError(void)
{
    return t_lastError;
}

void WINAPI SetLastError(DWORD code)
{
    t_lastError = code;
}

BOOL WINAPI CloseHandle(HANDLE handle)
{
    if (handle == GetCurrentProcess())
        return TRUE;
    if (!WinSim::removeHandle(handle)) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info)
{
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    const QJsonObject version = WinSim::readState().value("version").toObject();
    if (version.value("fail").toBool()) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    info->dwMajorVersion = static_cast<DWORD>(version.value("major").toInt(10));
    info->dwMinorVersion = static_cast<DWORD>(version.value("minor").toInt(0));
    info->dwBuildNumber = static_cast<DWORD>(version.value("build").toInt(19045));
    info->dwPlatformId = static_cast<DWORD>(version.value("platform").toInt(VER_PLATFORM_WIN32_NT));
    WinSim::copyWide(version.value("servicePack").toString(), info->szCSDVersion, 128);
    return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void)
{
    return INVALID_HANDLE_VALUE; // the pseudo-handle (HANDLE)-1, as on Windows
}

DWORD WINAPI GetCurrentProcessId(void)
{
    return static_cast<DWORD>(::getpid());
}

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD processId)
{
    if (processId == 0 || !QFileInfo::exists(QStringLiteral("/proc/%1").arg(processId))) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (listed("denyOpen", exeNameOf(processId))) {
        t_lastError = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_t(processId), 0));
    if (pidfd < 0 && errno == ESRCH) {
        t_lastError = ERROR_INVALID_PARAMETER; // gone meanwhile
        return nullptr;
    }
    return WinSim::addHandle(std::make_unique<ProcessObject>(processId, pidfd));
}

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (!(flags & TH32CS_SNAPPROCESS)
        || WinSim::readState().value("process").toObject().value("snapshotFails").toBool()) {
        t_lastError = ERROR_NOT_SUPPORTED;
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_unique<SnapshotObject>();
    const QByteArray machine = networkNamespaceOf(QStringLiteral("self"));
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &name : names) {
        bool isPid = false;
        const DWORD pid = name.toUInt(&isPid);
        if (!isPid || pid == 0 || networkNamespaceOf(name) != machine)
            continue;
        DWORD parent = 0;
        char state = 0;
        // A process that has exited but is not reaped yet (a zombie, or one
        // being torn down) no longer runs: Windows lists a process only until
        // it exits, whoever still holds a handle to it.
        if (!readStat(pid, &parent, &state) || state == 'Z' || state == 'X' || state == 'x')
            continue;
        const QString exeName = exeNameOf(pid);
        if (exeName.isEmpty())
            continue; // the process ended while we were listing
        snapshot->entries.push_back({ pid, parent, exeName });
    }
    return WinSim::addHandle(std::move(snapshot));
}

BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    auto *object = WinSim::handleAs<SnapshotObject>(snapshot);
    if (!object || !entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        t_lastError = object ? ERROR_BAD_LENGTH : ERROR_INVALID_HANDLE;
        return FALSE;
    }
    object->next = 0;
    return Process32NextW(snapshot, entry);
}

BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    auto *object = WinSim::handleAs<SnapshotObject>(snapshot);
    if (!object || !entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        t_lastError = object ? ERROR_BAD_LENGTH : ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (object->next >= object->entries.size()) {
        t_lastError = ERROR_NO_MORE_FILES;
        return FALSE;
    }
    fillEntry(object->entries[object->next++], entry);
    return TRUE;
}

// The process behind a handle of ours or the current process's pseudo handle; 0 for any
// other handle.
static DWORD pidOfHandle(HANDLE process)
{
    if (process == GetCurrentProcess())
        return static_cast<DWORD>(::getpid());
    if (auto *object = WinSim::handleAs<ProcessObject>(process))
        return object->pid;
    return 0;
}

BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
    LPFILETIME kernelTime, LPFILETIME userTime)
{
    const DWORD pid = pidOfHandle(process);
    if (pid == 0) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    const quint64 created = creationTimeOf(pid);
    if (created == 0 || !creationTime) {
        t_lastError = created == 0 ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    creationTime->dwLowDateTime = DWORD(created & 0xffffffffu);
    creationTime->dwHighDateTime = DWORD(created >> 32);
    // Only the creation time is asked for by the client.
    for (LPFILETIME other : { exitTime, kernelTime, userTime }) {
        if (other)
            *other = FILETIME { 0, 0 };
    }
    return TRUE;
}

// Ends the process the handle names, and only that one: the pidfd keeps naming it even when its
// id has been given to another process since.
BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode)
{
    auto *object = WinSim::handleAs<ProcessObject>(process);
    if (!object) {
        t_lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    const int result = object->pidfd >= 0
        ? static_cast<int>(::syscall(SYS_pidfd_send_signal, object->pidfd, SIGKILL, nullptr, 0))
        : ::kill(pid_t(object->pid), SIGKILL);
    WinSim::journal(QJsonObject { { "who", "kernel32" }, { "call", "TerminateProcess" },
        { "pid", qint64(object->pid) }, { "exitCode", qint64(exitCode) },
        { "rc", result == 0 ? 1 : 0 } });
    if (result != 0) {
        // Windows refuses a process that has ended with this error as well.
        t_lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetModuleFileNameExW(HANDLE process, HMODULE, LPWSTR fileName, DWORD size)
{
    const DWORD pid = pidOfHandle(process);
    if (pid == 0) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    const QString path = exePath(pid);
    if (path.isEmpty() || listed("denyModule", QFileInfo(path).fileName())) {
        t_lastError = ERROR_ACCESS_DENIED;
        return 0;
    }
    if (path.size() >= static_cast<int>(size))
        t_lastError = ERROR_INSUFFICIENT_BUFFER;
    return WinSim::copyWide(path, fileName, size);
}

} // extern "C"
