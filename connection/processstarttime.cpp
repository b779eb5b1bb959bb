/*
 * Reads a process's creation time by id or by handle.
 */
#include "connection/processstarttime.h"

#include "platform/win/winkernel.h"

quint64 ProcessStartTime::of(qint64 pid)
{
    // Ids of zero or below give 0, as a failure does.
    if (pid <= 0)
        return 0;
    HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, DWORD(pid));
    if (!handle)
        return 0;
    const quint64 created = ofHandle(handle);
    CloseHandle(handle);
    return created;
}

quint64 ProcessStartTime::ofHandle(HANDLE process)
{
    FILETIME created {};
    FILETIME exited {};
    FILETIME kernel {};
    FILETIME user {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    // Joins the two 32-bit halves of FILETIME into one 64-bit count.
    return (quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}
