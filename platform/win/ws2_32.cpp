// The Winsock stand-in ("Ws2_32", loaded by name): inet_ntop, with the
// Windows family numbers (AF_INET6 is 23); WSAIoctl is in ws2_32ioctl.cpp. It
// formats through the stand-in library's own helpers and never calls a
// function of the same name.
#include "platform/win/netstate.h"
#include "platform/win/winnetio.h"

#include <cstring>

extern "C" __attribute__((visibility("default"))) PCSTR WINAPI inet_ntop(
    INT family, const VOID *address, PSTR buffer, size_t size)
{
    if (!address || !buffer)
        return nullptr;
    QString text;
    if (family == AF_INET) {
        uint32_t value = 0;
        std::memcpy(&value, address, 4);
        text = WinSim::formatIpv4(value);
    } else if (family == AF_INET6) {
        text = WinSim::formatIpv6(static_cast<const uint8_t *>(address));
    } else {
        return nullptr;
    }
    const QByteArray latin = text.toLatin1();
    if (latin.isEmpty() || static_cast<size_t>(latin.size()) >= size)
        return nullptr;
    std::memcpy(buffer, latin.constData(), static_cast<size_t>(latin.size()) + 1);
    return buffer;
}
