// WinSystemHelper: construction, finalisation, elevation, processes and paths.
#include "system/winsystemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

static_assert(AF_INET6 == 23, "Windows address family numbers are expected");

namespace {

std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

QString threadIdText()
{
    std::ostringstream stream;
    stream << std::this_thread::get_id();
    return QString::fromStdString(stream.str());
}

// One argument as the Windows command-line parser reads it back: quoted when
// it is empty or holds blanks or quotes, with the backslashes before a quote
// (and before the closing quote) doubled. Without this an argument holding a
// blank would arrive as two, and could smuggle a switch into the new process.
QString quoteArgument(const QString &argument)
{
    // Fast path: a non-empty argument with no blank, tab, newline, vertical tab or quote passes
    // unchanged, backslashes included, because the parser treats backslashes as special only
    // before a quote.
    if (!argument.isEmpty() && !argument.contains(QRegExp(QStringLiteral("[ \t\n\v\"]"))))
        return argument;
    QString quoted = QStringLiteral("\"");
    int backslashes = 0;
    // Backslashes are counted instead of copied, because how many to write depends on the
    // character that follows them.
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Before a literal quote each pending backslash is doubled and one more escapes the
            // quote: a\"b becomes "a\\\"b", which the parser reads back as a\"b.
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
        } else {
            // Backslashes not followed by a quote are literal to the parser, so they are copied
            // exactly as counted.
            quoted += QString(backslashes, QLatin1Char('\\'));
        }
        backslashes = 0;
        quoted += c;
    }
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

// QLibrary::resolve loads the library on first use and returns null when the library or symbol is
// missing, so each target ends up either callable or null.
template<typename Fn> void resolveInto(QLibrary &library, const char *name, Fn &target)
{
    target = reinterpret_cast<Fn>(library.resolve(name));
}

} // namespace

// Every function pointer starts null and is filled only from what the two system libraries export.
// The order matters: the version is read, route-change notifications are registered, and the
// install lookup runs last.
WinSystemHelper::WinSystemHelper(QObject *parent)
    : SystemHelper(parent)
    , m_isRouteRemoved(false)
    , m_saveDefaultRouteOnChange(true)
    , m_routeChangeHandle(nullptr)
    , m_routingLibrary(QStringLiteral("Iphlpapi"))
    , m_socketLibrary(QStringLiteral("Ws2_32"))
    , m_GetIfEntry2(nullptr)
    , m_GetIpForwardTable2(nullptr)
    , m_FreeMibTable(nullptr)
    , m_DeleteIpForwardEntry2(nullptr)
    , m_CreateIpForwardEntry2(nullptr)
    , m_NotifyRouteChange2(nullptr)
    , m_CancelMibChangeNotify2(nullptr)
    , m_inet_ntop(nullptr)
    , m_GetIpForwardTable(nullptr)
    , m_CreateIpForwardEntry(nullptr)
    , m_DeleteIpForwardEntry(nullptr)
    , m_dnsOnPhysicalNics(false)
    , m_installedFlag(false)
{
    resolveInto(m_routingLibrary, "GetIpForwardTable", m_GetIpForwardTable);
    resolveInto(m_routingLibrary, "CreateIpForwardEntry", m_CreateIpForwardEntry);
    resolveInto(m_routingLibrary, "DeleteIpForwardEntry", m_DeleteIpForwardEntry);

    // GetVersionExW requires dwOSVersionInfoSize to name the structure passed; the zeroing means a
    // failed call leaves dwMajorVersion at 0, so the registration below is skipped.
    std::memset(&m_versionInfo, 0, sizeof(m_versionInfo));
    m_versionInfo.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    GetVersionExW(&m_versionInfo);

    resolveInto(m_routingLibrary, "GetIfEntry2", m_GetIfEntry2);
    resolveInto(m_routingLibrary, "GetIpForwardTable2", m_GetIpForwardTable2);
    resolveInto(m_routingLibrary, "FreeMibTable", m_FreeMibTable);
    resolveInto(m_routingLibrary, "DeleteIpForwardEntry2", m_DeleteIpForwardEntry2);
    resolveInto(m_routingLibrary, "CreateIpForwardEntry2", m_CreateIpForwardEntry2);
    resolveInto(m_routingLibrary, "NotifyRouteChange2", m_NotifyRouteChange2);
    resolveInto(m_routingLibrary, "CancelMibChangeNotify2", m_CancelMibChangeNotify2);
    resolveInto(m_socketLibrary, "inet_ntop", m_inet_ntop);

    // AF_UNSPEC asks for both IPv4 and IPv6 route changes, this is passed as the callback's
    // context, and FALSE requests no initial notification. On failure the handle is reset to null
    // so finalize() and the destructor do not cancel a registration that does not exist.
    if (isRouteManagementAvailable() && m_versionInfo.dwMajorVersion > 5) {
        const ULONG result = m_NotifyRouteChange2(
            AF_UNSPEC, &WinSystemHelper::routeChangeCallback, this, FALSE, &m_routeChangeHandle);
        if (result != NO_ERROR) {
            m_routeChangeHandle = nullptr;
            qDebug().noquote() << "NotifyRouteChange2 error " << result;
        }
    }

    // The registry scan only sets m_installedFlag, which isAppInstalled() returns later.
    findInstallLocation();
}

