// The IP Helper stand-in ("Iphlpapi", loaded by name): the route and interface
// tables of the shared state through the Windows entry points, and route-change
// notifications delivered on a thread of their own, as Windows does. Every
// change of the table, by this library or by the "route" program in another
// process, reaches the registered callbacks.
#include "platform/win/netstate.h"
#include "platform/win/winnetio.h"
#include "platform/win/winsim.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

// Gives each entry point below an unmangled C name and default visibility, so a caller that loads
// the library by name can find it.
#define IPHLPAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// True when the state's "iphlpapi" section sets "tableFails"; both table reads then return
// ERROR_NOT_SUPPORTED before building anything.
bool tableFails(const QJsonObject &state)
{
    return state.value("iphlpapi").toObject().value("tableFails").toBool();
}

// The LUID stored for the interface with this index; when the state has no such interface, one is
// built from the index instead: 6 in the top 16 bits and the index from bit 24, so index 5 gives
// 0x0006000005000000.
quint64 luidOf(const QList<WinSim::Interface> &interfaces, int index)
{
    const WinSim::Interface *i = WinSim::findInterface(interfaces, index);
    return i ? i->luid : (quint64(6) << 48) | (quint64(index) << 24);
}

// The whole SOCKADDR_INET is zeroed first, so port, flow info and scope stay 0 and only the family
// and the parsed address are set.
void fillAddress(SOCKADDR_INET *address, const QString &text, bool v6)
{
    std::memset(address, 0, sizeof(*address));
    if (v6) {
        std::array<uint8_t, 16> bytes {};
        WinSim::parseIpv6(text, &bytes);
        address->Ipv6.sin6_family = AF_INET6;
        std::memcpy(address->Ipv6.sin6_addr.u.Byte, bytes.data(), 16);
    } else {
        uint32_t value = 0;
        WinSim::parseIpv4(text, &value);
        address->Ipv4.sin_family = AF_INET;
        address->Ipv4.sin_addr.S_un.S_addr = value;
    }
}

// The family is read from the union's shared si_family field; every family other than AF_INET6 is
// formatted as IPv4.
QString addressText(const SOCKADDR_INET &address)
{
    if (address.si_family == AF_INET6)
        return WinSim::formatIpv6(address.Ipv6.sin6_addr.u.Byte);
    return WinSim::formatIpv4(address.Ipv4.sin_addr.S_un.S_addr);
}

// Builds the Windows row for one stored route. The family of both the destination and the next hop
// follows route.isV6(), the LUID comes from luidOf, so it is never 0, and the origin is always
// NlroManual.
void toRow2(
    const WinSim::Route &route, const QList<WinSim::Interface> &interfaces, MIB_IPFORWARD_ROW2 *row)
{
    std::memset(row, 0, sizeof(*row));
    row->InterfaceLuid.Value = luidOf(interfaces, route.ifIndex);
    row->InterfaceIndex = static_cast<NET_IFINDEX>(route.ifIndex);
    fillAddress(&row->DestinationPrefix.Prefix, route.dest, route.isV6());
    row->DestinationPrefix.PrefixLength = static_cast<UINT8>(route.prefix);
    fillAddress(&row->NextHop, route.nextHop, route.isV6());
    row->ValidLifetime = 0xFFFFFFFFu;
    row->PreferredLifetime = 0xFFFFFFFFu;
    row->Metric = static_cast<ULONG>(route.metric);
    row->Protocol = static_cast<NL_ROUTE_PROTOCOL>(route.protocol);
    row->Origin = NlroManual;
}

// Turns a caller's row back into a stored route; false for a family other than IPv4 or IPv6, which
// the callers report as ERROR_INVALID_PARAMETER. An InterfaceIndex of 0 makes it look the
// interface up by LUID, and an unknown LUID leaves ifIndex 0. Lifetimes and origin are not read.
bool fromRow2(
    const MIB_IPFORWARD_ROW2 *row, const QList<WinSim::Interface> &interfaces, WinSim::Route *route)
{
    const ADDRESS_FAMILY family = row->DestinationPrefix.Prefix.si_family;
    if (family != AF_INET && family != AF_INET6)
        return false;
    route->dest = addressText(row->DestinationPrefix.Prefix);
    route->prefix = row->DestinationPrefix.PrefixLength;
    route->nextHop = addressText(row->NextHop);
    int index = static_cast<int>(row->InterfaceIndex);
    if (index == 0) {
        const WinSim::Interface *i
            = WinSim::findInterfaceByLuid(interfaces, row->InterfaceLuid.Value);
        index = i ? i->index : 0;
    }
    route->ifIndex = index;
    route->metric = static_cast<int>(row->Metric);
    route->protocol = row->Protocol;
    return true;
}

