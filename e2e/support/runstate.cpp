#include "runstate.h"

#include "platform/win/netstate.h"
#include "platform/win/winsim.h"
#include "processalive.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

QJsonObject protectionState(const QString &stateDir)
{
    const QJsonObject state = WinSim::readStateFrom(stateDir);
    QJsonObject sections;
    for (const char *name : { "routes", "interfaces", "firewall" })
        sections.insert(QLatin1String(name), state.value(QLatin1String(name)));
    return sections;
}

QJsonObject routesWithDefaultGateway(const QJsonObject &state, const QString &gateway)
{
    QList<WinSim::Route> routes = WinSim::routes(state);
    for (WinSim::Route &route : routes) {
        if (!route.isV6() && route.prefix == 0)
            route.nextHop = gateway;
    }
    QJsonObject section;
    WinSim::setRoutes(section, routes);
    return section;
}

bool hasHalfRoutes(const QJsonObject &sections)
{
    for (const QJsonValue &route : sections.value(QStringLiteral("routes")).toArray()) {
        if (route.toObject().value(QStringLiteral("prefix")).toInt() == 1)
            return true;
    }
    return false;
}

QStringList tunnelPrograms()
{
    return { QStringLiteral("openvpn-openssl.exe"), QStringLiteral("openvpn-libressl.exe"),
        QStringLiteral("openvpn"), QStringLiteral("v2ray.exe"), QStringLiteral("v2ray") };
}

QList<qint64> processesOf(const QString &folder, qint64 except, const QStringList &programs)
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == except || !processAlive(pid))
            continue;
        const QString proc = QStringLiteral("/proc/") + entry;
        if (!programs.isEmpty()
            && !programs.contains(
                QFileInfo(QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget()).fileName()))
            continue;
        for (const char *link : { "/exe", "/cwd" }) {
            const QString target = QFileInfo(proc + QLatin1String(link)).symLinkTarget();
            if (target == folder || target.startsWith(folder + QLatin1Char('/'))) {
                found << pid;
                break;
            }
        }
    }
    return found;
}
