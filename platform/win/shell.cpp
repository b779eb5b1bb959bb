// shell32 stand-ins. ShellExecuteExW records each call in the journal with the
// parameter text split the way Windows splits a command line, answers as the
// shared state says, and really starts the program when asked to:
//   "shell": {"result": 0 (started) | a Windows error code such as 1223,
//             "spawn": bool (start the file with the split parameters)}
#include "platform/win/handles.h"
#include "platform/win/winkernel.h"
#include "platform/win/winsim.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <cstring>

namespace {

// Splits a command line by the rules of the Windows C runtime and
// CommandLineToArgvW: blanks separate arguments outside double quotes;
// 2n backslashes before a quote give n backslashes and toggle quoting,
// 2n+1 give n backslashes and a literal quote; other backslashes are
// literal; a doubled quote inside quotes is a literal quote.
QStringList splitArguments(const QString &text, bool firstIsProgram)
{
    QStringList result;
    int i = 0;
    const int n = text.size();
    if (firstIsProgram && n > 0) {
        // The program name takes no escapes: up to the closing quote or blank.
        QString program;
        if (text.at(0) == QLatin1Char('"')) {
            i = 1;
            while (i < n && text.at(i) != QLatin1Char('"'))
                program += text.at(i++);
            if (i < n)
                ++i;
        } else {
            while (i < n && text.at(i) != QLatin1Char(' ') && text.at(i) != QLatin1Char('\t'))
                program += text.at(i++);
        }
        result << program;
    }
    while (i < n) {
        while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
            ++i;
        if (i >= n)
            break;
        QString argument;
        bool quoted = false;
        while (i < n) {
            const QChar c = text.at(i);
            if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t')))
                break;
            if (c == QLatin1Char('\\')) {
                int slashes = 0;
                while (i < n && text.at(i) == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && text.at(i) == QLatin1Char('"')) {
                    argument += QString(slashes / 2, QLatin1Char('\\'));
                    if (slashes % 2 == 1) {
                        argument += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    argument += QString(slashes, QLatin1Char('\\'));
                }
                continue;
            }
            if (c == QLatin1Char('"')) {
                if (quoted && i + 1 < n && text.at(i + 1) == QLatin1Char('"')) {
                    argument += QLatin1Char('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += c;
            ++i;
        }
        result << argument;
    }
    return result;
}

} // namespace

extern "C" {

BOOL WINAPI ShellExecuteExW(LPSHELLEXECUTEINFOW info)
{
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString file = WinSim::fromWide(info->lpFile);
    const QString parameters = WinSim::fromWide(info->lpParameters);
    const QStringList argv = splitArguments(parameters, false);
    const QJsonObject shell = WinSim::readState().value("shell").toObject();
    DWORD result = static_cast<DWORD>(shell.value("result").toInt(0));
    if (result == 0 && !QFileInfo(file).isFile())
        result = ERROR_FILE_NOT_FOUND;
    bool spawned = false;
    if (result == 0 && shell.value("spawn").toBool())
        spawned = QProcess::startDetached(file, argv);

    WinSim::journal(QJsonObject { { "who", "shell32" }, { "call", "ShellExecuteExW" },
        { "verb", WinSim::fromWide(info->lpVerb) }, { "file", file }, { "parameters", parameters },
        { "argv", QJsonArray::fromStringList(argv) }, { "show", info->nShow },
        { "mask", static_cast<qint64>(info->fMask) }, { "spawned", spawned },
        { "rc", static_cast<qint64>(result) } });
    info->hProcess = nullptr;
    if (result != 0) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(5));
        SetLastError(result);
        return FALSE;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(33));
    return TRUE;
}

LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR commandLine, int *argc)
{
    if (!argc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const QStringList parts = splitArguments(WinSim::fromWide(commandLine), true);
    // One block holding the pointer array and the strings; freed by LocalFree.
    size_t bytes = (parts.size() + 1) * sizeof(LPWSTR);
    for (const QString &part : parts)
        bytes += (part.size() + 1) * sizeof(WCHAR);
    auto *block = static_cast<char *>(std::malloc(bytes));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto **pointers = reinterpret_cast<LPWSTR *>(block);
    auto *strings = reinterpret_cast<WCHAR *>(block + (parts.size() + 1) * sizeof(LPWSTR));
    for (int i = 0; i < parts.size(); ++i) {
        pointers[i] = strings;
        std::memcpy(strings, parts.at(i).utf16(), parts.at(i).size() * sizeof(WCHAR));
        strings[parts.at(i).size()] = 0;
        strings += parts.at(i).size() + 1;
    }
    pointers[parts.size()] = nullptr;
    *argc = parts.size();
    return pointers;
}

void *WINAPI LocalFree(void *memory)
{
    std::free(memory);
    return nullptr;
}

} // extern "C"
