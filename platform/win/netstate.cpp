/*
 * Converts between the JSON "routes" and "interfaces" arrays of a shared state object and the
 * Route and Interface structs, and supplies text-to-binary helpers for IPv4, IPv6 and netmasks.
 * The readers fill in a default for each missing key, while setRoutes writes every field of each
 * route and replaces the whole array, so a read, change and write keeps the list order. The find
 * functions return pointers into the list they are given, valid only while that list lives
 * unchanged. IPv4 addresses and masks stay in network byte order throughout, so parseIpv4,
 * formatIpv4, maskToPrefix and prefixToMask chain without byte swapping by the caller.
 */
#include "platform/win/netstate.h"

#include <QJsonArray>
#include <QStringList>

#include <arpa/inet.h>
#include <cstring>

namespace WinSim {

bool Route::sameAs(const Route &other) const
{
    // Metric and protocol are left out, so two routes that differ only in metric count as the
    // same.
    return dest == other.dest && prefix == other.prefix && nextHop == other.nextHop
        && ifIndex == other.ifIndex;
}

QList<Route> routes(const QJsonObject &state)
{
    QList<Route> list;
    const QJsonArray array = state.value("routes").toArray();
    for (const QJsonValue &value : array) {
        const QJsonObject o = value.toObject();
        Route r;
        r.dest = o.value("dest").toString();
        r.prefix = o.value("prefix").toInt();
        r.nextHop = o.value("nextHop").toString(r.isV6() ? "::" : "0.0.0.0");
        r.ifIndex = o.value("ifIndex").toInt();
        r.metric = o.value("metric").toInt();
        r.protocol = o.value("protocol").toInt(3);
        list.append(r);
    }
    return list;
}

void setRoutes(QJsonObject &state, const QList<Route> &list)
{
    QJsonArray array;
    for (const Route &r : list) {
        array.append(
            QJsonObject { { "dest", r.dest }, { "prefix", r.prefix }, { "nextHop", r.nextHop },
                { "ifIndex", r.ifIndex }, { "metric", r.metric }, { "protocol", r.protocol } });
    }
    // insert replaces any existing "routes" array; an empty list writes an empty array rather than
    // removing the key.
    state.insert("routes", array);
}

QList<Interface> interfaces(const QJsonObject &state)
{
    QList<Interface> list;
    const QJsonArray array = state.value("interfaces").toArray();
    for (const QJsonValue &value : array) {
        const QJsonObject o = value.toObject();
        Interface i;
        // Read first, because the default luid below is built from it: index 2 with no "luid" key
        // gives 0x0006000002000000. A stored luid passes through a double, so values above 2^53
        // lose precision.
        i.index = o.value("index").toInt();
        // Like Windows: the interface type (6, Ethernet) in the top bits and
        // a per-type index in the middle ones.
        i.luid = o.contains("luid") ? static_cast<quint64>(o.value("luid").toDouble())
                                    : (quint64(6) << 48) | (quint64(i.index) << 24);
        i.alias = o.value("alias").toString();
        i.hardware = o.value("hardware").toBool(false);
        i.filter = o.value("filter").toBool(false);
        // Defaults to the hardware flag, not to the struct's default of true, so a non-hardware
        // entry without the key reports no connector.
        i.connectorPresent = o.value("connectorPresent").toBool(i.hardware);
        i.notAuthenticated = o.value("notAuthenticated").toBool(false);
        i.connected = o.value("connected").toBool(true);
        i.paused = o.value("paused").toBool(false);
        i.lowPower = o.value("lowPower").toBool(false);
        i.endPoint = o.value("endPoint").toBool(false);
        list.append(i);
    }
    return list;
}

// Linear search; the first entry with that index wins, and nullptr means none.
const Interface *findInterface(const QList<Interface> &list, int index)
{
    for (const Interface &i : list) {
        if (i.index == index)
            return &i;
    }
    return nullptr;
}

const Interface *findInterfaceByLuid(const QList<Interface> &list, quint64 luid)
{
    for (const Interface &i : list) {
        if (i.luid == luid)
            return &i;
    }
    return nullptr;
}

bool parseIpv4(const QString &text, uint32_t *networkOrder)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        const QString &part = parts.at(i);
        // Together with the digit check below, this rejects signs, spaces and padding beyond three
        // digits; "010" is still accepted and read as 10.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        // At most three digits, so toInt cannot overflow; values such as 999 are caught by the
        // next check.
        const int value = part.toInt();
        if (value > 255)
            return false;
        bytes[i] = static_cast<uint8_t>(value);
    }
    // The octets are stored in text order, so the first octet sits at the lowest address, which is
    // network order on any host.
    std::memcpy(networkOrder, bytes, 4);
    return true;
}

QString formatIpv4(uint32_t networkOrder)
{
    uint8_t b[4];
    std::memcpy(b, &networkOrder, 4);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

bool parseIpv6(const QString &text, std::array<uint8_t, 16> *bytes)
{
    // inet_pton returns 1 only for a valid address. toLatin1 turns characters outside Latin-1 into
    // '?', so such text is rejected.
    return ::inet_pton(AF_INET6, text.toLatin1().constData(), bytes->data()) == 1;
}

QString formatIpv6(const uint8_t *bytes)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    // An empty string signals failure.
    if (!::inet_ntop(AF_INET6, bytes, buffer, sizeof(buffer)))
        return QString();
    return QString::fromLatin1(buffer);
}

int maskToPrefix(uint32_t networkOrderMask)
{
    const uint32_t mask = ntohl(networkOrderMask);
    int prefix = 0;
    while (prefix < 32 && (mask & (0x80000000u >> prefix)))
        ++prefix;
    return prefixToMask(prefix) == networkOrderMask ? prefix : -1;
}

uint32_t prefixToMask(int prefix)
{
    const uint32_t mask
        = prefix <= 0 ? 0u : (prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix));
    return htonl(mask);
}

} // namespace WinSim
