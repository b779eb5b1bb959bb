// The network part of the shared stand-in state, as plain values: the route
// table and the interface table that the IP Helper stand-in and the "route"
// and "netsh" programs read and change.
//   "interfaces": [{"index": 2, "luid": n (optional), "alias": "Ethernet",
//                   "hardware": true, "connected": true, "filter", "connectorPresent",
//                   "notAuthenticated", "paused", "lowPower", "endPoint": bool,
//                   "dns4": ["DHCP"] | [servers], "dns6": ..., "dhcpDns4": [servers]}]
//   "routes": [{"dest": "0.0.0.0", "prefix": 0, "nextHop": "10.0.0.1",
//               "ifIndex": 2, "metric": 25, "protocol": 3}]   (IPv6 when dest has ":")
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>

namespace WinSim {

struct Route
{
    QString dest;
    int prefix = 0;
    QString nextHop;
    int ifIndex = 0;
    int metric = 0;
    int protocol = 3;
    bool isV6() const { return dest.contains(QLatin1Char(':')); }
    bool sameAs(const Route &other) const; // destination, prefix, next hop and interface
};

struct Interface
{
    int index = 0;
    quint64 luid = 0;
    QString alias;
    bool hardware = false;
    bool filter = false;
    bool connectorPresent = true;
    bool notAuthenticated = false;
    bool connected = true;
    bool paused = false;
    bool lowPower = false;
    bool endPoint = false;
};

QList<Route> routes(const QJsonObject &state);
void setRoutes(QJsonObject &state, const QList<Route> &routes);
QList<Interface> interfaces(const QJsonObject &state);
const Interface *findInterface(const QList<Interface> &list, int index);
const Interface *findInterfaceByLuid(const QList<Interface> &list, quint64 luid);

// Strict dotted-quad IPv4 (four decimal numbers 0-255); the result is in
// network byte order as Windows stores it in memory.
bool parseIpv4(const QString &text, uint32_t *networkOrder);
QString formatIpv4(uint32_t networkOrder);
bool parseIpv6(const QString &text, std::array<uint8_t, 16> *bytes);
QString formatIpv6(const uint8_t *bytes);
// "a.b.c.d" mask to prefix length; -1 when it is not a contiguous mask.
int maskToPrefix(uint32_t networkOrderMask);
uint32_t prefixToMask(int prefix);

} // namespace WinSim
