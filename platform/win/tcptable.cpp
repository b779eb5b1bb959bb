// The TCP part of the IP Helper stand-in: GetExtendedTcpTable with the process
// that owns each socket, read from the caller's network namespace (/proc/net/tcp) and
// the socket inodes in /proc/<pid>/fd. Only the IPv4 table with owning process
// ids is given.
//
// The owner is the one process Windows would name:
// - a socket held by several processes (inherited over fork) belongs to the
//   holder whose parent does not hold it, the process that made it;
// - a connection the listening program has not accepted yet belongs to the
//   owner of the listening socket, as on Windows;
// - a real program that a stand-in runs in its own place (the OpenVPN stand-in
//   runs Debian's OpenVPN as its child) counts as that stand-in: the child
//   carries ZAVIX_WINSIM_HOSTED_BY=<stand-in pid> in its environment, honoured
//   only when that pid is its parent;
// - sockets in TIME_WAIT and the like belong to no process (0).
#include "platform/win/winnetio.h"
#include "platform/win/winsim.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <tuple>
#include <unistd.h>

#define IPHLPAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct TcpRow
{
    MIB_TCPROW_OWNER_PID row;
    quint64 inode;
};

// Linux's TCP states (include/net/tcp_states.h) as the IP Helper names them.
DWORD mibState(int linuxState)
{
    switch (linuxState) {
    case 0x01:
        return MIB_TCP_STATE_ESTAB;
    case 0x02:
        return MIB_TCP_STATE_SYN_SENT;
    case 0x03:
    case 0x0C: // a connection request the listener has not answered fully yet
        return MIB_TCP_STATE_SYN_RCVD;
    case 0x04:
        return MIB_TCP_STATE_FIN_WAIT1;
    case 0x05:
        return MIB_TCP_STATE_FIN_WAIT2;
    case 0x06:
        return MIB_TCP_STATE_TIME_WAIT;
    case 0x08:
        return MIB_TCP_STATE_CLOSE_WAIT;
    case 0x09:
        return MIB_TCP_STATE_LAST_ACK;
    case 0x0A:
        return MIB_TCP_STATE_LISTEN;
    case 0x0B:
        return MIB_TCP_STATE_CLOSING;
    default:
        return MIB_TCP_STATE_CLOSED;
    }
}

// "0100007F:1D52": the address as the kernel prints the 32-bit value it holds
// in network byte order, which is what the Windows row holds too; the port in
// host byte order, which the Windows row keeps in network byte order.
bool parseEndpoint(const QByteArray &text, DWORD *address, DWORD *port)
{
    const int colon = text.indexOf(':');
    if (colon != 8)
        return false;
    bool okAddress = false;
    bool okPort = false;
    *address = text.left(colon).toUInt(&okAddress, 16);
    const uint hostPort = text.mid(colon + 1).toUInt(&okPort, 16);
    *port = ((hostPort & 0xFF) << 8) | ((hostPort >> 8) & 0xFF);
    return okAddress && okPort && hostPort <= 0xFFFF;
}

QList<TcpRow> readTcpRows()
{
    QList<TcpRow> rows;
    // The calling thread's network namespace (a thread may have entered another one).
    QFile file(QStringLiteral("/proc/thread-self/net/tcp"));
    if (!file.open(QIODevice::ReadOnly)) {
        file.setFileName(QStringLiteral("/proc/net/tcp"));
        if (!file.open(QIODevice::ReadOnly))
            return rows;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        TcpRow r;
        std::memset(&r.row, 0, sizeof(r.row));
        bool okState = false;
        bool okInode = false;
        r.row.dwState = mibState(fields.at(3).toInt(&okState, 16));
        r.inode = fields.at(9).toULongLong(&okInode);
        if (!okState || !okInode
            || !parseEndpoint(fields.at(1), &r.row.dwLocalAddr, &r.row.dwLocalPort)
            || !parseEndpoint(fields.at(2), &r.row.dwRemoteAddr, &r.row.dwRemotePort))
            continue;
        rows.append(r);
    }
    return rows;
}

QList<DWORD> processIds()
{
    QList<DWORD> pids;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (pid != 0 && end && *end == 0)
            pids.append(static_cast<DWORD>(pid));
    }
    ::closedir(proc);
    return pids;
}

// The processes holding each of the wanted socket inodes.
QHash<quint64, QList<DWORD>> socketHolders(const QSet<quint64> &wanted, const QList<DWORD> &pids)
{
    QHash<quint64, QList<DWORD>> holders;
    for (DWORD pid : pids) {
        const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR *fds = ::opendir(fdDir.constData());
        if (!fds)
            continue; // ended meanwhile, or not ours to look at
        while (dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[64];
            const QByteArray link = fdDir + '/' + QByteArray(entry->d_name);
            const ssize_t n = ::readlink(link.constData(), target, sizeof(target) - 1);
            if (n <= 9 || std::strncmp(target, "socket:[", 8) != 0)
                continue;
            target[n] = 0;
            const quint64 inode = std::strtoull(target + 8, nullptr, 10);
            if (wanted.contains(inode) && !holders.value(inode).contains(pid))
                holders[inode].append(pid);
        }
        ::closedir(fds);
    }
    return holders;
}

