// WSAIoctl of the Winsock stand-in ("Ws2_32"). Apart from ws2_32.cpp because it needs the
// system's socket headers, whose address family macros would replace the Windows numbers
// that inet_ntop compares with; the Windows declarations come first here for the same reason.
#include "platform/win/winnetio.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// WSAIoctl: SIO_TCP_SET_ACK_FREQUENCY only. Windows keeps an acknowledgement frequency of 1 for
// the socket's life; Linux has no lasting switch, so a frequency of 1 acknowledges at once what
// has arrived so far and leaves the delayed-acknowledgement mode (TCP_QUICKACK), which the
// kernel may enter again later: callers that want every segment acknowledged ask after each
// read, which Windows takes as a repetition. Any other control code fails.
extern "C" __attribute__((visibility("default"))) int WINAPI WSAIoctl(SOCKET socket,
    DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID, DWORD, LPDWORD bytesReturned,
    LPVOID, LPVOID)
{
    if (controlCode != SIO_TCP_SET_ACK_FREQUENCY || !inBuffer || inBufferSize < 1)
        return SOCKET_ERROR;
    const int quick = *static_cast<const UCHAR *>(inBuffer) == 1 ? 1 : 0;
    if (::setsockopt(int(socket), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof(quick)) != 0)
        return SOCKET_ERROR;
    if (bytesReturned)
        *bytesReturned = 0;
    return 0;
}
