// The user32 stand-in ("user32", loaded by name): the shutdown block reasons
// that the client looks up by name at each use. Every call is journaled and
// the reasons in force are kept in the shared state, one per window:
//   "user32": {"blockReasons": [{"hwnd": n, "reason": "text"}]}
#include "platform/win/handles.h"
#include "platform/win/winsim.h"
#include "platform/win/winuser.h"

#include <QJsonArray>
#include <QJsonObject>

#define USER32_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

qint64 handleNumber(HWND hWnd)
{
    return static_cast<qint64>(reinterpret_cast<uintptr_t>(hWnd));
}

void record(const char *call, HWND hWnd, const QString *reason, BOOL rc)
{
    QJsonObject entry { { "who", "user32" }, { "call", call }, { "hwnd", handleNumber(hWnd) },
        { "rc", rc } };
    if (reason)
        entry.insert("reason", *reason);
    WinSim::journal(entry);
}

// Replaces the window's reason (none when `reason` is null).
void setReason(HWND hWnd, const QString *reason)
{
    WinSim::updateState([&](QJsonObject &state) {
        QJsonObject user32 = state.value("user32").toObject();
        QJsonArray kept;
        for (const QJsonValue &v : user32.value("blockReasons").toArray()) {
            if (static_cast<qint64>(v.toObject().value("hwnd").toDouble()) != handleNumber(hWnd))
                kept.append(v);
        }
        if (reason)
            kept.append(QJsonObject { { "hwnd", handleNumber(hWnd) }, { "reason", *reason } });
        user32.insert("blockReasons", kept);
        state.insert("user32", user32);
        return true;
    });
}

} // namespace

USER32_EXPORT BOOL WINAPI ShutdownBlockReasonCreate(HWND hWnd, LPCWSTR pwszReason)
{
    const QString reason = WinSim::fromWide(pwszReason);
    if (!hWnd || !pwszReason) {
        record("ShutdownBlockReasonCreate", hWnd, &reason, FALSE);
        WinSim::setLastError(hWnd ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    setReason(hWnd, &reason);
    record("ShutdownBlockReasonCreate", hWnd, &reason, TRUE);
    return TRUE;
}

USER32_EXPORT BOOL WINAPI ShutdownBlockReasonDestroy(HWND hWnd)
{
    if (!hWnd) {
        record("ShutdownBlockReasonDestroy", hWnd, nullptr, FALSE);
        WinSim::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    setReason(hWnd, nullptr);
    record("ShutdownBlockReasonDestroy", hWnd, nullptr, TRUE);
    return TRUE;
}
