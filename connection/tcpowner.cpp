/*
 * Finds the owning process of one IPv4 TCP connection by reading the system's TCP table with owner
 * PIDs. It uses GetExtendedTcpTable, resolved from Iphlpapi once, and matches the four address and
 * port values against each row.
 */
#include "connection/tcpowner.h"

#include "platform/win/winnetio.h"

#include <QDebug>
#include <QLibrary>
#include <QtEndian>

#include <vector>

namespace {

GetExtendedTcpTableFn tableFunction()
{
    // Resolved once per process; a null result makes every query return -1.
    static const GetExtendedTcpTableFn function = [] {
        QLibrary library(QStringLiteral("Iphlpapi"));
        auto f = reinterpret_cast<GetExtendedTcpTableFn>(library.resolve("GetExtendedTcpTable"));
        if (!f)
            qCritical() << "GetExtendedTcpTable not available:" << library.errorString();
        return f; // the library stays loaded: QLibrary does not unload on destruction
    }();
    return function;
}

} // namespace

qint64 TcpOwner::ofConnection(
    const QHostAddress &local, quint16 localPort, const QHostAddress &remote, quint16 remotePort)
{
    bool localV4 = false;
    bool remoteV4 = false;
    const quint32 localAddress = local.toIPv4Address(&localV4);
    const quint32 remoteAddress = remote.toIPv4Address(&remoteV4);
    const GetExtendedTcpTableFn getTable = tableFunction();
    // An IPv6 or null address makes toIPv4Address report false, which ends the query with -1.
    if (!localV4 || !remoteV4 || !getTable)
        return -1;

    // The table can grow between the call that asks for its size and the one that fills it.
    std::vector<char> buffer;
    DWORD size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The first pass hands over a null buffer of size 0, so the call reports the size it needs,
    // and each later pass resizes to the size last reported. If five passes all answer
    // "insufficient", rc is still not NO_ERROR and -1 is returned.
    for (int attempt = 0; attempt < 5 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        rc = getTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
            TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (rc != NO_ERROR) {
        qWarning() << "GetExtendedTcpTable failed with error" << rc;
        return -1;
    }
    // The rows hold addresses and ports in network byte order.
    const DWORD wantedLocal = qToBigEndian(localAddress);
    const DWORD wantedRemote = qToBigEndian(remoteAddress);
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = table->table[i];
        // Only the low 16 bits of the port fields count, so port 443 sits as 0xBB01 on a
        // little-endian host and is swapped back. TIME_WAIT rows are skipped, since an earlier
        // connection with the same ends may linger there after closing.
        if (row.dwLocalAddr == wantedLocal && row.dwRemoteAddr == wantedRemote
            && qFromBigEndian(quint16(row.dwLocalPort)) == localPort
            && qFromBigEndian(quint16(row.dwRemotePort)) == remotePort
            && row.dwState != MIB_TCP_STATE_TIME_WAIT)
            return row.dwOwningPid;
    }
    return 0;
}
