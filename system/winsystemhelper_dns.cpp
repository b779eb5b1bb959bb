// WinSystemHelper: DNS servers of the physical adapters, the IPv6 firewall
// block and the network report.
#include "system/winsystemhelper.h"

#include "core/settings.h"

#include <QDebug>
#include <QHostAddress>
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

// The IPv6 servers of the adapters in the same form: the public-resolver form
// replaces them too, and a crash must not lose them either. The key exists
// only while it holds a record.
const QString kDns6Setting = QStringLiteral("dnsOnPhysicalNICv6");

QString storedDnsText(const QString &key)
{
    if (key == kDns6Setting)
        return Settings::instance()->value(key, QString()).toString();
    return Settings::instance()->valueOrInit(key, QString(QLatin1String(""))).toString();
}

bool isDhcpEntry(const QString &entry)
{
    return entry.compare(QLatin1String("DHCP"), Qt::CaseInsensitive) == 0;
}

// The adapter's entries hold nothing but what the client itself puts there
// ("0.0.0.0", or the resolver `own` it is about to set): they are not the
// user's servers and must never be saved as such.
bool onlyClientValues(const QStringList &entries, const QString &own)
{
    for (const QString &entry : entries) {
        if (entry != kZeroAddress && (own.isEmpty() || entry != own))
            return false;
    }
    return true;
}

} // namespace

// A stored record, "name:entry,entry | ...", back as a map. The text comes
// from the settings file: a part without a name, or an entry that is neither
// "DHCP" nor an address of the record's family, is left out.
WinSystemHelper::DnsMap WinSystemHelper::parseDnsRecord(const QString &text, bool ipv6)
{
    DnsMap map;
    const QStringList parts = text.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        const int colon = trimmed.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        QStringList entries;
        const QStringList pieces
            = trimmed.mid(colon + 1).trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &piece : pieces) {
            const QString entry = piece.trimmed();
            const QHostAddress address(entry);
            const bool valid = isDhcpEntry(entry)
                || (!address.isNull()
                    && address.protocol()
                        == (ipv6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol));
            if (valid)
                entries << entry;
            else
                qWarning() << "DNS record: entry left out" << entry;
        }
        if (!entries.isEmpty())
            map.insert(trimmed.left(colon).trimmed(), entries);
    }
    return map;
}

void WinSystemHelper::writeDnsRecord(const QString &key, const DnsMap &map)
{
    if (key == kDns6Setting && map.isEmpty())
        Settings::instance()->remove(key);
    else
        Settings::instance()->setValue(key, dnsMapToString(map));
}

// What an adapter held before the client changed it. A record that has not
// been restored yet (a run that crashed, a restore that failed, or the first
// Connected of a tunnel that reconnects) holds the originals: the adapter now
// holds the client's values and must not overwrite them. Otherwise the
// adapter's current entries are its originals, unless they are the client's
// own values, which say nothing about the user's servers.
void WinSystemHelper::keepOriginals(
    const DnsMap &current, const DnsMap &record, const QString &own, DnsMap &saved)
{
    for (auto it = current.constBegin(); it != current.constEnd(); ++it) {
        if (record.contains(it.key()))
            saved.insert(it.key(), record.value(it.key()));
        else if (!onlyClientValues(it.value(), own))
            saved.insert(it.key(), it.value());
    }
}

// Adds the adapters of `saved` that the record lacks; an adapter the record
// has keeps its recorded servers.
void WinSystemHelper::addToDnsRecord(const QString &key, DnsMap record, const DnsMap &saved)
{
    bool added = false;
    for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) {
        if (!record.contains(it.key()) && !it.value().isEmpty()) {
            record.insert(it.key(), it.value());
            added = true;
        }
    }
    if (added)
        writeDnsRecord(key, record);
}

