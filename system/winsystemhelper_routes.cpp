// WinSystemHelper: route table, default route, kill switch, host route to the
// VPN server, the record of the physical gateway and the route-change watcher.
#include "system/winsystemhelper.h"

#include "core/settings.h"

#include <QDebug>
#include <QRegExp>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

const QString kZeroAddress = QStringLiteral("0.0.0.0");

// Present while half routes that this client put in place may still be in the table.
const QString kKillSwitchKey = QStringLiteral("killSwitchRoutes");

QString ipv4ToString(ULONG networkOrder)
{
    UCHAR b[4];
    std::memcpy(b, &networkOrder, 4);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

bool isIpv4Text(const QString &text)
{
    static const QRegExp pattern(
        QStringLiteral("^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
                       "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$"));
    return pattern.exactMatch(text);
}

bool isIpv4DefaultDestination(const MIB_IPFORWARD_ROW2 &row)
{
    return row.DestinationPrefix.Prefix.si_family == AF_INET
        && row.DestinationPrefix.Prefix.Ipv4.sin_addr.S_un.S_addr == 0;
}

ULONG ipv4Of(const char *text)
{
    UCHAR b[4] = {};
    unsigned v[4] = {};
    std::sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<UCHAR>(v[i]);
    ULONG value = 0;
    std::memcpy(&value, b, 4);
    return value;
}

// The prefix length of a mask held in network order (its leading one bits).
int maskPrefix(ULONG networkOrderMask)
{
    UCHAR b[4];
    std::memcpy(b, &networkOrderMask, 4);
    int prefix = 0;
    for (UCHAR byte : b) {
        for (int bit = 7; bit >= 0 && (byte & (1 << bit)); --bit)
            ++prefix;
        if (byte != 0xFF)
            break;
    }
    return prefix;
}

// The destination of the host route to `ip` (an IPv4 text): the /31 network that holds it.
ULONG hostRouteDestination(const QString &ip)
{
    UCHAR network[4];
    const ULONG address = ipv4Of(ip.toLatin1().constData());
    std::memcpy(network, &address, 4);
    network[3] &= 0xFE;
    ULONG destination = 0;
    std::memcpy(&destination, network, 4);
    return destination;
}

} // namespace

bool WinSystemHelper::isRouteManagementAvailable()
{
    if (m_versionInfo.dwMajorVersion < 6)
        return m_GetIpForwardTable && m_CreateIpForwardEntry && m_DeleteIpForwardEntry;
    return m_GetIfEntry2 && m_GetIpForwardTable2 && m_FreeMibTable && m_DeleteIpForwardEntry2
        && m_CreateIpForwardEntry2 && m_NotifyRouteChange2 && m_CancelMibChangeNotify2
        && m_inet_ntop;
}

bool WinSystemHelper::unusedQueryB()
{
    return false;
}

bool WinSystemHelper::saveDefaultRoute()
{
    if (isRouteManagementAvailable())
        qInfo() << "saveDefaultRoute... skip";
    return true;
}

void WinSystemHelper::setSaveDefaultRouteOnChange(bool on)
{
    m_saveDefaultRouteOnChange = on;
}

int WinSystemHelper::runRoute(const QStringList &arguments)
{
    QString output;
    return execCommand(QStringLiteral("route"), arguments, output, -1, false, false);
}

bool WinSystemHelper::removeDefaultRoute(const QString &host)
{
    qInfo() << Q_FUNC_INFO << host;
    if (!isRouteManagementAvailable()) {
        // Nothing can be put in place: the kill switch is not on.
        qWarning() << "removeDefaultRoute: route management is not enabled";
        return false;
    }
    // On disk before the first half goes in: a run that crashes from here on
    // leaves halves that the next run must know to be ours.
    recordKillSwitch(true);
    // A half that is in place already (left by a run that crashed, or by the
    // first Connected of a tunnel that reconnects) counts as added: "route"
    // would refuse it as existing.
    const bool lowPresent = killSwitchRoutePresent("0.0.0.0", true);
    int result
        = lowPresent ? 0 : runRoute({ "add", "0.0.0.0/1", "0.0.0.0", "metric", "150", "if", "1" });
    if (result != 0 && !killSwitchRoutePresent("0.0.0.0", true)) {
        qWarning() << "route 0.0.0.0 not added" << result;
        takeBackKillSwitch();
        return false;
    }
    const bool highPresent = killSwitchRoutePresent("128.0.0.0", true);
    result = highPresent
        ? 0
        : runRoute({ "add", "128.0.0.0/1", "0.0.0.0", "metric", "150", "if", "1" });
    if (result != 0 && !killSwitchRoutePresent("128.0.0.0", true)) {
        qWarning() << "route 128.0.0.0 not added" << result;
        takeBackKillSwitch();
        return false;
    }
    m_isRouteRemoved = true;
    m_saveDefaultRouteOnChange = true;
    return true;
}

