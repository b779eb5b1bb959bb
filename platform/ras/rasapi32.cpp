// The RAS entry points of ras.h, served by the stand-in state of rasstandin_p.h.

#include "platform/ras/ras.h"
#include "platform/ras/rasstandin_p.h"

#include <cstring>
#include <vector>

using namespace RasStandInPrivate;
using Call = RasStandIn::Call;

namespace {

// Suffix for a log line, e.g. 603 gives " -> 603".
QString result(DWORD code)
{
    return QStringLiteral(" -> %1").arg(code);
}

// Every return path of the entry points goes through here, so each call leaves one log line
// carrying its result, including forced and error results.
DWORD finish(State &s, const QString &call, DWORD code)
{
    s.log(call + result(code));
    return code;
}

// Lower-case hex without padding, e.g. 255 gives "0xff".
QString hex(DWORD value)
{
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

// Sends the scripted notifications of one dial; runs on the link's own thread.
void notifyDial(Link *link, RASDIALFUNC notifier)
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // A copy with RASCS_Connected appended, so a script of {OpenPort, Authenticate} sends three
    // notifications unless failAtState stops it earlier.
    QList<RASCONNSTATE> steps = link->script.steps;
    steps.append(RASCS_Connected);
    // A negative stepDelayMs is clamped to zero.
    const auto delay = std::chrono::milliseconds(qMax(0, link->script.stepDelayMs));
    for (const RASCONNSTATE step : qAsConst(steps)) {
        // Waits up to the delay and returns true once RasHangUpW sets stop; the loop then ends
        // before the next step is notified.
        if (s.changed.wait_for(lock, delay, [link] { return link->stop; }))
            break;
        link->state = step;
        DWORD error = ERROR_SUCCESS;
        bool last = false;
        // When the failing state is reached, its error is stored for RasGetConnectStatusW and this
        // is the last step notified, so RASCS_Connected is never reached.
        if (link->script.failAtState == int(step)) {
            error = link->script.failCode;
            link->error = error;
            last = true;
        } else if (step == RASCS_Connected) {
            link->connected = true;
            link->connectedAt = Clock::now();
            last = true;
        }
        // RAS calls the notifier without holding anything the notifier might call back into.
        lock.unlock();
        notifier(WM_RASDIALEVENT, step, error);
        // Relocked before the loop reads link fields again; a stop set in the meantime is seen by
        // the next wait.
        lock.lock();
        if (last)
            break;
    }
    // Cleared under the lock, and waiters on changed are woken so they see the notifier thread is
    // done.
    link->notifying = false;
    s.changed.notify_all();
}

} // namespace

// Two-call pattern: a null or short buffer gets the needed size back, e.g. two devices need 2 *
// 296 = 592 bytes.
DWORD WINAPI RasEnumDevicesW(LPRASDEVINFOW lpRasDevInfo, LPDWORD lpcb, LPDWORD lpcDevices)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const QString call = QStringLiteral("RasEnumDevicesW buffer=%1")
                             .arg(lpRasDevInfo ? QString::number(lpcb ? *lpcb : 0) : "null");
    DWORD forced = 0;
    // A forced result is returned before any argument check, as in every entry point here.
    if (s.isForced(Call::EnumDevices, &forced))
        return finish(s, call, forced);
    if (!lpcb || !lpcDevices)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    const DWORD count = DWORD(s.devices.size());
    const DWORD needed = count * RASDEVINFOW_SIZE;
    // With no devices the call succeeds with zero counts, even when the buffer is null.
    if (count == 0) {
        *lpcb = 0;
        *lpcDevices = 0;
        return finish(s, call, ERROR_SUCCESS);
    }
    if (!lpRasDevInfo || *lpcb < needed) {
        *lpcb = needed;
        *lpcDevices = count;
        return finish(s, call, ERROR_BUFFER_TOO_SMALL);
    }
    // Only the first element's dwSize is checked; each element's dwSize is then written.
    if (lpRasDevInfo->dwSize != RASDEVINFOW_SIZE)
        return finish(s, call, ERROR_INVALID_SIZE);
    for (DWORD i = 0; i < count; ++i) {
        RASDEVINFOW &info = lpRasDevInfo[i];
        info.dwSize = RASDEVINFOW_SIZE;
        toWide(s.devices.at(int(i)).type, info.szDeviceType, RAS_MaxDeviceType + 1);
        toWide(s.devices.at(int(i)).name, info.szDeviceName, RAS_MaxDeviceName + 1);
    }
    *lpcb = needed;
    *lpcDevices = count;
    return finish(s, call, ERROR_SUCCESS);
}