// Only these five fields are journaled; the protocol is left out.
QJsonObject routeJson(const WinSim::Route &r)
{
    return QJsonObject { { "dest", r.dest }, { "prefix", r.prefix }, { "nextHop", r.nextHop },
        { "ifIndex", r.ifIndex }, { "metric", r.metric } };
}

// Inside one updateState callback it removes only the first stored route that sameAs the wanted
// one, so with duplicates each call removes one. Every call is journaled, with NO_ERROR or
// ERROR_NOT_FOUND.
ULONG deleteRoute(const WinSim::Route &wanted, const char *call)
{
    bool found = false;
    WinSim::updateState([&](QJsonObject &state) {
        QList<WinSim::Route> list = WinSim::routes(state);
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).sameAs(wanted)) {
                list.removeAt(i);
                found = true;
                break;
            }
        }
        if (found)
            WinSim::setRoutes(state, list);
        return found;
    });
    const ULONG rc = found ? NO_ERROR : ERROR_NOT_FOUND;
    WinSim::journal(QJsonObject { { "who", "iphlpapi" }, { "call", call },
        { "route", routeJson(wanted) }, { "rc", static_cast<qint64>(rc) } });
    return rc;
}

// A route that sameAs one already stored is refused with ERROR_OBJECT_ALREADY_EXISTS and the state
// is left as it was; otherwise it is appended at the end. Every attempt is journaled with its
// result.
ULONG createRoute(const WinSim::Route &wanted, const char *call)
{
    bool added = false;
    WinSim::updateState([&](QJsonObject &state) {
        QList<WinSim::Route> list = WinSim::routes(state);
        for (const WinSim::Route &r : list) {
            if (r.sameAs(wanted))
                return false;
        }
        list.append(wanted);
        WinSim::setRoutes(state, list);
        added = true;
        return true;
    });
    const ULONG rc = added ? NO_ERROR : ERROR_OBJECT_ALREADY_EXISTS;
    WinSim::journal(QJsonObject { { "who", "iphlpapi" }, { "call", call },
        { "route", routeJson(wanted) }, { "rc", static_cast<qint64>(rc) } });
    return rc;
}

#ifndef ZAVIX_IPHLPAPI_NO_NOTIFY

// One registration of NotifyRouteChange2: a thread that re-reads the route
// table whenever the state file is replaced and reports every row that
// appeared or disappeared.
class RouteWatcher
{
public:
    RouteWatcher(
        ADDRESS_FAMILY family, PIPFORWARD_CHANGE_CALLBACK callback, PVOID context, bool initial)
        : m_family(family)
        , m_callback(callback)
        , m_context(context)
        , m_initial(initial)
        , m_dir(WinSim::stateDir())
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        // The table as it stands now is the baseline: routes present at registration are never
        // reported as added. It is set before the thread starts, so run() reads it without a lock.
        m_known = WinSim::routes(WinSim::readStateFrom(m_dir));
        m_thread = std::thread([this] { run(); });
    }

    // Stops the thread and waits for a callback in progress. Called from the
    // callback itself, it cannot wait: the thread then ends on its own after
    // the callback returns and frees the watcher.
    void cancel()
    {
        // Set before the wake, so the thread, once out of poll, leaves its loop instead of
        // comparing the table again.
        m_stop = true;
        const uint64_t one = 1;
        // The eventfd write ends the thread's poll at once instead of after its 250 ms time-out.
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof(one));
        // A thread cannot join itself, so a cancel from inside the callback only marks the
        // watcher; run() frees it after the callback returns.
        if (std::this_thread::get_id() == m_thread.get_id()) {
            m_selfDelete = true;
            m_thread.detach();
            return;
        }
        // Once the join returns no callback is running or will run, so the caller may free its
        // context after CancelMibChangeNotify2 returns.
        m_thread.join();
        delete this;
    }

