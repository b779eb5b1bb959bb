// advapi32 security stand-ins. Membership of the Administrators group and the
// token's elevation type come from the shared state ("token"), not from this
// process's uid: the tests run as root, and every path (administrator or not,
// limited or full token, unreadable token) must be reachable.
//   "token": {"adminMember": bool, "elevationType": 1|2|3,
//             "sidFails", "membershipFails", "openFails", "queryFails": bool}
#include "platform/win/handles.h"
#include "platform/win/winkernel.h"
#include "platform/win/winsim.h"

#include <QJsonObject>
#include <cstring>

namespace {

// S-1-5-32-544 in its binary form.
const BYTE kAdministratorsSid[16] = { 1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0 };

class TokenObject : public WinSim::KernelObject
{
};

QJsonObject tokenState()
{
    return WinSim::readState().value("token").toObject();
}

} // namespace

extern "C" {

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID, PSID sid, DWORD *size)
{
    if (type != WinBuiltinAdministratorsSid || !size || tokenState().value("sidFails").toBool()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!sid || *size < sizeof(kAdministratorsSid)) {
        *size = sizeof(kAdministratorsSid);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(sid, kAdministratorsSid, sizeof(kAdministratorsSid));
    *size = sizeof(kAdministratorsSid);
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE, PSID sid, BOOL *isMember)
{
    const QJsonObject token = tokenState();
    if (!sid || !isMember || token.value("membershipFails").toBool()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool isAdministrators
        = std::memcmp(sid, kAdministratorsSid, sizeof(kAdministratorsSid)) == 0;
    *isMember = isAdministrators && token.value("adminMember").toBool(true) ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI OpenProcessToken(HANDLE, DWORD, PHANDLE token)
{
    if (!token || tokenState().value("openFails").toBool()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *token = WinSim::addHandle(std::make_unique<TokenObject>());
    return TRUE;
}

BOOL WINAPI GetTokenInformation(
    HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD length, DWORD *returned)
{
    if (!WinSim::handleAs<TokenObject>(token)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const QJsonObject state = tokenState();
    if (cls != TokenElevationType || state.value("queryFails").toBool()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (returned)
        *returned = sizeof(TOKEN_ELEVATION_TYPE);
    if (!info || length < sizeof(TOKEN_ELEVATION_TYPE)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const auto type = static_cast<TOKEN_ELEVATION_TYPE>(
        state.value("elevationType").toInt(TokenElevationTypeFull));
    std::memcpy(info, &type, sizeof(type));
    return TRUE;
}

} // extern "C"