DWORD WINAPI RasSetEntryPropertiesW(LPCWSTR lpszPhonebook, LPCWSTR lpszEntry,
    LPRASENTRYW lpRasEntry, DWORD dwEntryInfoSize, LPBYTE lpbDeviceInfo, DWORD dwDeviceInfoSize)
{
    Q_UNUSED(lpszPhonebook)
    Q_UNUSED(lpbDeviceInfo)
    Q_UNUSED(dwDeviceInfoSize)
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const QString name = lpszEntry ? fromWide(lpszEntry, RAS_MaxEntryName + 1) : QString();
    const QString call = QStringLiteral("RasSetEntryPropertiesW entry=%1").arg(name);
    DWORD forced = 0;
    if (s.isForced(Call::SetEntryProperties, &forced))
        return finish(s, call, forced);
    if (name.isEmpty() || !lpRasEntry)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    // dwSize must be exactly 5616, and the declared buffer size must be at least that.
    if (lpRasEntry->dwSize != RASENTRYW_SIZE || dwEntryInfoSize < lpRasEntry->dwSize)
        return finish(s, call, ERROR_INVALID_SIZE);

    // Entries are keyed by the lower-cased name; value() gives a default Entry for a new name,
    // while an existing one keeps credentials and dial params not set here. Names differing only
    // in case share one entry, stored under the latest spelling.
    RasStandIn::Entry entry = s.phoneBook.value(name.toLower());
    entry.name = name;
    entry.options = lpRasEntry->dwfOptions;
    entry.options2 = lpRasEntry->dwfOptions2;
    entry.vpnStrategy = lpRasEntry->dwVpnStrategy;
    entry.netProtocols = lpRasEntry->dwfNetProtocols;
    entry.framingProtocol = lpRasEntry->dwFramingProtocol;
    entry.type = lpRasEntry->dwType;
    entry.encryptionType = lpRasEntry->dwEncryptionType;
    entry.redialCount = lpRasEntry->dwRedialCount;
    entry.redialPause = lpRasEntry->dwRedialPause;
    entry.phoneNumber = fromWide(lpRasEntry->szLocalPhoneNumber, RAS_MaxPhoneNumber + 1);
    entry.deviceType = fromWide(lpRasEntry->szDeviceType, RAS_MaxDeviceType + 1);
    entry.deviceName = fromWide(lpRasEntry->szDeviceName, RAS_MaxDeviceName + 1);
    s.phoneBook.insert(name.toLower(), entry);
    // The log adds the VPN strategy and options2 in hex.
    return finish(s,
        call
            + QStringLiteral(" strategy=%1 options2=%2")
                  .arg(entry.vpnStrategy)
                  .arg(hex(entry.options2)),
        ERROR_SUCCESS);
}