// Half a kill switch blocks half the addresses and protects nothing: after a
// failed attempt no half may stay, so that the kill switch reads as off and
// the caller can say so. Both halves are tried whether or not this call
// added them.
void WinSystemHelper::takeBackKillSwitch()
{
    for (const char *half : { "0.0.0.0", "128.0.0.0" }) {
        if (!killSwitchRoutePresent(half, false))
            continue;
        const int result
            = runRoute({ "delete", QLatin1String(half) + QStringLiteral("/1"), "0.0.0.0" });
        if (result != 0)
            qWarning() << "route not deleted" << result;
    }
    forgetKillSwitchWhenGone();
}

bool WinSystemHelper::isKillSwitchRecorded()
{
    return Settings::instance()->value(kKillSwitchKey).toBool();
}

void WinSystemHelper::recordKillSwitch(bool inPlace)
{
    Settings *settings = Settings::instance();
    if (inPlace ? isKillSwitchRecorded() : !settings->contains(kKillSwitchKey))
        return;
    if (inPlace)
        settings->setValue(kKillSwitchKey, true);
    else
        settings->remove(kKillSwitchKey);
    // Judged by this write's own result, as the OpenVPN and V2Ray records are. The halves go in
    // all the same: the kill switch is not given up for want of a record.
    if (!settings->sync())
        qCritical() << (inPlace ? "the record of the kill switch cannot be stored"
                                : "the end of the kill-switch record cannot be stored");
}

void WinSystemHelper::forgetKillSwitchWhenGone()
{
    if (!killSwitchRoutePresent("0.0.0.0", false) && !killSwitchRoutePresent("128.0.0.0", false))
        recordKillSwitch(false);
}

bool WinSystemHelper::restoreDefaultRoute(bool flag)
{
    qInfo() << Q_FUNC_INFO << flag;
    if (!isRouteManagementAvailable())
        return true;
    // Both halves are always tried: a failed first deletion must not leave
    // the other half in place unattempted.
    const int first = runRoute({ "delete", "0.0.0.0/1", "0.0.0.0", "metric", "150" });
    if (first != 0)
        qWarning() << "route not deleted" << first;
    const int second = runRoute({ "delete", "128.0.0.0/1", "0.0.0.0", "metric", "150" });
    if (second != 0)
        qWarning() << "route not deleted" << second;
    forgetKillSwitchWhenGone();
    if (first != 0 || second != 0)
        return false;
    m_isRouteRemoved = false;
    m_saveDefaultRouteOnChange = true;
    return true;
}

// Whether the IPv4 route table holds a row that `match` accepts; it is given
// the destination, prefix length, next hop (network order) and interface index.
bool WinSystemHelper::ipv4RoutePresent(
    const std::function<bool(ULONG, int, ULONG, NET_IFINDEX)> &match)
{
    if (isVistaOrLater()) {
        PMIB_IPFORWARD_TABLE2 table = nullptr;
        bool present = false;
        if (m_GetIpForwardTable2(AF_UNSPEC, &table) == NO_ERROR && table) {
            for (ULONG i = 0; i < table->NumEntries && !present; ++i) {
                const MIB_IPFORWARD_ROW2 &row = table->Table[i];
                present = row.DestinationPrefix.Prefix.si_family == AF_INET
                    && match(row.DestinationPrefix.Prefix.Ipv4.sin_addr.S_un.S_addr,
                        row.DestinationPrefix.PrefixLength, row.NextHop.Ipv4.sin_addr.S_un.S_addr,
                        row.InterfaceIndex);
            }
        }
        m_FreeMibTable(table);
        return present;
    }
    std::vector<BYTE> buffer;
    if (readIpForwardTable(buffer) != NO_ERROR)
        return false;
    const auto *table = reinterpret_cast<const MIB_IPFORWARDTABLE *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW &row = table->table[i];
        if (match(row.dwForwardDest, maskPrefix(row.dwForwardMask), row.dwForwardNextHop,
                row.dwForwardIfIndex))
            return true;
    }
    return false;
}