WinSystemHelper::~WinSystemHelper()
{
    qDebug().noquote() << Q_FUNC_INFO;
    // finalize() normally ended the notifications; a callback must never
    // reach this object once it is gone, so end them here otherwise.
    if (m_routeChangeHandle)
        cancelRouteChangeNotification();
}

void WinSystemHelper::findInstallLocation()
{
    // The Wow6432Node uninstall key is tried first and the plain one only if it cannot be opened,
    // so just one of the two lists is ever searched.
    HKEY uninstall = nullptr;
    const std::u16string wowKey = wide(
        QStringLiteral("SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    const std::u16string key
        = wide(QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wowKey.c_str(), 0, KEY_ALL_ACCESS, &uninstall)
            != ERROR_SUCCESS
        && RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &uninstall)
            != ERROR_SUCCESS)
        return;

    QString appDir = QCoreApplication::applicationDirPath();
    // Qt reports the directory with forward slashes while registry values use backslashes, so it
    // is converted for the exact, case-sensitive comparison below.
    appDir.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const std::u16string valueName = wide(QStringLiteral("InstallLocation"));
    // The scan stops at the first index RegEnumKeyExW cannot read (past the last subkey), at a
    // match, or after 3000 subkeys.
    for (DWORD index = 0; index < 3000; ++index) {
        WCHAR name[256] = {};
        // Reset on every pass because RegEnumKeyExW overwrites it with the length of the name it
        // returned.
        DWORD nameLength = 256;
        if (RegEnumKeyExW(uninstall, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            break;
        HKEY subKey = nullptr;
        if (RegOpenKeyExW(uninstall, name, 0, KEY_ALL_ACCESS, &subKey) != ERROR_SUCCESS)
            continue;
        std::vector<BYTE> value(32768, 0);
        // One WCHAR is held back from the read, so a string stored without a terminator still ends
        // at a zero character when fromUtf16 scans it.
        DWORD size = static_cast<DWORD>(value.size() - sizeof(WCHAR)); // keep a closing NUL
        DWORD type = 0;
        const LSTATUS read
            = RegQueryValueExW(subKey, valueName.c_str(), nullptr, &type, value.data(), &size);
        RegCloseKey(subKey);
        if (read != ERROR_SUCCESS)
            continue;
        // The value type is not checked; fromUtf16 without a length reads up to the first zero
        // character.
        QString location = QString::fromUtf16(reinterpret_cast<const char16_t *>(value.data()));
        if (location.endsWith(QLatin1Char('\\')))
            location.chop(1);
        if (location == appDir) {
            qDebug().noquote() << "app is installed (run path found in WinReg)";
            m_installedFlag = true;
            break;
        }
    }
    RegCloseKey(uninstall);
}

void WinSystemHelper::finalize()
{
    qDebug().noquote() << Q_FUNC_INFO;
    // Nothing to do without an active registration, which includes a second call, because
    // cancellation clears the handle.
    if (!m_routeChangeHandle)
        return;
    cancelRouteChangeNotification();
}

// Ends the route-change registration on a thread of its own and waits for it:
// the cancellation waits for a callback in progress, and only after it has
// returned may this object be destroyed.
void WinSystemHelper::cancelRouteChangeNotification()
{
    try {
        qDebug().noquote() << "  cancelMibChangeNotify2 begin..." << m_routeChangeHandle
                           << "threadID:" << threadIdText();
        // Handle and function pointer are passed by value, so the helper thread touches no member
        // of this object.
        std::thread cancelThread(&WinSystemHelper::cancelMibChangeNotify2Thread_threadFunction,
            m_routeChangeHandle, m_CancelMibChangeNotify2);
        cancelThread.join();
        qDebug().noquote() << "  cancelMibChangeNotify2 end.";
        // Cleared only after join returns; if creating the thread throws std::system_error, the
        // first handler logs it and the handle is kept, so the destructor tries once more.
        m_routeChangeHandle = nullptr;
    } catch (const std::runtime_error &error) {
        qWarning() << "Runtime error: " << error.what();
    } catch (const std::exception &error) {
        qWarning() << "Error occurred: " << error.what();
    } catch (...) {
        qWarning() << "Unknown failure occurred. Possible memory corruption";
    }
}

// Runs on the helper thread; when CancelMibChangeNotify2 was not exported the pointer is null and
// the function only logs.
void WinSystemHelper::cancelMibChangeNotify2Thread_threadFunction(
    HANDLE handle, CancelMibChangeNotify2Fn cancel)
{
    qDebug().noquote() << "  cancelMibChangeNotify2Thread_threadFunction begin..." << handle
                       << (cancel ? "true" : "false") << "threadID:" << threadIdText();
    if (cancel)
        cancel(handle);
    qDebug().noquote() << "  cancelMibChangeNotify2Thread_threadFunction end.";
}

bool WinSystemHelper::isUserAdmin()
{
    // The buffer has the largest possible SID size, so CreateWellKnownSid cannot run short of
    // room; any failing call yields false.
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size))
        return false;
    BOOL member = FALSE;
    // A null token checks the caller's effective token; in a UAC-filtered token Administrators is
    // deny-only, so an unelevated administrator gets false here.
    if (!CheckTokenMembership(nullptr, sid, &member))
        return false;
    return member != FALSE;
}