DWORD WINAPI RasSetCredentialsW(LPCWSTR lpszPhonebook, LPCWSTR lpszEntry,
    LPRASCREDENTIALSW lpCredentials, BOOL fClearCredentials)
{
    Q_UNUSED(lpszPhonebook)
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const QString name = lpszEntry ? fromWide(lpszEntry, RAS_MaxEntryName + 1) : QString();
    QString call = QStringLiteral("RasSetCredentialsW entry=%1").arg(name);
    DWORD forced = 0;
    if (s.isForced(Call::SetCredentials, &forced))
        return finish(s, call, forced);
    if (name.isEmpty() || !lpCredentials)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    // Added only after the null check, so the log line of an ERROR_INVALID_SIZE result already
    // shows the mask and flag.
    call += QStringLiteral(" mask=%1 clear=%2")
                .arg(hex(lpCredentials->dwMask))
                .arg(fClearCredentials);
    if (lpCredentials->dwSize != RASCREDENTIALSW_SIZE)
        return finish(s, call, ERROR_INVALID_SIZE);
    // Credentials need an entry made earlier by RasSetEntryPropertiesW.
    const auto it = s.phoneBook.find(name.toLower());
    if (it == s.phoneBook.end())
        return finish(s, call, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);

    const DWORD mask = lpCredentials->dwMask;
    // The pre-shared key and the password are both read from szPassword; only their hashes are
    // stored.
    const QString password = fromWide(lpCredentials->szPassword, PWLEN + 1);
    if (fClearCredentials) {
        // Clearing removes the masked bits and hashes but keeps the user name.
        it->credentialsMask &= ~mask;
        if (mask & RASCM_PreSharedKey)
            it->preSharedKeyHash.clear();
        if (mask & RASCM_Password)
            it->passwordHash.clear();
    } else {
        // Setting ORs the bits in; fields outside the mask stay as they are.
        it->credentialsMask |= mask;
        if (mask & RASCM_PreSharedKey)
            it->preSharedKeyHash = RasStandIn::secretHash(password);
        if (mask & RASCM_UserName)
            it->userName = fromWide(lpCredentials->szUserName, UNLEN + 1);
        if (mask & RASCM_Password)
            it->passwordHash = RasStandIn::secretHash(password);
    }
    return finish(s, call, ERROR_SUCCESS);
}

