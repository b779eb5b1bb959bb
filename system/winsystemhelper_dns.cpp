// WinSystemHelper: DNS servers of the physical adapters, the IPv6 firewall
// block and the network report.
#include "system/winsystemhelper.h"

#include "core/settings.h"

#include <QDebug>
#include <QNetworkInterface>
#include <QRegExp>
#include <QUuid>

#include <cstring>

namespace {

const QString kZeroAddress = QStringLiteral("0.0.0.0");
const QString kDnsSetting = QStringLiteral("dnsOnPhysicalNIC");

std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

QString storedDnsText()
{
    return Settings::instance()->valueOrInit(kDnsSetting, QString(QLatin1String(""))).toString();
}

} // namespace

int WinSystemHelper::runNetsh(const QStringList &arguments)
{
    QString output;
    return execCommand(QStringLiteral("netsh"), arguments, output, -1, false, false);
}

int WinSystemHelper::getNetworkInterfaces(QStringList &interfaces)
{
    interfaces.clear();
    if (isVistaOrLater()) {
        if (!m_GetIfEntry2)
            return 0;
        for (NET_IFINDEX index = 1;; ++index) {
            MIB_IF_ROW2 row;
            std::memset(&row, 0, sizeof(row));
            row.InterfaceIndex = index;
            if (m_GetIfEntry2(&row) != NO_ERROR)
                break;
            if (row.InterfaceAndOperStatusFlags.HardwareInterface)
                interfaces << QString::fromUtf16(row.Alias);
        }
        return interfaces.size();
    }

    HKEY classKey = nullptr;
    const std::u16string path = wide(QStringLiteral(
        "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}"));
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &classKey)
        != ERROR_SUCCESS)
        return 0;
    const std::u16string pnpName = wide(QStringLiteral("PnpInstanceID"));
    const std::u16string nameName = wide(QStringLiteral("Name"));
    for (DWORD index = 0; index < 10000; ++index) {
        WCHAR name[256] = {};
        DWORD nameLength = 256;
        if (RegEnumKeyExW(classKey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr)
            != ERROR_SUCCESS)
            break;
        const QString subKey = QString::fromUtf16(name);
        if (QUuid(subKey).isNull())
            continue;
        const std::u16string connection = wide(subKey + QStringLiteral("\\Connection"));
        HKEY connectionKey = nullptr;
        if (RegOpenKeyExW(classKey, connection.c_str(), 0, KEY_ALL_ACCESS, &connectionKey)
            != ERROR_SUCCESS)
            continue;
        std::vector<BYTE> value(32768, 0);
        DWORD size = static_cast<DWORD>(value.size() - sizeof(WCHAR));
        if (RegQueryValueExW(connectionKey, pnpName.c_str(), nullptr, nullptr, value.data(), &size)
            == ERROR_SUCCESS) {
            const QString pnp
                = QString::fromUtf16(reinterpret_cast<const char16_t *>(value.data()));
            if (pnp.startsWith(QLatin1String("PCI\\")) || pnp.startsWith(QLatin1String("USB\\"))) {
                std::fill(value.begin(), value.end(), 0);
                size = static_cast<DWORD>(value.size() - sizeof(WCHAR));
                if (RegQueryValueExW(
                        connectionKey, nameName.c_str(), nullptr, nullptr, value.data(), &size)
                    == ERROR_SUCCESS)
                    interfaces << QString::fromUtf16(
                        reinterpret_cast<const char16_t *>(value.data()));
            }
        }
        RegCloseKey(connectionKey);
    }
    RegCloseKey(classKey);
    return interfaces.size();
}

bool WinSystemHelper::getDnsServers(
    const QString &context, const QString &adapter, QStringList &entries, bool newSyntax)
{
    entries.clear();
    const QString keyword
        = newSyntax && isVistaOrLater() ? QStringLiteral("dnsservers") : QStringLiteral("dns");
    QString output;
    execCommand(QStringLiteral("netsh"), { "interface", context, "show", keyword, adapter }, output,
        -1, false, false);
    if (output.isEmpty())
        return false;
    if (output.contains(QLatin1String("DHCP"), Qt::CaseInsensitive)) {
        entries << QStringLiteral("DHCP");
        return true;
    }
    const QRegExp address(
        QStringLiteral("(([0-9a-f]{0,4}:){1,7}[0-9a-f]{1,4}|([0-9]{1,3}\\.){3}[0-9]{1,3})"),
        Qt::CaseSensitive);
    int position = 0;
    while ((position = address.indexIn(output, position)) != -1) {
        entries << address.cap(0);
        position += qMax(1, address.matchedLength());
    }
    return true;
}

bool WinSystemHelper::collectDnsServers(bool newSyntax, DnsMap &ipv4Map, DnsMap &ipv6Map)
{
    QStringList adapters;
    getNetworkInterfaces(adapters);
    for (const QString &adapter : adapters) {
        QStringList entries;
        getDnsServers(QStringLiteral("ip"), adapter, entries, newSyntax);
        if (!entries.isEmpty())
            ipv4Map.insert(adapter, entries);
        if (isVistaOrLater()) {
            getDnsServers(QStringLiteral("ipv6"), adapter, entries, newSyntax);
            if (!entries.isEmpty())
                ipv6Map.insert(adapter, entries);
        }
    }
    return true;
}