bool WinSystemHelper::isUACSupported()
{
    // The version is read afresh instead of from m_versionInfo. Only the NT family with major
    // version 6 or higher returns true: 6.1 gives true, 5.1 gives false.
    OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info)) {
        qWarning() << Q_FUNC_INFO << GetLastError() << "Cannot get os version info";
        return false;
    }
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion > 5;
}

SystemHelper::ElevationInfo WinSystemHelper::currentProcessElevationInfo()
{
    if (!isUACSupported())
        return ElevationInfo_Unknown;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        qWarning() << Q_FUNC_INFO << GetLastError() << "Cannot open process token";
        return ElevationInfo_Unknown;
    }
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD returned = 0;
    const BOOL read
        = GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &returned);
    // Captured before CloseHandle, which could otherwise overwrite the error code that is logged.
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!read) {
        qWarning() << Q_FUNC_INFO << error << "Cannot get token elevation type";
        return ElevationInfo_Unknown;
    }
    if (type == TokenElevationTypeLimited)
        qWarning() << Q_FUNC_INFO << "TokenElevationTypeLimited";
    // Only TokenElevationTypeFull counts as elevated; Default (UAC off or the built-in
    // administrator) and Limited both give NotElevated.
    return type == TokenElevationTypeFull ? ElevationInfo_Elevated : ElevationInfo_NotElevated;
}