DWORD WINAPI RasSetEntryDialParamsW(
    LPCWSTR lpszPhonebook, LPRASDIALPARAMSW lpRasDialParams, BOOL fRemovePassword)
{
    Q_UNUSED(lpszPhonebook)
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    QString call = QStringLiteral("RasSetEntryDialParamsW");
    DWORD forced = 0;
    if (s.isForced(Call::SetEntryDialParams, &forced))
        return finish(s, call, forced);
    if (!lpRasDialParams)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    if (lpRasDialParams->dwSize != RASDIALPARAMSW_SIZE)
        return finish(s, call, ERROR_INVALID_SIZE);
    const QString name = fromWide(lpRasDialParams->szEntryName, RAS_MaxEntryName + 1);
    const QString user = fromWide(lpRasDialParams->szUserName, UNLEN + 1);
    call += QStringLiteral(" entry=%1 user=%2 removePassword=%3")
                .arg(name, user)
                .arg(fRemovePassword);
    const auto it = s.phoneBook.find(name.toLower());
    if (it == s.phoneBook.end())
        return finish(s, call, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    const QString password = fromWide(lpRasDialParams->szPassword, PWLEN + 1);
    it->hasDialParams = true;
    it->userName = user;
    // The user name is always overwritten, even when empty; the password hash is emptied when
    // fRemovePassword is set or the password is empty, replacing any hash RasSetCredentialsW
    // stored.
    it->passwordHash
        = (fRemovePassword || password.isEmpty()) ? QByteArray() : RasStandIn::secretHash(password);
    return finish(s, call, ERROR_SUCCESS);
}

DWORD WINAPI RasDialW(LPRASDIALEXTENSIONS lpRasDialExtensions, LPCWSTR lpszPhonebook,
    LPRASDIALPARAMSW lpRasDialParams, DWORD dwNotifierType, LPVOID lpvNotifier,
    LPHRASCONN lphRasConn)
{
    Q_UNUSED(lpRasDialExtensions)
    Q_UNUSED(lpszPhonebook)
    State &s = state();
    // The lock is held until after the notifier thread starts; that thread locks the same mutex
    // first, so it sends nothing before RasDialW returns.
    std::lock_guard<std::mutex> lock(s.mutex);
    QString call = QStringLiteral("RasDialW");
    DWORD forced = 0;
    if (s.isForced(Call::Dial, &forced))
        return finish(s, call, forced);
    // Only the asynchronous dial with a type-0 notifier is served.
    if (!lpRasDialParams || !lphRasConn || dwNotifierType != 0 || !lpvNotifier)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    if (lpRasDialParams->dwSize != RASDIALPARAMSW_SIZE)
        return finish(s, call, ERROR_INVALID_SIZE);
    const QString name = fromWide(lpRasDialParams->szEntryName, RAS_MaxEntryName + 1);
    call += QStringLiteral(" entry=%1 user=%2")
                .arg(name, fromWide(lpRasDialParams->szUserName, UNLEN + 1));
    const auto entry = s.phoneBook.constFind(name.toLower());
    if (entry == s.phoneBook.constEnd())
        return finish(s, call, ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    // The entry's port stays taken until its handle is hung up.
    for (auto &pair : s.links) {
        // Links are brought up to date by refresh before their dead and hungUp flags are read.
        s.refresh(*pair.second);
        // A second dial of the same entry, compared case-insensitively, fails until the first
        // handle is hung up or its link is dead.
        if (!pair.second->dead && !pair.second->hungUp
            && pair.second->entryName.compare(name, Qt::CaseInsensitive) == 0)
            return finish(s, call, ERROR_PORT_ALREADY_OPEN);
    }

    auto link = std::make_unique<Link>();
    // The handle is the numeric id cast to a pointer; ids rise by one per dial.
    link->id = s.nextId++;
    link->entryName = name;
    link->deviceType = entry->deviceType;
    link->deviceName = entry->deviceName;
    link->phoneNumber = entry->phoneNumber;
    // The script is copied at dial time, so later changes to s.script do not affect this dial.
    link->script = s.script;
    link->notifying = true;
    *lphRasConn = reinterpret_cast<HRASCONN>(link->id);
    // The raw pointer is taken before the move empties link; the map owns the Link from here on.
    Link *raw = link.get();
    s.links.emplace(link->id, std::move(link));
    raw->thread = std::thread(notifyDial, raw, reinterpret_cast<RASDIALFUNC>(lpvNotifier));
    return finish(s, call + QStringLiteral(" handle=%1").arg(hex(DWORD(raw->id))), ERROR_SUCCESS);
}

DWORD WINAPI RasGetConnectStatusW(HRASCONN hrasconn, LPRASCONNSTATUSW lprasconnstatus)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const QString call
        = QStringLiteral("RasGetConnectStatusW handle=%1").arg(hex(DWORD(quintptr(hrasconn))));
    DWORD forced = 0;
    if (s.isForced(Call::GetConnectStatus, &forced))
        return finish(s, call, forced);
    if (!lprasconnstatus)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    if (lprasconnstatus->dwSize != RASCONNSTATUSW_SIZE)
        return finish(s, call, ERROR_INVALID_SIZE);
    Link *link = s.liveLink(hrasconn);
    if (!link)
        return finish(s, call, ERROR_INVALID_HANDLE);
    // A hung-up link reports Disconnected whatever step it had reached.
    lprasconnstatus->rasconnstate = link->hungUp ? RASCS_Disconnected : link->state;
    lprasconnstatus->dwError = link->error;
    toWide(link->deviceType, lprasconnstatus->szDeviceType, RAS_MaxDeviceType + 1);
    toWide(link->deviceName, lprasconnstatus->szDeviceName, RAS_MaxDeviceName + 1);
    toWide(link->phoneNumber, lprasconnstatus->szPhoneNumber, RAS_MaxPhoneNumber + 1);
    return finish(s, call, ERROR_SUCCESS);
}

DWORD WINAPI RasHangUpW(HRASCONN hrasconn)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const QString call = QStringLiteral("RasHangUpW handle=%1").arg(hex(DWORD(quintptr(hrasconn))));
    DWORD forced = 0;
    if (s.isForced(Call::HangUp, &forced))
        return finish(s, call, forced);
    Link *link = s.liveLink(hrasconn);
    if (!link)
        return finish(s, call, ERROR_INVALID_HANDLE);
    // A repeated hang-up keeps the first hang-up time.
    if (!link->hungUp) {
        link->hungUp = true;
        link->hungUpAt = Clock::now();
    }
    // No notification is sent for a dial once it is hung up.
    link->stop = true;
    s.changed.notify_all();
    // Returns the script's hangUpResult even when non-zero; the link is marked hung up and its
    // notifications stop either way.
    return finish(s, call, link->script.hangUpResult);
}

