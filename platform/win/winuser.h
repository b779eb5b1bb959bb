// Window messages, the user32 entry points the client looks up by name in
// "user32.dll", and the process shutdown order, declared with their Windows
// names and numeric values. On Linux the messages come from the injector of
// winsimmessages.h, user32 is the stand-in libuser32.so (loaded with
// QLibrary("user32")) and the shutdown parameters live in the shared state;
// a native Windows build includes <windows.h> instead (platform/README.md).
#pragma once

#include "platform/win/winkernel.h"

typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

struct POINT
{
    LONG x;
    LONG y;
};

// A message as the native event filter receives it ("windows_generic_MSG").
struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG *LPMSG;

// Messages.
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_POWERBROADCAST 0x0218

// lParam of WM_QUERYENDSESSION and WM_ENDSESSION.
#define ENDSESSION_CLOSEAPP 0x00000001
#define ENDSESSION_CRITICAL 0x40000000
#define ENDSESSION_LOGOFF 0x80000000

// wParam of WM_POWERBROADCAST.
#define PBT_APMQUERYSUSPEND 0x0000
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
#define PBT_POWERSETTINGCHANGE 0x8013

// Errors of the user32 calls.
#define ERROR_INVALID_WINDOW_HANDLE 1400L

// user32, looked up by name at each use (they are missing before Windows Vista).
typedef BOOL(WINAPI *ShutdownBlockReasonCreateFn)(HWND hWnd, LPCWSTR reason);
typedef BOOL(WINAPI *ShutdownBlockReasonDestroyFn)(HWND hWnd);

// kernel32: the order in which processes are told that the session ends.
// Levels 0x100-0x3FF are the applications' (default 0x280; higher is earlier).
#define SHUTDOWN_NORETRY 0x00000001

extern "C" {
ZAVIX_WINAPI_EXPORT BOOL WINAPI GetProcessShutdownParameters(LPDWORD level, LPDWORD flags);
ZAVIX_WINAPI_EXPORT BOOL WINAPI SetProcessShutdownParameters(DWORD level, DWORD flags);
} // extern "C"