// Takes the adapters of `restored` out of the record: their servers are back.
void WinSystemHelper::retireDnsRecord(const QString &key, const DnsMap &restored)
{
    DnsMap record = parseDnsRecord(storedDnsText(key), key == kDns6Setting);
    bool changed = false;
    for (auto it = restored.constBegin(); it != restored.constEnd(); ++it)
        changed = record.remove(it.key()) > 0 || changed;
    if (changed)
        writeDnsRecord(key, record);
}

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
    DnsMap current4;
    DnsMap current6;
    collectDnsServers(onPhysicalNics, current4, current6);
    const DnsMap record4 = parseDnsRecord(storedDnsText(kDnsSetting), false);
    const DnsMap record6 = parseDnsRecord(storedDnsText(kDns6Setting), true);
    keepOriginals(current4, record4, onPhysicalNics ? kZeroAddress : dnsV4, m_savedDnsV4);
    keepOriginals(current6, record6, onPhysicalNics ? QString() : dnsV6, m_savedDnsV6);
    addToDnsRecord(kDnsSetting, record4, m_savedDnsV4);
    if (!onPhysicalNics && !dnsV6.isEmpty())
        addToDnsRecord(kDns6Setting, record6, m_savedDnsV6);
    // The record must be on disk before the first adapter changes: it is all
    // a run after a crash has. The protection still goes on without it (a leak is
    // worse), but a crash would now lose these servers, which the log must say.
    if (!Settings::instance()->sync())
        qCritical() << Q_FUNC_INFO
                    << "the DNS servers before the change could not be stored; after a crash"
                       " they cannot be put back:"
                    << m_savedDnsV4.keys() << m_savedDnsV6.keys();

    // Every adapter with servers is changed, also one whose servers are not
    // saved because they are already the client's.
    QStringList adapters4 = m_savedDnsV4.keys() + current4.keys();
    adapters4.removeDuplicates();
    QStringList adapters6 = m_savedDnsV6.keys() + current6.keys();
    adapters6.removeDuplicates();

    const QString context = isVistaOrLater() ? QStringLiteral("ipv4") : QStringLiteral("ip");
    const QString keyword = isVistaOrLater() ? QStringLiteral("dnsservers") : QStringLiteral("dns");
    const QStringList validate = isVistaOrLater() ? QStringList { "validate=no" } : QStringList();
    if (onPhysicalNics) {
        for (const QString &adapter : qAsConst(adapters4)) {
            qDebug().noquote() << "iFaceName: " << adapter;
            runNetsh(QStringList { "interface", context, "set", keyword, adapter, "static",
                         kZeroAddress, "primary" }
                + validate);
        }
        return true;
    }
    if (!dnsV4.isEmpty()) {
        for (const QString &adapter : qAsConst(adapters4))
            runNetsh(
                QStringList { "interface", "ip", "set", "dns", adapter, "static", dnsV4, "primary" }
                + validate);
    }
    if (!dnsV6.isEmpty()) {
        for (const QString &adapter : qAsConst(adapters6))
            runNetsh({ "interface", "ipv6", "set", "dns", adapter, "static", dnsV6, "primary",
                "validate=no" });
    }
    return true;
}