DWORD WINAPI RasEnumConnectionsW(LPRASCONNW lprasconn, LPDWORD lpcb, LPDWORD lpcConnections)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const QString call = QStringLiteral("RasEnumConnectionsW");
    DWORD forced = 0;
    if (s.isForced(Call::EnumConnections, &forced))
        return finish(s, call, forced);
    if (!lpcb || !lpcConnections)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    // The size is checked only when a buffer is given, against this build's sizeof(RASCONNW).
    if (lprasconn && lprasconn->dwSize != sizeof(RASCONNW))
        return finish(s, call, ERROR_INVALID_SIZE);
    // A dial in progress or a link that is up, not one being hung up.
    std::vector<Link *> open;
    for (auto &pair : s.links) {
        Link *link = s.liveLink(reinterpret_cast<HRASCONN>(pair.first));
        if (link && !link->hungUp)
            open.push_back(link);
    }
    const DWORD needed = DWORD(open.size() * sizeof(RASCONNW));
    *lpcConnections = 0;
    // A null buffer gets ERROR_BUFFER_TOO_SMALL even when no link is open, with *lpcb set to 0.
    if (!lprasconn || *lpcb < needed) {
        *lpcb = needed;
        return finish(s, call, ERROR_BUFFER_TOO_SMALL);
    }
    for (size_t i = 0; i < open.size(); ++i) {
        RASCONNW &out = lprasconn[i];
        // Zeroing leaves the fields not filled here, such as the phone book, GUIDs and flags,
        // empty.
        std::memset(&out, 0, sizeof out);
        out.dwSize = sizeof(RASCONNW);
        out.hrasconn = reinterpret_cast<HRASCONN>(open[i]->id);
        toWide(open[i]->entryName, out.szEntryName, RAS_MaxEntryName + 1);
        toWide(open[i]->deviceType, out.szDeviceType, RAS_MaxDeviceType + 1);
        toWide(open[i]->deviceName, out.szDeviceName, RAS_MaxDeviceName + 1);
    }
    *lpcb = needed;
    *lpcConnections = DWORD(open.size());
    return finish(s, call, ERROR_SUCCESS);
}

DWORD WINAPI RasGetErrorStringW(UINT ResourceId, LPWSTR lpszString, DWORD InBufSize)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const QString call = QStringLiteral("RasGetErrorStringW code=%1").arg(ResourceId);
    DWORD forced = 0;
    if (s.isForced(Call::GetErrorString, &forced))
        return finish(s, call, forced);
    if (!lpszString || InBufSize == 0)
        return finish(s, call, ERROR_INVALID_PARAMETER);
    QString text;
    switch (ResourceId) {
    case ERROR_INVALID_HANDLE:
        text = QStringLiteral("The connection handle is not valid.");
        break;
    case ERROR_PORT_ALREADY_OPEN:
        text = QStringLiteral("The port is already in use by another connection.");
        break;
    case ERROR_CANNOT_FIND_PHONEBOOK_ENTRY:
        text = QStringLiteral("The phone-book entry does not exist.");
        break;
    case ERROR_INVALID_SIZE:
        text = QStringLiteral("The structure size is not valid.");
        break;
    case ERROR_AUTHENTICATION_FAILURE:
        text = QStringLiteral("The server refused the user name or password.");
        break;
    case ERROR_AUTOMATIC_VPN_FAILED:
        text = QStringLiteral("No VPN tunnel to the server could be set up.");
        break;
    default:
        // Codes not listed, including ERROR_SUCCESS, get a generic text.
        text = QStringLiteral("RAS error %1").arg(ResourceId);
        break;
    }
    // InBufSize counts characters including the NUL: "RAS error 42" has 12 characters and needs
    // 13.
    if (DWORD(text.size()) + 1 > InBufSize)
        return finish(s, call, ERROR_BUFFER_TOO_SMALL);
    toWide(text, lpszString, int(InBufSize));
    return finish(s, call, ERROR_SUCCESS);
}