private:
    // Private: a watcher is freed only by cancel, or by run() at its end when cancel was called
    // from the callback.
    ~RouteWatcher() { ::close(m_wake); }

    void run()
    {
        // The initial notification carries no row.
        if (m_initial && !m_stop)
            m_callback(m_context, nullptr, MibInitialNotification);
        const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // The watch is on the state folder, not the file: a file that is replaced by a rename
        // would leave a watch on the file following the old inode.
        if (notify >= 0)
            ::inotify_add_watch(
                notify, QFile::encodeName(m_dir).constData(), IN_CLOSE_WRITE | IN_MOVED_TO);
        while (!m_stop) {
            struct pollfd fds[2] = { { m_wake, POLLIN, 0 }, { notify, POLLIN, 0 } };
            // The time-out is a safety net should a file event be missed.
            ::poll(fds, notify >= 0 ? 2 : 1, 250);
            // Empties the inotify queue, so several changes between two wakes lead to a single
            // comparison.
            if (notify >= 0 && (fds[1].revents & POLLIN)) {
                char buffer[4096];
                while (::read(notify, buffer, sizeof(buffer)) > 0) { }
            }
            // Checked again because cancel's wake also ends the poll.
            if (m_stop)
                break;
            // Runs after every wake or time-out, so the table is compared at least every 250 ms
            // even when no file event comes.
            deliverChanges();
        }
        if (notify >= 0)
            ::close(notify);
        if (m_selfDelete)
            delete this;
    }

    // Compares the new table with the last one seen. Deletions are reported before additions, and
    // two routes count as equal only when sameAs and the metric both match: a route whose metric
    // changed arrives as a delete of the old row, then an add of the new one.
    void deliverChanges()
    {
        const QJsonObject state = WinSim::readStateFrom(m_dir);
        const QList<WinSim::Route> current = WinSim::routes(state);
        const QList<WinSim::Interface> interfaces = WinSim::interfaces(state);
        auto contains = [](const QList<WinSim::Route> &list, const WinSim::Route &r) {
            for (const WinSim::Route &x : list) {
                if (x.sameAs(r) && x.metric == r.metric)
                    return true;
            }
            return false;
        };
        // The baseline is replaced before any callback runs; a callback that cancels the watcher
        // stops the rest of this round through the m_stop check in notify.
        const QList<WinSim::Route> known = m_known;
        m_known = current;
        for (const WinSim::Route &r : known) {
            if (!contains(current, r))
                notify(r, interfaces, MibDeleteInstance);
        }
        for (const WinSim::Route &r : current) {
            if (!contains(known, r))
                notify(r, interfaces, MibAddInstance);
        }
    }

    // AF_INET registrations get only IPv4 rows, AF_INET6 only IPv6, AF_UNSPEC both. The row lives
    // on this stack frame and is valid only during the callback.
    void notify(const WinSim::Route &route, const QList<WinSim::Interface> &interfaces,
        MIB_NOTIFICATION_TYPE type)
    {
        if (m_stop)
            return;
        if (m_family == AF_INET && route.isV6())
            return;
        if (m_family == AF_INET6 && !route.isV6())
            return;
        MIB_IPFORWARD_ROW2 row;
        toRow2(route, interfaces, &row);
        m_callback(m_context, &row, type);
    }

    ADDRESS_FAMILY m_family;
    PIPFORWARD_CHANGE_CALLBACK m_callback;
    PVOID m_context;
    bool m_initial;
    QString m_dir;
    int m_wake;
    std::atomic<bool> m_stop { false };
    bool m_selfDelete = false;
    QList<WinSim::Route> m_known;
    std::thread m_thread;
};

// The watchers not yet cancelled. CancelMibChangeNotify2 checks a handle here, so a handle never
// given out, or one already cancelled, is rejected without being used.
std::mutex g_watchersMutex;
std::set<RouteWatcher *> g_watchers;

#endif

} // namespace