bool WinSystemHelper::executeElevated(const QString &program, const QStringList &arguments)
{
    QStringList extended = arguments;
    // The started program receives --elevated as its last argument; each argument is then quoted
    // and all are joined with single spaces.
    extended << QStringLiteral("--elevated");
    QStringList quoted;
    for (const QString &argument : extended)
        quoted << quoteArgument(argument);
    const std::u16string parameters = wide(quoted.join(QLatin1Char(' ')));
    const std::u16string file = wide(program);
    const std::u16string runas = wide(QStringLiteral("runas"));

    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    // The runas verb makes the shell ask for elevation; it is used only when this process is known
    // to be unelevated, while Elevated or Unknown passes a null verb, which runs the file's
    // default action without a prompt.
    info.lpVerb
        = currentProcessElevationInfo() == ElevationInfo_NotElevated ? runas.c_str() : nullptr;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOW;
    // The u16string locals outlive this call, so the pointers stored in info stay valid while the
    // shell reads them.
    if (ShellExecuteExW(&info))
        return true;

    const DWORD error = GetLastError();
    // ERROR_CANCELLED means the user declined the consent prompt, so it is logged only at debug
    // level.
    if (error == ERROR_CANCELLED)
        qDebug().noquote() << Q_FUNC_INFO << error << "Elevation cancelled" << program << extended;
    else
        qWarning() << Q_FUNC_INFO << error << "Cannot execute" << program << extended;
    return false;
}

bool WinSystemHelper::isAppInstalled()
{
    return m_installedFlag;
}

QString WinSystemHelper::v2RayExecutableName()
{
    return QStringLiteral("v2ray.exe");
}

QString WinSystemHelper::v2RayExecutablePath()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + v2RayExecutableName();
}

QString WinSystemHelper::appDirPath()
{
    return QCoreApplication::applicationDirPath();
}

bool WinSystemHelper::isProcessRunning(QProcess *, const QString &exePath, qint64 pid)
{
    const QString normalizedPath = normalizeProcessPath(exePath);
    const QString normalizedName = normalizeProcessPath(QFileInfo(exePath).fileName());

    // Processes are matched first by pid, then by file name, and only then by full executable
    // path, the costliest check.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        qDebug().noquote() << "CreateToolhelp32Snapshot failed with error" << GetLastError();
        return false;
    }
    PROCESSENTRY32W entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.dwSize = sizeof(entry);
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        // Entry 0 is skipped, so a pid of 0 never matches anything.
        if (entry.th32ProcessID == 0)
            continue;
        // Windows process ids are DWORDs, so a pid above 32 bits is never compared: 0x100000004
        // would otherwise truncate to 4 and match an unrelated process. A pid match alone counts,
        // whatever the executable.
        if (pid != 0 && (static_cast<quint64>(pid) >> 32) == 0
            && static_cast<DWORD>(pid) == entry.th32ProcessID) {
            found = true;
            break;
        }
        // The cheap name comparison filters most processes before any handle is opened.
        if (normalizeProcessPath(QString::fromUtf16(entry.szExeFile)) != normalizedName)
            continue;
        // A process of the right name whose executable cannot be checked is
        // not counted as ours: the caller may attach to it and talk to it.
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) {
            qWarning() << "OpenProcess failed => process not counted (full path not checked)";
            continue;
        }
        WCHAR path[MAX_PATH] = {};
        if (GetModuleFileNameExW(process, nullptr, path, MAX_PATH) == 0) {
            qWarning() << "GetModuleFileNameExW failed with error" << GetLastError();
            qWarning() << " => process not counted (full path not checked)";
            CloseHandle(process);
            continue;
        }
        CloseHandle(process);
        // Setting found ends the loop through its condition, and the snapshot is still closed
        // below.
        if (normalizeProcessPath(QString::fromUtf16(path)) == normalizedPath)
            found = true;
    }
    CloseHandle(snapshot);
    return found;
}
