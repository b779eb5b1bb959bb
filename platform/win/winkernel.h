// Kernel, security, registry, process-status and shell functions of Windows
// that the client calls directly, declared with their Windows signatures.
// On Linux they are implemented by the stand-in library zavix_platform_win
// (see platform/README.md); a native build links the Windows libraries.
#pragma once

#include "platform/win/wintypes.h"

#if defined(ZAVIX_PLATFORM_WIN_BUILD)
#define ZAVIX_WINAPI_EXPORT __attribute__((visibility("default")))
#else
#define ZAVIX_WINAPI_EXPORT
#endif

extern "C" {

// kernel32: errors, handles, version.
ZAVIX_WINAPI_EXPORT DWORD WINAPI GetLastError(void);
ZAVIX_WINAPI_EXPORT void WINAPI SetLastError(DWORD code);
ZAVIX_WINAPI_EXPORT BOOL WINAPI CloseHandle(HANDLE handle);
ZAVIX_WINAPI_EXPORT BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info);

// kernel32: processes and the process snapshot (Toolhelp).
ZAVIX_WINAPI_EXPORT HANDLE WINAPI GetCurrentProcess(void);
ZAVIX_WINAPI_EXPORT DWORD WINAPI GetCurrentProcessId(void);
ZAVIX_WINAPI_EXPORT HANDLE WINAPI OpenProcess(DWORD access, BOOL inherit, DWORD processId);
// The process walk takes a snapshot with TH32CS_SNAPPROCESS and sets entry->dwSize to
// sizeof(PROCESSENTRY32W). It calls Process32FirstW once, then Process32NextW until that returns
// FALSE, and closes the snapshot with CloseHandle.
ZAVIX_WINAPI_EXPORT HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
ZAVIX_WINAPI_EXPORT BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
ZAVIX_WINAPI_EXPORT BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
ZAVIX_WINAPI_EXPORT BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime,
    LPFILETIME exitTime, LPFILETIME kernelTime, LPFILETIME userTime);
ZAVIX_WINAPI_EXPORT BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);

// psapi.
ZAVIX_WINAPI_EXPORT DWORD WINAPI GetModuleFileNameExW(
    HANDLE process, HMODULE module, LPWSTR fileName, DWORD size);

// kernel32: named events.
ZAVIX_WINAPI_EXPORT HANDLE WINAPI CreateEventW(
    LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
ZAVIX_WINAPI_EXPORT HANDLE WINAPI OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
ZAVIX_WINAPI_EXPORT BOOL WINAPI SetEvent(HANDLE event);
ZAVIX_WINAPI_EXPORT BOOL WINAPI ResetEvent(HANDLE event);
// Returns WAIT_OBJECT_0 when the object is signalled, WAIT_TIMEOUT when the time runs out and
// WAIT_FAILED on error; INFINITE waits without limit.
ZAVIX_WINAPI_EXPORT DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// advapi32: security.
ZAVIX_WINAPI_EXPORT BOOL WINAPI CreateWellKnownSid(
    WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD *size);
ZAVIX_WINAPI_EXPORT BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, BOOL *isMember);
ZAVIX_WINAPI_EXPORT BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
ZAVIX_WINAPI_EXPORT BOOL WINAPI GetTokenInformation(
    HANDLE token, TOKEN_INFORMATION_CLASS cls, LPVOID info, DWORD length, DWORD *returned);

// advapi32: registry.
ZAVIX_WINAPI_EXPORT LSTATUS WINAPI RegOpenKeyExW(
    HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Subkeys are enumerated by index, starting at 0 and counting up until ERROR_NO_MORE_ITEMS.
// nameLength holds the buffer size in characters on entry and the name's length on return.
ZAVIX_WINAPI_EXPORT LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name,
    LPDWORD nameLength, LPDWORD reserved, LPWSTR className, LPDWORD classLength,
    PFILETIME lastWriteTime);
ZAVIX_WINAPI_EXPORT LSTATUS WINAPI RegQueryValueExW(
    HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
ZAVIX_WINAPI_EXPORT LSTATUS WINAPI RegCloseKey(HKEY key);

// shell32.
ZAVIX_WINAPI_EXPORT BOOL WINAPI ShellExecuteExW(LPSHELLEXECUTEINFOW info);
// The returned array and its strings are one allocation, released with a single LocalFree; argc
// receives the number of entries.
ZAVIX_WINAPI_EXPORT LPWSTR *WINAPI CommandLineToArgvW(LPCWSTR commandLine, int *argc);
ZAVIX_WINAPI_EXPORT void *WINAPI LocalFree(void *memory);

} // extern "C"
