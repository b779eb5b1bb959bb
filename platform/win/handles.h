// Internal to the stand-in library: the table of handles given out by the
// kernel stand-ins, the thread's last error, and UTF-16 string helpers.
#pragma once

#include "platform/win/wintypes.h"

#include <QString>
#include <memory>

namespace WinSim {

class KernelObject
{
public:
    virtual ~KernelObject() = default;
};

// An object other than an event that WaitForSingleObject can wait on (a
// process, signalled once it has ended). Returns WAIT_OBJECT_0, WAIT_TIMEOUT
// or WAIT_FAILED.
class WaitableObject : public KernelObject
{
public:
    virtual DWORD wait(DWORD milliseconds) = 0;
};

HANDLE addHandle(std::unique_ptr<KernelObject> object);
KernelObject *lookupHandle(HANDLE handle);
bool removeHandle(HANDLE handle);

template<typename T> T *handleAs(HANDLE handle)
{
    return dynamic_cast<T *>(lookupHandle(handle));
}

void setLastError(DWORD code);

inline QString fromWide(LPCWSTR text)
{
    return text ? QString::fromUtf16(text) : QString();
}

// Copies `text` with its NUL into `buffer` of `size` units; returns the number
// of units copied without the NUL, truncating like the Windows calls do.
DWORD copyWide(const QString &text, LPWSTR buffer, DWORD size);

} // namespace WinSim