DWORD parentProcess(DWORD pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("PPid:"))
            return line.mid(5).trimmed().toUInt();
    }
    return 0;
}

// The stand-in a hosted real program stands for, or the process itself.
DWORD windowsProcess(DWORD pid)
{
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly))
        return pid;
    static const QByteArray key = "ZAVIX_WINSIM_HOSTED_BY=";
    for (const QByteArray &entry : environ.readAll().split('\0')) {
        if (!entry.startsWith(key))
            continue;
        const DWORD host = entry.mid(key.size()).toUInt();
        return host != 0 && host == parentProcess(pid) ? host : pid;
    }
    return pid;
}

DWORD creatorOf(const QList<DWORD> &holders)
{
    DWORD best = 0;
    for (DWORD pid : holders) {
        if (holders.contains(parentProcess(pid)))
            continue;
        if (best == 0 || pid < best)
            best = pid;
    }
    if (best == 0) // a cycle cannot happen; take the lowest holder should it anyway
        best = *std::min_element(holders.begin(), holders.end());
    return windowsProcess(best);
}

void assignOwners(QList<TcpRow> &rows)
{
    QSet<quint64> wanted;
    for (const TcpRow &r : rows) {
        if (r.inode != 0)
            wanted.insert(r.inode);
    }
    const QHash<quint64, QList<DWORD>> holders = socketHolders(wanted, processIds());
    for (TcpRow &r : rows) {
        const QList<DWORD> pids = holders.value(r.inode);
        r.row.dwOwningPid = pids.isEmpty() ? 0 : creatorOf(pids);
    }
    // Connections still waiting in a listener's queue have no inode of their own.
    for (TcpRow &r : rows) {
        if (r.inode != 0 || r.row.dwState == MIB_TCP_STATE_TIME_WAIT
            || r.row.dwState == MIB_TCP_STATE_LISTEN)
            continue;
        for (const TcpRow &l : rows) {
            if (l.row.dwState == MIB_TCP_STATE_LISTEN && l.row.dwLocalPort == r.row.dwLocalPort
                && (l.row.dwLocalAddr == r.row.dwLocalAddr || l.row.dwLocalAddr == 0)) {
                r.row.dwOwningPid = l.row.dwOwningPid;
                break;
            }
        }
    }
}

quint32 hostOrder(DWORD networkOrder)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&networkOrder);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | b[3];
}

bool rowLess(const TcpRow &a, const TcpRow &b)
{
    auto key = [](const TcpRow &r) {
        return std::make_tuple(hostOrder(r.row.dwLocalAddr), hostOrder(r.row.dwLocalPort),
            hostOrder(r.row.dwRemoteAddr), hostOrder(r.row.dwRemotePort));
    };
    return key(a) < key(b);
}

} // namespace

IPHLPAPI_EXPORT DWORD WINAPI GetExtendedTcpTable(
    PVOID table, DWORD *size, BOOL order, ULONG family, TCP_TABLE_CLASS tableClass, ULONG)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (family != AF_INET
        || (tableClass != TCP_TABLE_OWNER_PID_LISTENER
            && tableClass != TCP_TABLE_OWNER_PID_CONNECTIONS
            && tableClass != TCP_TABLE_OWNER_PID_ALL))
        return ERROR_NOT_SUPPORTED;
    if (WinSim::readState().value("iphlpapi").toObject().value("tcpTableFails").toBool())
        return ERROR_NOT_SUPPORTED;

    QList<TcpRow> rows = readTcpRows();
    auto wanted = [tableClass](const TcpRow &r) {
        const bool listening = r.row.dwState == MIB_TCP_STATE_LISTEN;
        return tableClass == TCP_TABLE_OWNER_PID_ALL
            || (tableClass == TCP_TABLE_OWNER_PID_LISTENER) == listening;
    };
    const int count = static_cast<int>(std::count_if(rows.begin(), rows.end(), wanted));
    const DWORD needed = static_cast<DWORD>(offsetof(MIB_TCPTABLE_OWNER_PID, table)
        + static_cast<size_t>(qMax(count, 1)) * sizeof(MIB_TCPROW_OWNER_PID));
    if (!table || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    assignOwners(rows); // on every row: queued connections take their listener's owner
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [&](const TcpRow &r) { return !wanted(r); }),
        rows.end());
    if (order)
        std::sort(rows.begin(), rows.end(), rowLess);
    auto *out = static_cast<PMIB_TCPTABLE_OWNER_PID>(table);
    out->dwNumEntries = static_cast<DWORD>(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        out->table[i] = rows.at(i).row;
    return NO_ERROR;
}
