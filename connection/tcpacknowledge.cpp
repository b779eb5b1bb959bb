/*
 * Looks up WSAIoctl in Ws2_32 once and uses it to set a socket's TCP acknowledgement frequency to
 * one.
 */
#include "connection/tcpacknowledge.h"

#include "platform/win/winnetio.h"

#include <QDebug>
#include <QLibrary>

namespace {

WSAIoctlFn ioctlFunction()
{
    // The static is initialised once, on the first call, even when several threads call at the
    // same time; a failed lookup stays null, so every later call returns false.
    static const WSAIoctlFn function = [] {
        QLibrary library(QStringLiteral("Ws2_32"));
        auto f = reinterpret_cast<WSAIoctlFn>(library.resolve("WSAIoctl"));
        if (!f)
            qWarning() << "WSAIoctl not available:" << library.errorString();
        return f; // the library stays loaded: QLibrary does not unload on destruction
    }();
    return function;
}

} // namespace

bool TcpAcknowledge::everySegment(qintptr socketDescriptor)
{
    const WSAIoctlFn ioctl = ioctlFunction();
    if (!ioctl || socketDescriptor < 0)
        return false;
    UCHAR frequency = 1;
    DWORD returned = 0;
    return ioctl(SOCKET(socketDescriptor), SIO_TCP_SET_ACK_FREQUENCY, &frequency, sizeof(frequency),
               nullptr, 0, &returned, nullptr, nullptr)
        == 0;
}