// Returns one calloc block that the caller frees with FreeMibTable. AF_UNSPEC keeps every route,
// AF_INET6 only IPv6, and any other family only IPv4.
IPHLPAPI_EXPORT ULONG WINAPI GetIpForwardTable2(ADDRESS_FAMILY family, PMIB_IPFORWARD_TABLE2 *table)
{
    if (!table)
        return ERROR_INVALID_PARAMETER;
    *table = nullptr;
    const QJsonObject state = WinSim::readState();
    if (tableFails(state))
        return ERROR_NOT_SUPPORTED;
    const QList<WinSim::Interface> interfaces = WinSim::interfaces(state);
    QList<WinSim::Route> rows;
    for (const WinSim::Route &r : WinSim::routes(state)) {
        if (family == AF_UNSPEC || (family == AF_INET6) == r.isV6())
            rows.append(r);
    }
    // Room for at least one row, so an empty table is still a valid block with NumEntries 0; for 3
    // rows it is the header up to Table plus 3 rows.
    const size_t bytes = offsetof(MIB_IPFORWARD_TABLE2, Table)
        + static_cast<size_t>(qMax(rows.size(), 1)) * sizeof(MIB_IPFORWARD_ROW2);
    auto *result = static_cast<PMIB_IPFORWARD_TABLE2>(std::calloc(1, bytes));
    if (!result)
        return ERROR_NOT_ENOUGH_MEMORY;
    result->NumEntries = static_cast<ULONG>(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        toRow2(rows.at(i), interfaces, &result->Table[i]);
    *table = result;
    return NO_ERROR;
}

// Pairs with the calloc in GetIpForwardTable2; free does nothing with a null pointer.
IPHLPAPI_EXPORT VOID WINAPI FreeMibTable(PVOID memory)
{
    std::free(memory);
}

// Looks the interface up by index, or by LUID when the index is 0. On success the whole row is
// overwritten. The alias is cut to IF_MAX_STRING_SIZE UTF-16 units and copied, with its NUL, into
// both Alias and Description.
IPHLPAPI_EXPORT ULONG WINAPI GetIfEntry2(PMIB_IF_ROW2 row)
{
    if (!row)
        return ERROR_INVALID_PARAMETER;
    const QList<WinSim::Interface> list = WinSim::interfaces(WinSim::readState());
    const WinSim::Interface *i = row->InterfaceIndex != 0
        ? WinSim::findInterface(list, static_cast<int>(row->InterfaceIndex))
        : WinSim::findInterfaceByLuid(list, row->InterfaceLuid.Value);
    if (!i)
        return ERROR_FILE_NOT_FOUND;
    std::memset(row, 0, sizeof(*row));
    row->InterfaceLuid.Value = i->luid;
    row->InterfaceIndex = static_cast<NET_IFINDEX>(i->index);
    const std::u16string alias = i->alias.left(IF_MAX_STRING_SIZE).toStdU16String();
    std::memcpy(row->Alias, alias.c_str(), (alias.size() + 1) * sizeof(WCHAR));
    std::memcpy(row->Description, alias.c_str(), (alias.size() + 1) * sizeof(WCHAR));
    row->Type = i->index == 1 ? 24 : 6; // software loopback, Ethernet
    row->Mtu = 1500;
    row->InterfaceAndOperStatusFlags.HardwareInterface = i->hardware;
    row->InterfaceAndOperStatusFlags.FilterInterface = i->filter;
    row->InterfaceAndOperStatusFlags.ConnectorPresent = i->connectorPresent;
    row->InterfaceAndOperStatusFlags.NotAuthenticated = i->notAuthenticated;
    // The connected flag drives three fields: NotMediaConnected, OperStatus and MediaConnectState.
    row->InterfaceAndOperStatusFlags.NotMediaConnected = !i->connected;
    row->InterfaceAndOperStatusFlags.Paused = i->paused;
    row->InterfaceAndOperStatusFlags.LowPower = i->lowPower;
    row->InterfaceAndOperStatusFlags.EndPointInterface = i->endPoint;
    row->OperStatus = i->connected ? IfOperStatusUp : IfOperStatusDown;
    row->MediaConnectState
        = i->connected ? MediaConnectStateConnected : MediaConnectStateDisconnected;
    return NO_ERROR;
}

IPHLPAPI_EXPORT ULONG WINAPI DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2 *row)
{
    WinSim::Route route;
    // The interface table is read only so that fromRow2 can resolve a LUID when the row's index is
    // 0.
    if (!row || !fromRow2(row, WinSim::interfaces(WinSim::readState()), &route))
        return ERROR_INVALID_PARAMETER;
    return deleteRoute(route, "DeleteIpForwardEntry2");
}

IPHLPAPI_EXPORT ULONG WINAPI CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2 *row)
{
    WinSim::Route route;
    if (!row || !fromRow2(row, WinSim::interfaces(WinSim::readState()), &route))
        return ERROR_INVALID_PARAMETER;
    return createRoute(route, "CreateIpForwardEntry2");
}

#ifndef ZAVIX_IPHLPAPI_NO_NOTIFY