// A kill-switch half: `destination`/1 to next hop 0.0.0.0, on the interface
// the kill switch uses (index 1) when `killSwitchInterface` is set, else on
// any interface.
bool WinSystemHelper::killSwitchRoutePresent(const char *destination, bool killSwitchInterface)
{
    const ULONG wanted = ipv4Of(destination);
    return ipv4RoutePresent([&](ULONG dest, int prefix, ULONG nextHop, NET_IFINDEX index) {
        return dest == wanted && prefix == 1 && nextHop == 0
            && (!killSwitchInterface || index == 1);
    });
}

bool WinSystemHelper::isDefaultRouteRemoved(bool)
{
    if (!isRouteManagementAvailable())
        return false;
    // Any 0.0.0.0 -> 0.0.0.0 row, and also the kill switch's other half on
    // its own: a half-lifted kill switch still cuts off half the addresses
    // and must stay visible so that the user can lift it.
    return ipv4RoutePresent([](ULONG dest, int, ULONG nextHop, NET_IFINDEX) {
        return dest == 0 && nextHop == 0;
    }) || killSwitchRoutePresent("128.0.0.0", false);
}

bool WinSystemHelper::staticRouteAdd(const QString &ip)
{
    if (!isRouteManagementAvailable()) {
        qWarning() << "staticRouteAdd: route management is not enabled" << ip;
        return false;
    }
    if (!isIpv4Text(ip)) {
        qWarning() << "staticRouteAdd: not an IPv4 address" << ip;
        return false;
    }
    const QString gateway = defaultRouteDescription();
    if (gateway.isEmpty() || gateway == kZeroAddress) {
        qWarning() << "Default route is empty. Can't add static route. :" << gateway;
        return false;
    }
    if (!m_staticRoute.isEmpty())
        qWarning() << "there is a previously added route: " << m_staticRoute;
    // The same route left by a run that crashed is in place already ("route"
    // would refuse it as existing).
    const ULONG wantedDest = hostRouteDestination(ip);
    const ULONG wantedHop = ipv4Of(gateway.toLatin1().constData());
    if (ipv4RoutePresent([&](ULONG dest, int prefix, ULONG nextHop, NET_IFINDEX) {
            return dest == wantedDest && prefix == 31 && nextHop == wantedHop;
        })) {
        m_staticRoute = ip;
        return true;
    }
    const int result = runRoute({ "add", ip + QStringLiteral("/31"), gateway });
    if (result != 0) {
        qWarning() << "route" << ip << "not added /" << result;
        return false;
    }
    m_staticRoute = ip;
    return true;
}

bool WinSystemHelper::isStaticRoutePresent(const QString &ip)
{
    if (!isRouteManagementAvailable() || !isIpv4Text(ip))
        return false;
    const ULONG wanted = hostRouteDestination(ip);
    return ipv4RoutePresent([wanted](ULONG dest, int prefix, ULONG, NET_IFINDEX) {
        return dest == wanted && prefix == 31;
    });
}

bool WinSystemHelper::staticRouteDelete(const QString &ip)
{
    if (!isRouteManagementAvailable()) {
        qWarning() << "staticRouteDelete: route management is not enabled" << ip;
        return false;
    }
    if (!isIpv4Text(ip)) {
        qWarning() << "staticRouteDelete: not an IPv4 address" << ip;
        return false;
    }
    // Two independent checks: with nothing remembered both warnings appear.
    if (m_staticRoute.isEmpty())
        qWarning() << "previously added route is not set: " << m_staticRoute;
    if (m_staticRoute != ip)
        qWarning() << "previously added route is not equal: " << ip;
    const int result = runRoute({ "delete", ip + QStringLiteral("/31") });
    if (result != 0) {
        qWarning() << "route not deleted" << result;
        return false;
    }
    m_staticRoute.clear();
    return true;
}

