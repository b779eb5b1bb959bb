// WinSystemHelper: route table, default route, kill switch, host route to the
// VPN server, the record of the physical gateway and the route-change watcher.
#include "system/winsystemhelper.h"

#include "core/settings.h"

#include <QDebug>
#include <QRegExp>

#include <cstdio>
#include <cstring>

namespace {

const QString kZeroAddress = QStringLiteral("0.0.0.0");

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
    int result = runRoute({ "add", "0.0.0.0/1", "0.0.0.0", "metric", "150", "if", "1" });
    if (result != 0) {
        qWarning() << "route 0.0.0.0 not added" << result;
        return false;
    }
    result = runRoute({ "add", "128.0.0.0/1", "0.0.0.0", "metric", "150", "if", "1" });
    if (result != 0) {
        qWarning() << "route 128.0.0.0 not added" << result;
        // Half a kill switch blocks half the addresses and protects nothing:
        // take back the half this call has added.
        runRoute({ "delete", "0.0.0.0/1", "0.0.0.0", "metric", "150" });
        return false;
    }
    m_isRouteRemoved = true;
    m_saveDefaultRouteOnChange = true;
    return true;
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
    if (first != 0 || second != 0)
        return false;
    m_isRouteRemoved = false;
    m_saveDefaultRouteOnChange = true;
    return true;
}

bool WinSystemHelper::killSwitchRoutePresent(const char *destination)
{
    const ULONG dest = ipv4Of(destination);
    if (isVistaOrLater()) {
        PMIB_IPFORWARD_TABLE2 table = nullptr;
        bool present = false;
        if (m_GetIpForwardTable2(AF_UNSPEC, &table) == NO_ERROR && table) {
            for (ULONG i = 0; i < table->NumEntries && !present; ++i) {
                const MIB_IPFORWARD_ROW2 &row = table->Table[i];
                present = row.DestinationPrefix.Prefix.si_family == AF_INET
                    && row.DestinationPrefix.Prefix.Ipv4.sin_addr.S_un.S_addr == dest
                    && (dest == 0 || row.DestinationPrefix.PrefixLength == 1)
                    && row.NextHop.Ipv4.sin_addr.S_un.S_addr == 0;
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
        if (row.dwForwardDest == dest && row.dwForwardNextHop == 0
            && (dest == 0 || row.dwForwardMask == ipv4Of("128.0.0.0")))
            return true;
    }
    return false;
}

bool WinSystemHelper::isDefaultRouteRemoved(bool)
{
    if (!isRouteManagementAvailable())
        return false;
    // Any 0.0.0.0 -> 0.0.0.0 row, and also the kill switch's other half on
    // its own: a half-lifted kill switch still cuts off half the addresses
    // and must stay visible so that the user can lift it.
    return killSwitchRoutePresent("0.0.0.0") || killSwitchRoutePresent("128.0.0.0");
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
    const int result = runRoute({ "add", ip + QStringLiteral("/31"), gateway });
    if (result != 0) {
        qWarning() << "route" << ip << "not added /" << result;
        return false;
    }
    m_staticRoute = ip;
    return true;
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

void WinSystemHelper::checkGatewayConfig(bool *restoreAvailable)
{
    bool ignored = false;
    if (!restoreAvailable)
        restoreAvailable = &ignored;
    *restoreAvailable = false;
    const QString stored = Settings::instance()->gateway();
    QList<MIB_IPFORWARD_ROW2> rows2;
    QList<MIB_IPFORWARDROW> rows1;
    readDefaultDestinationRows(rows2, rows1);
    QStringList gateways;
    for (const MIB_IPFORWARD_ROW2 &row : rows2)
        gateways << routeGatewayText(row, true);
    for (const MIB_IPFORWARDROW &row : rows1)
        gateways << routeGatewayText(row, true);

    if (!stored.isEmpty()) {
        *restoreAvailable = !(gateways.size() == 1 && gateways.first() == stored);
    } else if (!gateways.isEmpty()) {
        Settings::instance()->setValue(QStringLiteral("gateway"), gateways.last());
    }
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
    const QString &destination = parts.at(0);
    const QString &mask = parts.at(1);
    const QString &gateway = parts.at(2);

    // Only the kill switch's own 0.0.0.0/1 row is taken away. Default routes
    // through a real gateway are the user's current ones; a stale record
    // (the network changed since it was written) must not remove them.
    QList<MIB_IPFORWARD_ROW2> rows2;
    QList<MIB_IPFORWARDROW> rows1;
    readDefaultDestinationRows(rows2, rows1);
    bool found = false;
    bool liveDefaultRoute = false;
    for (const MIB_IPFORWARD_ROW2 &row : rows2) {
        const QString text = routeGatewayText(row, true);
        if (text == stored) {
            found = true;
        } else if (!text.isEmpty()) {
            liveDefaultRoute = true;
        } else if (row.DestinationPrefix.PrefixLength == 1) {
            const ULONG result = m_DeleteIpForwardEntry2(&row);
            if (result != NO_ERROR)
                qWarning() << "DeleteIpForwardEntry2 v4 error " << result << "<ba87f272>";
        }
    }
    for (MIB_IPFORWARDROW row : rows1) {
        const QString text = routeGatewayText(row, true);
        if (text == stored) {
            found = true;
        } else if (!text.isEmpty()) {
            liveDefaultRoute = true;
        } else if (row.dwForwardMask == ipv4Of("128.0.0.0")) {
            const DWORD result = m_DeleteIpForwardEntry(&row);
            if (result != NO_ERROR)
                qWarning() << "DeleteIpForwardEntry error " << result << "<ba87f272>";
        }
    }
    if (found)
        return;
    if (liveDefaultRoute) {
        qWarning() << "restoreGwFromConfig: the recorded gateway is stale, the current default "
                      "route is kept"
                   << stored;
        return;
    }
    if (runRoute({ "add", destination, "mask", mask, gateway }) != 0)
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
