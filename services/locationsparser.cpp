#include "services/locationsparser.h"

#include "core/json.h"
#include "domain/itemlifetime.h"

#include <QDebug>
#include <QHostAddress>
#include <QVariantMap>

#include <algorithm>

namespace {

QString textOf(const QVariantMap &map, const QString &key)
{
    return map.value(key).toString();
}

// The short key's text when it is not empty, else the long key's.
QString shortOrLong(const QVariantMap &map, const QString &shortKey, const QString &longKey)
{
    const QString value = textOf(map, shortKey);
    return value.isEmpty() && !longKey.isEmpty() ? textOf(map, longKey) : value;
}

// A new region's caption is its id, so the list is searched with the id
// itself: a region object is made only for a region not seen before, not once
// per location.
Region::Ptr sharedRegion(const QString &id, QList<Region::Ptr> &regions)
{
    const auto captionBefore = [](const Region::Ptr &region, const QString &caption) {
        return region->caption() < caption;
    };
    const auto it = std::lower_bound(regions.begin(), regions.end(), id, captionBefore);
    if (it != regions.end() && (*it)->caption() == id)
        return *it;
    Region::Ptr region = Domain::makeItem<Region>(id);
    regions.insert(it, region);
    return region;
}

void finishLocation(const Location::Ptr &location, const QString &regionId,
    QMap<QString, Location::Ptr> &locations, QList<Region::Ptr> &regions)
{
    location->setCaption(location->country() + QStringLiteral(" - ") + location->city());
    location->setHost(validateHostAddress(location->host(), location->caption()));
    location->setRegion(sharedRegion(regionId, regions));
    location->setId(location->makeCaption());
    addLocationToMap(location, locations);
}

} // namespace

QString validateHostAddress(const QString &host, const QString &caption)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // Only the characters of a plain address literal: the host later becomes an
    // argument of the ping command and the address OpenVPN dials, so a scope
    // ("%eth0") or anything option-like never gets through.
    const bool plain = std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) {
        return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char('.')
            || c == QLatin1Char(':');
    });
    QHostAddress address;
    if (plain && address.setAddress(trimmed)
        && (address.protocol() == QAbstractSocket::IPv4Protocol
            || address.protocol() == QAbstractSocket::IPv6Protocol))
        return trimmed;
    qCritical().noquote() << "Unknown or invalid address:" << host << " / " << caption;
    return QString();
}

void addLocationToMap(const Location::Ptr &location, QMap<QString, Location::Ptr> &locations)
{
    const auto held = locations.constFind(location->code());
    if (held == locations.constEnd()) {
        locations.insert(location->code(), location);
        return;
    }
    qCritical().noquote() << "NOT UNUQUE LOCATION ID: " + location->code();
    qCritical().noquote() << "  first: " + location->id();
    qCritical().noquote() << "  second: " + (*held)->id();
    qCritical().noquote() << "  Location will not be added to the list of available locations: "
            + location->id();
}

bool parseLocationsStr(
    const QString &json, QMap<QString, Location::Ptr> &locations, QList<Region::Ptr> &regions)
{
    bool ok = false;
    const QVariant doc = Json::parse(json, ok);
    if (!ok || doc.type() != QVariant::List) {
        qDebug() << "locationsStr not parsed!";
        return false;
    }
    qInfo() << "GS15";
    for (const QVariant &element : doc.toList()) {
        qInfo() << "GS16";
        if (element.type() != QVariant::Map)
            continue;
        const QVariantMap map = element.toMap();
        Location::Ptr location = Domain::makeItem<Location>(QString());
        location->setCity(textOf(map, QStringLiteral("l")));
        location->setHost(textOf(map, QStringLiteral("h")));
        location->setCountry(textOf(map, QStringLiteral("c")));
        location->setCode(textOf(map, QStringLiteral("n")));
        location->initImages();
        finishLocation(location, textOf(map, QStringLiteral("z")), locations, regions);
    }
    return true;
}

bool parseLocationsVpns(
    const QString &json, QMap<QString, Location::Ptr> &locations, QList<Region::Ptr> &regions)
{
    bool ok = false;
    const QVariant doc = Json::parse(json, ok);
    const QVariant vpns = doc.toMap().value(QStringLiteral("VPNs"));
    if (!ok || doc.type() != QVariant::Map || vpns.type() != QVariant::List)
        return false;
    qInfo() << "GS24";
    for (const QVariant &element : vpns.toList()) {
        qInfo() << "GS25";
        if (element.type() != QVariant::Map)
            continue;
        const QVariantMap map = element.toMap();
        Location::Ptr location = Domain::makeItem<Location>(QString());
        location->setCity(shortOrLong(map, QStringLiteral("l"), QStringLiteral("name")));
        location->setCountry(shortOrLong(map, QStringLiteral("c"), QStringLiteral("country")));
        location->setRemoteIdentifier(
            shortOrLong(map, QStringLiteral("r"), QStringLiteral("remoteIdentifier")));
        location->setCode(shortOrLong(map, QStringLiteral("n"), QStringLiteral("country")));
        location->setHost(shortOrLong(map, QStringLiteral("h"), QStringLiteral("address")));
        location->initImages();
        location->setLocationType(Constants::LocationType_Ike);
        finishLocation(location, textOf(map, QStringLiteral("z")), locations, regions);
    }
    return true;
}