void WinSystemHelper::dumpRouteTable()
{
    if (!isRouteManagementAvailable())
        return;
    if (isVistaOrLater()) {
        PMIB_IPFORWARD_TABLE2 table = nullptr;
        if (m_GetIpForwardTable2(AF_UNSPEC, &table) == NO_ERROR && table) {
            for (ULONG i = 0; i < table->NumEntries; ++i)
                logRouteRow(table->Table[i]);
        }
        m_FreeMibTable(table);
        return;
    }
    std::vector<BYTE> buffer;
    if (readIpForwardTable(buffer) != NO_ERROR)
        return;
    const auto *table = reinterpret_cast<const MIB_IPFORWARDTABLE *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i)
        logRouteRow(table->table[i]);
}

QString WinSystemHelper::defaultRouteDescription()
{
    if (!isRouteManagementAvailable())
        return QString();
    if (isVistaOrLater()) {
        MIB_IPFORWARD_ROW2 ipv4;
        MIB_IPFORWARD_ROW2 ipv6;
        bool ipv4Found = false;
        bool ipv6Found = false;
        if (!getDefaultRoute(ipv4, ipv4Found, ipv6, ipv6Found) || !ipv4Found)
            return QString();
        return routeGatewayText(ipv4, false);
    }
    MIB_IPFORWARDROW row;
    bool found = false;
    if (!getDefaultRoute(row, found) || !found)
        return QString();
    return routeGatewayText(row, false);
}

bool WinSystemHelper::getDefaultRoute(
    MIB_IPFORWARD_ROW2 &ipv4, bool &ipv4Found, MIB_IPFORWARD_ROW2 &ipv6, bool &ipv6Found)
{
    ipv4Found = false;
    ipv6Found = false;
    if (!isRouteManagementAvailable())
        return false;
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (m_GetIpForwardTable2(AF_UNSPEC, &table) != NO_ERROR || !table) {
        m_FreeMibTable(table);
        return true;
    }
    for (ULONG position = 0; position < table->NumEntries; ++position) {
        const MIB_IPFORWARD_ROW2 &row = table->Table[position];
        const ADDRESS_FAMILY family = row.DestinationPrefix.Prefix.si_family;
        if (family == AF_INET && isIpv4DefaultDestination(row)
            && row.NextHop.Ipv4.sin_addr.S_un.S_addr != 0) {
            bool accepted = false;
            for (NET_IFINDEX index = 1;; ++index) {
                MIB_IF_ROW2 interfaceRow;
                std::memset(&interfaceRow, 0, sizeof(interfaceRow));
                interfaceRow.InterfaceIndex = index;
                if (m_GetIfEntry2(&interfaceRow) != NO_ERROR)
                    break;
                if (interfaceRow.InterfaceLuid.Value != row.InterfaceLuid.Value)
                    continue;
                const auto &flags = interfaceRow.InterfaceAndOperStatusFlags;
                auto text = [](bool value) {
                    return value ? "true" : "false";
                };
                qDebug().noquote()
                    << "Interface founded: " << index << interfaceRow.InterfaceLuid.Value;
                qDebug().noquote() << "    HardwareInterface: " << text(flags.HardwareInterface);
                qDebug().noquote() << "    FilterInterface: " << text(flags.FilterInterface);
                qDebug().noquote() << "    ConnectorPresent: " << text(flags.ConnectorPresent);
                qDebug().noquote() << "    NotAuthenticated: " << text(flags.NotAuthenticated);
                qDebug().noquote() << "    NotMediaConnected: " << text(flags.NotMediaConnected);
                qDebug().noquote() << "    Paused: " << text(flags.Paused);
                qDebug().noquote() << "    LowPower: " << text(flags.LowPower);
                qDebug().noquote() << "    EndPointInterface: " << text(flags.EndPointInterface);
                if (flags.NotMediaConnected)
                    qDebug().noquote() << " skip this interface [NotMediaConnected]";
                else
                    accepted = true;
            }
            if (accepted) {
                ipv4 = row;
                ipv4Found = true;
                qDebug().noquote() << "DEFAULT ROUTE IS" << position;
                logRouteRow(row);
            } else {
                qDebug().noquote() << "the route applicant is rejected by default because the "
                                      "network interface is deactivated.";
                logRouteRow(row);
            }
        } else if (family == AF_INET6) {
            static const UCHAR zero[16] = {};
            if (std::memcmp(row.DestinationPrefix.Prefix.Ipv6.sin6_addr.u.Byte, zero, 16) == 0) {
                ipv6 = row;
                ipv6Found = true;
            }
        }
    }
    m_FreeMibTable(table);
    return true;
}

