#pragma once

#include <QHostAddress>

// Which process holds the far end of a TCP connection on this machine, as the
// system's TCP table with owning processes names it (IP Helper, loaded by name).
class TcpOwner
{
public:
    // The owner of the socket whose local end is `local`:`localPort` and whose
    // remote end is `remote`:`remotePort` (IPv4 only). 0 when the table has no
    // such row (yet), -1 when the table cannot be read.
    static qint64 ofConnection(const QHostAddress &local, quint16 localPort,
        const QHostAddress &remote, quint16 remotePort);
};
