// advapi32 registry stand-ins over the shared state's "registry" tree:
//   "registry": {"HKLM": {"keys": {"SOFTWARE": {"keys": {...}, "values": {"Name": "text"}}}}}
// Key names match without regard to letter case, as on Windows; subkeys are
// enumerated in their stored (sorted) order. Opening an HKLM key with write
// rights fails for a process that is not an elevated administrator.
#include "platform/win/handles.h"
#include "platform/win/winkernel.h"
#include "platform/win/winsim.h"

#include <QJsonObject>
#include <QStringList>
#include <cstring>

namespace {

// Holds only the key's path, never its contents. Each call re-resolves the path against the
// current state, so later state changes are seen, and a key that has gone yields
// ERROR_FILE_NOT_FOUND.
class KeyObject : public WinSim::KernelObject
{
public:
    explicit KeyObject(QStringList path)
        : path(std::move(path))
    { }
    QStringList path; // root name first ("HKLM")
};

// Only these two predefined roots are known. Any other handle gives an empty string, which callers
// use to tell them apart from handles made by RegOpenKeyExW.
QString rootName(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE)
        return QStringLiteral("HKLM");
    if (key == HKEY_CURRENT_USER)
        return QStringLiteral("HKCU");
    return QString();
}

// Case-insensitive linear scan of "keys" in stored order. found is needed because an empty object
// is also a valid key.
QJsonObject child(const QJsonObject &node, const QString &name, bool *found)
{
    const QJsonObject keys = node.value("keys").toObject();
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            *found = true;
            return it.value().toObject();
        }
    }
    *found = false;
    return QJsonObject();
}

bool resolve(const QStringList &path, QJsonObject *node)
{
    const QJsonObject registry = WinSim::readState().value("registry").toObject();
    // The root name is matched exactly, unlike the child names. With only the root in the path, a
    // missing root still resolves, to an empty object.
    QJsonObject current = registry.value(path.first()).toObject();
    for (int i = 1; i < path.size(); ++i) {
        bool found = false;
        current = child(current, path.at(i), &found);
        if (!found)
            return false;
    }
    *node = current;
    return true;
}

bool mayWrite(const QStringList &path)
{
    if (path.first() != QLatin1String("HKLM"))
        return true;
    const QJsonObject token = WinSim::readState().value("token").toObject();
    // Only HKLM is guarded. A missing token or missing fields count as an administrator with
    // elevationType 2. Only a non-member, or elevationType 3 (limited, in Windows'
    // TOKEN_ELEVATION_TYPE numbering), is denied.
    return token.value("adminMember").toBool(true) && token.value("elevationType").toInt(2) != 3;
}

} // namespace

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    QStringList path;
    const QString root = rootName(key);
    if (!root.isEmpty()) {
        path << root;
    } else if (auto *object = WinSim::handleAs<KeyObject>(key)) {
        path = object->path;
    } else {
        return ERROR_INVALID_HANDLE;
    }
    // Empty parts are skipped, so an empty subKey reopens the same key and doubled backslashes are
    // ignored.
    path << WinSim::fromWide(subKey).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QJsonObject node;
    if (!resolve(path, &node))
        return ERROR_FILE_NOT_FOUND;
    // Write rights are the KEY_ALL_ACCESS bits outside KEY_READ, so a read-only request always
    // passes. The check comes after resolve, so a missing key reports not found before access
    // denied.
    const REGSAM writeRights = KEY_ALL_ACCESS & ~KEY_READ;
    if ((desired & writeRights) && !mayWrite(path))
        return ERROR_ACCESS_DENIED;
    *result = WinSim::addHandle(std::make_unique<KeyObject>(path));
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExW(
    HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR, LPDWORD, PFILETIME)
{
    auto *object = WinSim::handleAs<KeyObject>(key);
    if (!object)
        return ERROR_INVALID_HANDLE;
    if (!name || !nameLength)
        return ERROR_INVALID_PARAMETER;
    QJsonObject node;
    if (!resolve(object->path, &node))
        return ERROR_FILE_NOT_FOUND;
    // QJsonObject keeps its keys sorted, so an index counts through the names in sorted order.
    const QStringList names = node.value("keys").toObject().keys();
    if (index >= static_cast<DWORD>(names.size()))
        return ERROR_NO_MORE_ITEMS;
    const QString found = names.at(static_cast<int>(index));
    // nameLength counts characters including the terminator: a five-character name needs at least
    // 6.
    if (static_cast<DWORD>(found.size()) >= *nameLength)
        return ERROR_MORE_DATA;
    *nameLength = WinSim::copyWide(found, name, *nameLength);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(
    HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    auto *object = WinSim::handleAs<KeyObject>(key);
    if (!object)
        return ERROR_INVALID_HANDLE;
    QJsonObject node;
    if (!resolve(object->path, &node))
        return ERROR_FILE_NOT_FOUND;
    const QJsonObject values = node.value("values").toObject();
    const QString wanted = WinSim::fromWide(valueName);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (it.key().compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        const QString text = it.value().toString();
        // Byte count including the terminator, e.g. "abc" needs 8. Every value is reported as
        // REG_SZ, and a non-string JSON value reads as empty text.
        const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
        if (type)
            *type = REG_SZ;
        // A null dataSize is an error only when a buffer is given. A null data with a size just
        // reports the size needed.
        if (!dataSize)
            return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
        const DWORD available = *dataSize;
        *dataSize = needed;
        if (!data)
            return ERROR_SUCCESS;
        if (available < needed)
            return ERROR_MORE_DATA;
        // The characters are copied without the terminator, which is then written explicitly.
        std::memcpy(data, text.utf16(), needed - sizeof(WCHAR));
        std::memset(data + needed - sizeof(WCHAR), 0, sizeof(WCHAR));
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS WINAPI RegCloseKey(HKEY key)
{
    // Predefined roots were never put in the handle table, so closing one succeeds without
    // touching it.
    if (!rootName(key).isEmpty())
        return ERROR_SUCCESS;
    return WinSim::removeHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

} // extern "C"
