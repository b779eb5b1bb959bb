// kernel32 stand-ins of the process shutdown order. Each process has its own
// level and flags, kept in the shared state under its process id:
//   "shutdown": {"<pid>": {"level": n, "flags": n}}
// A process not listed there has the Windows default, level 0x280, no flags.
#include "platform/win/handles.h"
#include "platform/win/winsim.h"
#include "platform/win/winuser.h"

#include <QJsonObject>

#include <unistd.h>

namespace {

constexpr DWORD kDefaultLevel = 0x280;
constexpr DWORD kHighestLevel = 0x4FF;

QString processKey()
{
    return QString::number(::getpid());
}

void record(const char *call, DWORD level, DWORD flags, BOOL rc)
{
    WinSim::journal(QJsonObject { { "who", "kernel32" }, { "call", call },
        { "level", static_cast<qint64>(level) }, { "flags", static_cast<qint64>(flags) },
        { "rc", rc } });
}

} // namespace

extern "C" {

BOOL WINAPI GetProcessShutdownParameters(LPDWORD level, LPDWORD flags)
{
    if (!level || !flags) {
        WinSim::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QJsonObject own
        = WinSim::readState().value("shutdown").toObject().value(processKey()).toObject();
    *level = static_cast<DWORD>(own.value("level").toDouble(kDefaultLevel));
    *flags = static_cast<DWORD>(own.value("flags").toDouble(0));
    record("GetProcessShutdownParameters", *level, *flags, TRUE);
    return TRUE;
}

BOOL WINAPI SetProcessShutdownParameters(DWORD level, DWORD flags)
{
    if (level > kHighestLevel || (flags & ~static_cast<DWORD>(SHUTDOWN_NORETRY)) != 0) {
        record("SetProcessShutdownParameters", level, flags, FALSE);
        WinSim::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WinSim::updateState([&](QJsonObject &state) {
        QJsonObject all = state.value("shutdown").toObject();
        all.insert(processKey(),
            QJsonObject {
                { "level", static_cast<qint64>(level) }, { "flags", static_cast<qint64>(flags) } });
        state.insert("shutdown", all);
        return true;
    });
    record("SetProcessShutdownParameters", level, flags, TRUE);
    return TRUE;
}

} // extern "C"