bool WinSystemHelper::getDefaultRoute(MIB_IPFORWARDROW &ipv4, bool &found)
{
    found = false;
    std::vector<BYTE> buffer;
    if (readIpForwardTable(buffer) != NO_ERROR)
        return false;
    const auto *table = reinterpret_cast<const MIB_IPFORWARDTABLE *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (table->table[i].dwForwardDest == 0 && table->table[i].dwForwardNextHop != 0) {
            ipv4 = table->table[i];
            found = true;
            break;
        }
    }
    return true;
}

DWORD WinSystemHelper::readIpForwardTable(std::vector<BYTE> &buffer)
{
    if (!m_GetIpForwardTable)
        return ERROR_NOT_SUPPORTED;
    buffer.assign(sizeof(MIB_IPFORWARDTABLE), 0);
    ULONG size = static_cast<ULONG>(buffer.size());
    DWORD result
        = m_GetIpForwardTable(reinterpret_cast<PMIB_IPFORWARDTABLE>(buffer.data()), &size, FALSE);
    if (result == ERROR_INSUFFICIENT_BUFFER) {
        buffer.assign(size, 0);
        result = m_GetIpForwardTable(
            reinterpret_cast<PMIB_IPFORWARDTABLE>(buffer.data()), &size, FALSE);
    }
    return result;
}

QString WinSystemHelper::inetNtop6(const SOCKADDR_INET &address)
{
    char text[65] = {};
    if (!m_inet_ntop || !m_inet_ntop(AF_INET6, &address.Ipv6.sin6_addr, text, sizeof(text)))
        return QString();
    return QString::fromLatin1(text);
}

void WinSystemHelper::logRouteRow(const MIB_IPFORWARD_ROW2 &row)
{
    const ADDRESS_FAMILY family = row.DestinationPrefix.Prefix.si_family;
    if (family == AF_INET) {
        const QString dest = ipv4ToString(row.DestinationPrefix.Prefix.Ipv4.sin_addr.S_un.S_addr);
        qDebug().noquote() << QStringLiteral(
            "interface idx <%1> ip <%2> mask <%3> next hop <%4> protocol %5 "
            "metric<%6>")
                                  .arg(row.InterfaceIndex)
                                  .arg(dest)
                                  .arg(dest)
                                  .arg(ipv4ToString(row.NextHop.Ipv4.sin_addr.S_un.S_addr))
                                  .arg(static_cast<int>(row.Protocol))
                                  .arg(row.Metric);
    } else if (family == AF_INET6) {
        const QString dest = inetNtop6(row.DestinationPrefix.Prefix);
        qDebug().noquote() << QStringLiteral(
            "interface idx <%1> ip <%2> mask <%3> next hop <%4> metric <%5>")
                                  .arg(row.InterfaceIndex)
                                  .arg(dest)
                                  .arg(dest)
                                  .arg(inetNtop6(row.NextHop))
                                  .arg(row.Metric);
    }
}

void WinSystemHelper::logRouteRow(const MIB_IPFORWARDROW &row)
{
    const QString dest = ipv4ToString(row.dwForwardDest);
    qDebug().noquote() << QStringLiteral(
        "interface idx <%1> ip <%2> mask <%3> next hop <%4> protocol %5 "
        "metric <%6>")
                              .arg(row.dwForwardIfIndex)
                              .arg(dest)
                              .arg(dest)
                              .arg(ipv4ToString(row.dwForwardNextHop))
                              .arg(row.dwForwardProto)
                              .arg(row.dwForwardMetric1);
}