QString WinSystemHelper::dnsMapToString(const DnsMap &map)
{
    QString text;
    bool anyEntry = false;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        QStringList kept;
        for (const QString &entry : it.value()) {
            if (entry != kZeroAddress)
                kept << entry;
        }
        anyEntry = anyEntry || !kept.isEmpty();
        text += it.key() + QLatin1Char(':') + kept.join(QLatin1Char(',')) + QStringLiteral(" | ");
    }
    return anyEntry ? text : QString();
}

bool WinSystemHelper::setDNS(bool onPhysicalNics, const QString &dnsV4, const QString &dnsV6, int)
{
    m_dnsOnPhysicalNics = onPhysicalNics;
    collectDnsServers(onPhysicalNics, m_savedDnsV4, m_savedDnsV6);
    const QString saved = dnsMapToString(m_savedDnsV4);
    if (!saved.isEmpty())
        Settings::instance()->setValue(kDnsSetting, saved);

    const QString context = isVistaOrLater() ? QStringLiteral("ipv4") : QStringLiteral("ip");
    const QString keyword = isVistaOrLater() ? QStringLiteral("dnsservers") : QStringLiteral("dns");
    const QStringList validate = isVistaOrLater() ? QStringList { "validate=no" } : QStringList();
    if (onPhysicalNics) {
        for (auto it = m_savedDnsV4.constBegin(); it != m_savedDnsV4.constEnd(); ++it) {
            qDebug().noquote() << "iFaceName: " << it.key();
            runNetsh(QStringList { "interface", context, "set", keyword, it.key(), "static",
                         kZeroAddress, "primary" }
                + validate);
        }
        return true;
    }
    if (!dnsV4.isEmpty()) {
        for (auto it = m_savedDnsV4.constBegin(); it != m_savedDnsV4.constEnd(); ++it)
            runNetsh(QStringList {
                         "interface", "ip", "set", "dns", it.key(), "static", dnsV4, "primary" }
                + validate);
    }
    if (!dnsV6.isEmpty()) {
        for (auto it = m_savedDnsV6.constBegin(); it != m_savedDnsV6.constEnd(); ++it)
            runNetsh({ "interface", "ipv6", "set", "dns", it.key(), "static", dnsV6, "primary",
                "validate=no" });
    }
    return true;
}

bool WinSystemHelper::restoreDNS()
{
    const bool restored = applyDnsMap(m_dnsOnPhysicalNics, m_savedDnsV4, &m_savedDnsV6);
    if (restored) {
        m_savedDnsV4.clear();
        m_savedDnsV6.clear();
        m_dnsOnPhysicalNics = false;
    }
    return restored;
}

// Returns false when a command failed, so that the saved servers are kept
// (in memory, and in "dnsOnPhysicalNIC") for another attempt.
bool WinSystemHelper::applyDnsMap(bool physicalForm, DnsMap ipv4Map, DnsMap *ipv6Map)
{
    bool allApplied = true;
    if (physicalForm) {
        const QString context = isVistaOrLater() ? QStringLiteral("ipv4") : QStringLiteral("ip");
        const QString keyword
            = isVistaOrLater() ? QStringLiteral("dnsservers") : QStringLiteral("dns");
        const QStringList validate
            = isVistaOrLater() ? QStringList { "validate=no" } : QStringList();
        for (auto it = ipv4Map.constBegin(); it != ipv4Map.constEnd(); ++it) {
            int n = 0;
            for (const QString &entry : it.value()) {
                ++n;
                int result = 0;
                if (entry.compare(QLatin1String("DHCP"), Qt::CaseInsensitive) == 0)
                    result = runNetsh(
                        QStringList { "interface", context, "set", keyword, it.key(), "dhcp" }
                        + validate);
                else if (n == 1)
                    result = runNetsh(QStringList { "interface", context, "set", keyword, it.key(),
                                          "static", entry, "primary" }
                        + validate);
                else
                    result = runNetsh({ "interface", context, "add", keyword, it.key(),
                        "address=", entry, QStringLiteral("index=%1").arg(n) });
                allApplied = allApplied && result == 0;
            }
        }
        return allApplied;
    }
    for (auto it = ipv4Map.constBegin(); it != ipv4Map.constEnd(); ++it)
        allApplied = applyDnsServers(QStringLiteral("ip"), it.key(), it.value()) && allApplied;
    if (ipv6Map) {
        for (auto it = ipv6Map->constBegin(); it != ipv6Map->constEnd(); ++it)
            allApplied
                = applyDnsServers(QStringLiteral("ipv6"), it.key(), it.value()) && allApplied;
    }
    return allApplied;
}

