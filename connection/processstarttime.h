#pragma once

#include "platform/win/wintypes.h"

#include <QtGlobal>

// The creation time of a process (Windows' 100 ns units). With the process id it names one
// process, where the id alone may name another once that one has ended: the records of the
// OpenVPN and the V2Ray that a client run started keep both.
class ProcessStartTime
{
public:
    // 0 when the process cannot be opened or its times cannot be read.
    static quint64 of(qint64 pid);
    // Read on a handle opened with PROCESS_QUERY_INFORMATION (an ended process keeps its times
    // while a handle to it is open); 0 when they cannot be read.
    static quint64 ofHandle(HANDLE process);
};