bool WinSystemHelper::restoreDNS()
{
    const bool restored = applyDnsMap(m_dnsOnPhysicalNics, m_savedDnsV4, &m_savedDnsV6);
    if (restored) {
        // The servers are back: the crash record of these adapters is done with.
        retireDnsRecord(kDnsSetting, m_savedDnsV4);
        if (!m_dnsOnPhysicalNics)
            retireDnsRecord(kDns6Setting, m_savedDnsV6);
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

// A record exists only while servers that the client changed have not been
// put back (it is retired as they are restored): whatever the adapters show
// now, and whatever the options are now, the restore is worth offering.
bool WinSystemHelper::isRestoreDNSAvailable()
{
    return !parseDnsRecord(storedDnsText(kDnsSetting), false).isEmpty()
        || !parseDnsRecord(storedDnsText(kDns6Setting), true).isEmpty();
}

bool WinSystemHelper::restoreDNSFromConfig()
{
    const DnsMap record4 = parseDnsRecord(storedDnsText(kDnsSetting), false);
    const DnsMap record6 = parseDnsRecord(storedDnsText(kDns6Setting), true);
    if (record4.isEmpty() && record6.isEmpty()) {
        // Nothing usable: a text that held no adapter with servers is dropped.
        if (!storedDnsText(kDnsSetting).isEmpty())
            writeDnsRecord(kDnsSetting, DnsMap());
        if (!storedDnsText(kDns6Setting).isEmpty())
            writeDnsRecord(kDns6Setting, DnsMap());
        return false;
    }
    // The record is the only copy of the servers from before a crash: an
    // adapter leaves it only once every command that puts it back succeeded.
    DnsMap failed4;
    DnsMap failed6;
    for (auto it = record4.constBegin(); it != record4.constEnd(); ++it) {
        if (!applyDnsMap(true, DnsMap { { it.key(), it.value() } }, nullptr))
            failed4.insert(it.key(), it.value());
    }
    for (auto it = record6.constBegin(); it != record6.constEnd(); ++it) {
        if (!applyDnsServers(QStringLiteral("ipv6"), it.key(), it.value()))
            failed6.insert(it.key(), it.value());
    }
    writeDnsRecord(kDnsSetting, failed4);
    writeDnsRecord(kDns6Setting, failed6);
    Settings::instance()->sync();
    if (!failed4.isEmpty() || !failed6.isEmpty()) {
        qWarning() << Q_FUNC_INFO << "not every DNS server was restored, kept for another attempt:"
                   << failed4.keys() << failed6.keys();
        return false;
    }
    return true;
}

namespace {

const QString kBlockRuleName = QStringLiteral("name=\"BlockIPv6\"");

} // namespace

// The protocol and direction ("icmpv6 out", "41 out", ...) of every firewall
// rule named BlockIPv6, read from "netsh advfirewall firewall show rule".
QStringList WinSystemHelper::ipv6BlockRules()
{
    QString output;
    execCommand(QStringLiteral("netsh"),
        { "advfirewall", "firewall", "show", "rule", kBlockRuleName, "verbose" }, output, -1, false,
        false);
    QStringList rules;
    QString name;
    QString direction;
    QString protocol;
    auto flush = [&] {
        if (name.compare(QLatin1String("BlockIPv6"), Qt::CaseInsensitive) == 0)
            rules << protocol.toLower() + QLatin1Char(' ') + direction.toLower();
        name.clear();
        direction.clear();
        protocol.clear();
    };
    const QStringList lines = output.split(QRegExp(QStringLiteral("[\r\n]+")));
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).trimmed();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1String("Rule Name")) {
            flush();
            name = value;
        } else if (key == QLatin1String("Direction")) {
            direction = value;
        } else if (key == QLatin1String("Protocol")) {
            protocol = value;
        }
    }
    flush();
    return rules;
}

bool WinSystemHelper::isIPv6Blocked()
{
    return !ipv6BlockRules().isEmpty();
}

// Adds the rules that are missing, so that a second call (a tunnel that
// reconnects) or a call after a crash that left them does not pile up copies.
bool WinSystemHelper::blockIPv6()
{
    const QList<QPair<QString, QString>> rules {
        { "icmpv6", "out" },
        { "icmpv6", "in" },
        { "41", "out" },
        { "43", "out" },
        { "44", "out" },
        { "58", "out" },
        { "59", "out" },
        { "60", "out" },
    };
    const QStringList present = ipv6BlockRules();
    QList<QStringList> commands;
    for (const auto &rule : rules) {
        if (present.contains(rule.first + QLatin1Char(' ') + rule.second))
            continue;
        commands << QStringList { "advfirewall", "firewall", "add", "rule", kBlockRuleName,
            QStringLiteral("protocol=") + rule.first, QStringLiteral("dir=") + rule.second,
            "action=block" };
    }
    for (const QStringList &command : commands)
        runNetsh(command);
    return true;
}

bool WinSystemHelper::unblockIPv6()
{
    runNetsh({ "advfirewall", "firewall", "del", "rule", kBlockRuleName });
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