QString WinSystemHelper::routeGatewayText(const MIB_IPFORWARD_ROW2 &row, bool full)
{
    const QString nextHop = ipv4ToString(row.NextHop.Ipv4.sin_addr.S_un.S_addr);
    if (nextHop == kZeroAddress)
        return QString();
    if (!full)
        return nextHop;
    const QString dest = ipv4ToString(row.DestinationPrefix.Prefix.Ipv4.sin_addr.S_un.S_addr);
    return dest + QLatin1Char('/') + dest + QLatin1Char('/') + nextHop;
}

QString WinSystemHelper::routeGatewayText(const MIB_IPFORWARDROW &row, bool full)
{
    const QString nextHop = ipv4ToString(row.dwForwardNextHop);
    if (nextHop == kZeroAddress)
        return QString();
    if (!full)
        return nextHop;
    const QString dest = ipv4ToString(row.dwForwardDest);
    return dest + QLatin1Char('/') + dest + QLatin1Char('/') + nextHop;
}

bool WinSystemHelper::readDefaultDestinationRows(
    QList<MIB_IPFORWARD_ROW2> &rows2, QList<MIB_IPFORWARDROW> &rows1)
{
    if (isVistaOrLater()) {
        PMIB_IPFORWARD_TABLE2 table = nullptr;
        const bool read
            = m_GetIpForwardTable2 && m_GetIpForwardTable2(AF_UNSPEC, &table) == NO_ERROR && table;
        if (read) {
            for (ULONG i = 0; i < table->NumEntries; ++i) {
                if (isIpv4DefaultDestination(table->Table[i]))
                    rows2.append(table->Table[i]);
            }
        }
        if (m_FreeMibTable)
            m_FreeMibTable(table);
        return read;
    }
    std::vector<BYTE> buffer;
    if (readIpForwardTable(buffer) != NO_ERROR)
        return false;
    const auto *table = reinterpret_cast<const MIB_IPFORWARDTABLE *>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (table->table[i].dwForwardDest == 0)
            rows1.append(table->table[i]);
    }
    return true;
}

// The full gateway texts of the default routes proper (0.0.0.0/0) that lead
// to a real gateway, in table order. Rows to 0.0.0.0/1 (the kill switch's, or
// a tunnel's own half of the address space) are not the physical network's.
QStringList WinSystemHelper::liveDefaultGateways()
{
    QList<MIB_IPFORWARD_ROW2> rows2;
    QList<MIB_IPFORWARDROW> rows1;
    readDefaultDestinationRows(rows2, rows1);
    QStringList gateways;
    for (const MIB_IPFORWARD_ROW2 &row : rows2) {
        const QString text = routeGatewayText(row, true);
        if (!text.isEmpty() && row.DestinationPrefix.PrefixLength == 0)
            gateways << text;
    }
    for (const MIB_IPFORWARDROW &row : rows1) {
        const QString text = routeGatewayText(row, true);
        if (!text.isEmpty() && row.dwForwardMask == 0)
            gateways << text;
    }
    return gateways;
}

// The record names the physical network's gateway. When the network has
// changed (none of the default routes now present is the recorded one), the
// record follows it: a record of a network that is gone could never be put
// back and would keep the restore on offer for good.
QString WinSystemHelper::refreshGatewayRecord(const QStringList &liveGateways)
{
    const QString stored = Settings::instance()->gateway();
    if (liveGateways.isEmpty() || liveGateways.contains(stored))
        return stored;
    const QString current = liveGateways.last();
    if (!stored.isEmpty())
        qInfo() << "gateway record refreshed:" << stored << "->" << current;
    Settings::instance()->setValue(QStringLiteral("gateway"), current);
    Settings::instance()->sync();
    return current;
}

void WinSystemHelper::checkGatewayConfig(bool *restoreAvailable)
{
    bool ignored = false;
    if (!restoreAvailable)
        restoreAvailable = &ignored;
    *restoreAvailable = false;
    const QStringList live = liveDefaultGateways();
    const QString record = refreshGatewayRecord(live);
    // Restoring does something only when kill-switch routes are left to take
    // away, or when no default route is left and the recorded one can be
    // added back.
    const bool killSwitchLeft = isRouteManagementAvailable()
        && (killSwitchRoutePresent("0.0.0.0", false) || killSwitchRoutePresent("128.0.0.0", false));
    *restoreAvailable = !record.isEmpty() && (live.isEmpty() || killSwitchLeft);
}

