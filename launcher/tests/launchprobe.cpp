// Test program that stands in for "data\zavix.exe" below a scratch install
// folder, so that a test can see how the launcher started it.
//
// With no arguments it writes "launch-record.txt" next to itself: its argument
// count and arguments, its raw command line, its own module path and its
// current folder, one "key=value" line each, in UTF-8.
//
// "launchprobe.exe spawn <application> <command line>" starts <application>
// with exactly that command line, so its first element can differ from the
// file really started, waits for it and returns its exit code.

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring modulePath()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    path.resize(length);
    return path;
}

std::wstring currentFolder()
{
    std::wstring folder(32768, L'\0');
    const DWORD length = GetCurrentDirectoryW(DWORD(folder.size()), folder.data());
    folder.resize(length);
    return folder;
}

int record(int argc, wchar_t **argv)
{
    std::string text = "argc=" + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i)
        text += "arg" + std::to_string(i) + "=" + utf8(argv[i]) + "\n";
    text += "cmdline=" + utf8(GetCommandLineW()) + "\n";
    const std::wstring self = modulePath();
    text += "module=" + utf8(self) + "\n";
    text += "cwd=" + utf8(currentFolder()) + "\n";

    const std::wstring folder = self.substr(0, self.find_last_of(L'\\') + 1);
    const std::wstring target = folder + L"launch-record.txt";
    const std::wstring temporary = target + L".part";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
    // Renamed into place only when complete, so a reader never sees half a record.
    if (!ok || written != text.size()
        || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 3;
    return 0;
}

int spawn(const wchar_t *application, const wchar_t *commandLine)
{
    std::wstring line = commandLine; // CreateProcessW may write to it
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &startup, &process))
        return 100;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 101;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(exitCode);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 1;
    int result;
    if (argc == 4 && std::wstring(argv[1]) == L"spawn")
        result = spawn(argv[2], argv[3]);
    else
        result = record(argc, argv);
    LocalFree(argv);
    return result;
}