bool WinSystemHelper::applyDnsServers(
    const QString &context, const QString &adapter, const QStringList &entries)
{
    const QStringList validate = isVistaOrLater() ? QStringList { "validate=no" } : QStringList();
    bool allApplied = true;
    int n = 0;
    for (const QString &entry : entries) {
        ++n;
        int result = 0;
        if (entry.compare(QLatin1String("DHCP"), Qt::CaseInsensitive) == 0) {
            result = runNetsh(
                QStringList { "interface", context, "set", "dns", adapter, "dhcp" } + validate);
            allApplied = allApplied && result == 0;
            break;
        }
        if (n == 1)
            result = runNetsh(QStringList { "interface", context, "set", "dns", adapter, "static",
                                  entry, "primary" }
                + validate);
        else
            result = runNetsh(QStringList { "interface", context, "add", "dns", adapter, entry,
                                  QString::number(n) }
                + validate);
        allApplied = allApplied && result == 0;
    }
    return allApplied;
}

bool WinSystemHelper::isRestoreDNSAvailable()
{
    const QString stored = storedDnsText();
    if (stored.isEmpty())
        return false;
    DnsMap ipv4Map;
    DnsMap ipv6Map;
    collectDnsServers(true, ipv4Map, ipv6Map);
    return dnsMapToString(ipv4Map) != stored;
}

bool WinSystemHelper::restoreDNSFromConfig()
{
    const QString stored = storedDnsText();
    if (stored.isEmpty())
        return false;
    DnsMap map;
    const QStringList parts = stored.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        const QStringList pieces = part.trimmed().split(QLatin1Char(':'), Qt::KeepEmptyParts);
        if (pieces.size() < 2)
            continue;
        map.insert(pieces.at(0).trimmed(),
            pieces.at(1).trimmed().split(QLatin1Char(','), Qt::KeepEmptyParts));
    }
    // The setting is the only record of the servers from before a crash: it
    // is emptied only when every command to put them back succeeded.
    if (!applyDnsMap(true, map, nullptr)) {
        qWarning() << Q_FUNC_INFO << "not every DNS server was restored, the record is kept";
        return false;
    }
    Settings::instance()->setValue(kDnsSetting, QString(QLatin1String("")));
    return true;
}

bool WinSystemHelper::blockIPv6()
{
    const QString name = QStringLiteral("name=\"BlockIPv6\"");
    const QList<QPair<QString, QString>> rules {
        { "protocol=icmpv6", "dir=out" },
        { "protocol=icmpv6", "dir=in" },
        { "protocol=41", "dir=out" },
        { "protocol=43", "dir=out" },
        { "protocol=44", "dir=out" },
        { "protocol=58", "dir=out" },
        { "protocol=59", "dir=out" },
        { "protocol=60", "dir=out" },
    };
    QList<QStringList> commands;
    for (const auto &rule : rules)
        commands << QStringList { "advfirewall", "firewall", "add", "rule", name, rule.first,
            rule.second, "action=block" };
    for (const QStringList &command : commands)
        runNetsh(command);
    return true;
}

bool WinSystemHelper::unblockIPv6()
{
    runNetsh({ "advfirewall", "firewall", "del", "rule", "name=\"BlockIPv6\"" });
    return true;
}

void WinSystemHelper::logNetworkInfo()
{
    qDebug().noquote() << "QNetworkInterface: ";
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        qDebug().noquote() << " - " << i.index() << " " << i.hardwareAddress() << " "
                           << i.humanReadableName() << " " << i.name();
    }
    qDebug().noquote() << "settings().defaultGW: " << Settings::instance()->gateway();
    if (isVistaOrLater()) {
        MIB_IPFORWARD_ROW2 ipv4;
        MIB_IPFORWARD_ROW2 ipv6;
        bool ipv4Found = false;
        bool ipv6Found = false;
        if (getDefaultRoute(ipv4, ipv4Found, ipv6, ipv6Found))
            qDebug().noquote() << "currentGateway: "
                               << (ipv4Found ? routeGatewayText(ipv4, true) : QString());
        else
            qDebug().noquote() << "!getDefaultRoute";
    } else {
        MIB_IPFORWARDROW row;
        bool found = false;
        if (getDefaultRoute(row, found))
            qDebug().noquote() << "currentGateway: "
                               << (found ? routeGatewayText(row, true) : QString());
        else
            qDebug().noquote() << "!getDefaultRoute";
    }
    qDebug().noquote() << QStringLiteral("m_isRouteRemoved: %1").arg(m_isRouteRemoved ? 1 : 0);
    qDebug().noquote() << "  IpForwardTable:  ";
    QList<MIB_IPFORWARD_ROW2> rows2;
    QList<MIB_IPFORWARDROW> rows1;
    readDefaultDestinationRows(rows2, rows1);
    for (const MIB_IPFORWARD_ROW2 &row : rows2)
        logRouteRow(row);
    for (const MIB_IPFORWARDROW &row : rows1)
        logRouteRow(row);
}