// Deletes both kill-switch halves through IP Helper, whichever interface they
// were put on.
void WinSystemHelper::deleteKillSwitchRows()
{
    const ULONG low = ipv4Of("0.0.0.0");
    const ULONG high = ipv4Of("128.0.0.0");
    if (isVistaOrLater()) {
        PMIB_IPFORWARD_TABLE2 table = nullptr;
        QList<MIB_IPFORWARD_ROW2> rows;
        if (m_GetIpForwardTable2(AF_UNSPEC, &table) == NO_ERROR && table) {
            for (ULONG i = 0; i < table->NumEntries; ++i) {
                const MIB_IPFORWARD_ROW2 &row = table->Table[i];
                const ULONG dest = row.DestinationPrefix.Prefix.Ipv4.sin_addr.S_un.S_addr;
                if (row.DestinationPrefix.Prefix.si_family == AF_INET
                    && (dest == low || dest == high) && row.DestinationPrefix.PrefixLength == 1
                    && row.NextHop.Ipv4.sin_addr.S_un.S_addr == 0)
                    rows << row;
            }
        }
        m_FreeMibTable(table);
        for (const MIB_IPFORWARD_ROW2 &row : rows) {
            const ULONG result = m_DeleteIpForwardEntry2(&row);
            if (result != NO_ERROR)
                qWarning() << "DeleteIpForwardEntry2 v4 error " << result << "<ba87f272>";
        }
        forgetKillSwitchWhenGone();
        return;
    }
    std::vector<BYTE> buffer;
    if (readIpForwardTable(buffer) != NO_ERROR)
        return;
    const auto *table = reinterpret_cast<const MIB_IPFORWARDTABLE *>(buffer.data());
    QList<MIB_IPFORWARDROW> rows;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW &row = table->table[i];
        if ((row.dwForwardDest == low || row.dwForwardDest == high)
            && row.dwForwardMask == ipv4Of("128.0.0.0") && row.dwForwardNextHop == 0)
            rows << row;
    }
    for (MIB_IPFORWARDROW row : rows) {
        const DWORD result = m_DeleteIpForwardEntry(&row);
        if (result != NO_ERROR)
            qWarning() << "DeleteIpForwardEntry error " << result << "<ba87f272>";
    }
    forgetKillSwitchWhenGone();
}

void WinSystemHelper::restoreGwFromConfig()
{
    if (!isRouteManagementAvailable())
        return;
    const QString stored = Settings::instance()->gateway();
    if (stored.isEmpty()) {
        qWarning() << "settingsGateway.isEmpty";
        return;
    }
    // The record comes from the settings file: it must be three addresses
    // before any part of it reaches the route table or a command line.
    const QStringList parts = stored.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 3 || !isIpv4Text(parts.at(0)) || !isIpv4Text(parts.at(1))
        || !isIpv4Text(parts.at(2)) || parts.at(2) == kZeroAddress) {
        qWarning() << "restoreGwFromConfig: malformed gateway record" << stored;
        return;
    }

    // Both kill-switch halves go: one left behind would still cut off half
    // the addresses. Default routes through a real gateway are the user's
    // current ones and stay, also when the record is stale.
    deleteKillSwitchRows();
    const QStringList live = liveDefaultGateways();
    if (live.contains(stored))
        return;
    if (!live.isEmpty()) {
        qWarning() << "restoreGwFromConfig: the recorded gateway is stale, the current default "
                      "route is kept"
                   << stored;
        refreshGatewayRecord(live);
        return;
    }
    if (runRoute({ "add", parts.at(0), "mask", parts.at(1), parts.at(2) }) != 0)
        qWarning() << "GW not restored";
}

void WINAPI WinSystemHelper::routeChangeCallback(
    PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE)
{
    auto *self = static_cast<WinSystemHelper *>(context);
    qDebug().noquote() << "callback, route changed";
    if (row)
        self->logRouteRow(*row);
    if (!self->isDefaultRouteRemoved(false) && self->m_saveDefaultRouteOnChange)
        self->saveDefaultRoute();
}
