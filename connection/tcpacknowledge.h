#pragma once

#include <QtGlobal>

// Acknowledgements without delay on one TCP socket (Winsock, loaded by name). OpenVPN writes
// its management lines one by one with Nagle's algorithm on: once "log on" is set, the reply
// to a command follows the log line that echoes it, and it is held until that line is
// acknowledged. A delayed acknowledgement (40 ms on Linux, up to 200 ms on Windows) so holds
// the reply to the management password, to the user name and to the password, each a step
// the connect waits for.
class TcpAcknowledge
{
public:
    // Every segment that arrives on the socket is acknowledged at once. Asked after every
    // read (a system may acknowledge at once only what has arrived so far); false when the
    // system does not offer it.
    static bool everySegment(qintptr socketDescriptor);
};
