#include "launchpaths.h"

#include <windows.h>

#include <shellapi.h>

// The structure size differs between 32-bit (60 bytes) and 64-bit (112 bytes)
// builds; the shell rejects a size that does not match the caller's build.
static_assert(sizeof(SHELLEXECUTEINFOW) == (sizeof(void *) == 8 ? 112 : 60),
    "SHELLEXECUTEINFOW does not have the Windows layout");

// Starts the main program "data\zavix.exe" below the launcher's own folder with
// administrator rights and ends at once. Nothing is reported: the exit code is
// 0 whether or not the program could be started.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // The program that gets administrator rights is found from the file this
    // process was really loaded from. The command line's first element is
    // whatever the caller chose to put there, and must not pick that program.
    wchar_t modulePath[LaunchPaths::Capacity];
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, LaunchPaths::Capacity);
    if (length == 0 || length >= LaunchPaths::Capacity)
        return 0; // truncated: a longer path than we can hold, start nothing

    LaunchPaths paths;
    if (!paths.assign(modulePath, length))
        return 0;

    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = paths.program();
    info.lpParameters = L"";
    info.lpDirectory = paths.folder();
    info.nShow = SW_SHOW;
    ShellExecuteExW(&info);
    return 0;
}