// Each registration gets its own watcher and thread, and the handle is the watcher's address. The
// thread starts in the constructor, so an initial notification can reach the callback before the
// handle is stored or this call returns.
IPHLPAPI_EXPORT ULONG WINAPI NotifyRouteChange2(ADDRESS_FAMILY family,
    PIPFORWARD_CHANGE_CALLBACK callback, PVOID callerContext, BOOLEAN initialNotification,
    HANDLE *notificationHandle)
{
    if (!callback || !notificationHandle
        || (family != AF_UNSPEC && family != AF_INET && family != AF_INET6))
        return ERROR_INVALID_PARAMETER;
    auto *watcher = new RouteWatcher(family, callback, callerContext, initialNotification);
    {
        std::lock_guard<std::mutex> lock(g_watchersMutex);
        g_watchers.insert(watcher);
    }
    *notificationHandle = watcher;
    return NO_ERROR;
}

// The mutex is released before cancel(), which may wait for a running callback; that callback can
// then call NotifyRouteChange2 or CancelMibChangeNotify2, which take the same mutex, without
// waiting forever.
IPHLPAPI_EXPORT ULONG WINAPI CancelMibChangeNotify2(HANDLE notificationHandle)
{
    auto *watcher = static_cast<RouteWatcher *>(notificationHandle);
    {
        std::lock_guard<std::mutex> lock(g_watchersMutex);
        if (g_watchers.erase(watcher) == 0)
            return ERROR_INVALID_HANDLE;
    }
    watcher->cancel();
    return NO_ERROR;
}

#endif

// Size-query protocol: without a table, or with *size too small, it stores the needed size in
// *size and returns ERROR_INSUFFICIENT_BUFFER. Only IPv4 routes are listed, in stored order, since
// the third argument is not read.
IPHLPAPI_EXPORT DWORD WINAPI GetIpForwardTable(PMIB_IPFORWARDTABLE table, PULONG size, BOOL)
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    const QJsonObject state = WinSim::readState();
    if (tableFails(state))
        return ERROR_NOT_SUPPORTED;
    QList<WinSim::Route> rows;
    for (const WinSim::Route &r : WinSim::routes(state)) {
        if (!r.isV6())
            rows.append(r);
    }
    const ULONG needed = static_cast<ULONG>(offsetof(MIB_IPFORWARDTABLE, table)
        + static_cast<size_t>(qMax(rows.size(), 1)) * sizeof(MIB_IPFORWARDROW));
    if (!table || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const WinSim::Route &r = rows.at(i);
        MIB_IPFORWARDROW &row = table->table[i];
        std::memset(&row, 0, sizeof(row));
        uint32_t value = 0;
        WinSim::parseIpv4(r.dest, &value);
        row.dwForwardDest = value;
        row.dwForwardMask = WinSim::prefixToMask(r.prefix);
        value = 0;
        WinSim::parseIpv4(r.nextHop, &value);
        row.dwForwardNextHop = value;
        row.dwForwardIfIndex = static_cast<DWORD>(r.ifIndex);
        row.dwForwardType = value == 0 ? 3 : 4; // direct, indirect
        row.dwForwardProto = static_cast<DWORD>(r.protocol);
        row.dwForwardMetric1 = static_cast<DWORD>(r.metric);
    }
    return NO_ERROR;
}

namespace {

// A negative prefix from maskToPrefix rejects the row. The interface index is taken as given, with
// no lookup by LUID.
bool fromRow1(const MIB_IPFORWARDROW *row, WinSim::Route *route)
{
    const int prefix = WinSim::maskToPrefix(row->dwForwardMask);
    if (prefix < 0)
        return false;
    route->dest = WinSim::formatIpv4(row->dwForwardDest);
    route->prefix = prefix;
    route->nextHop = WinSim::formatIpv4(row->dwForwardNextHop);
    route->ifIndex = static_cast<int>(row->dwForwardIfIndex);
    route->metric = static_cast<int>(row->dwForwardMetric1);
    route->protocol = static_cast<int>(row->dwForwardProto);
    return true;
}

} // namespace

// The older calls share createRoute and deleteRoute with the version-2 ones and differ only in the
// call name they journal.
IPHLPAPI_EXPORT DWORD WINAPI CreateIpForwardEntry(PMIB_IPFORWARDROW row)
{
    WinSim::Route route;
    if (!row || !fromRow1(row, &route))
        return ERROR_INVALID_PARAMETER;
    return createRoute(route, "CreateIpForwardEntry");
}

IPHLPAPI_EXPORT DWORD WINAPI DeleteIpForwardEntry(PMIB_IPFORWARDROW row)
{
    WinSim::Route route;
    if (!row || !fromRow1(row, &route))
        return ERROR_INVALID_PARAMETER;
    return deleteRoute(route, "DeleteIpForwardEntry");
}
