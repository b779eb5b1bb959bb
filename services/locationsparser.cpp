#include "services/locationsparser.h"

#include "core/alog.h"
#include "core/json.h"
#include "domain/itemlifetime.h"
#include "services/addresstext.h"

#include <QDebug>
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
    // The host later becomes an argument of the ping command and the address
    // OpenVPN dials: a scope ("%eth0") or anything option-like never gets
    // through.
    if (isAddressLiteral(trimmed))
        return trimmed;
    qCritical().noquote() << "Unknown or invalid address:" << oneLineForLog(host) << " / "
                          << oneLineForLog(caption);
    return QString();
}

QString validateRemoteIdentifier(const QString &identifier, const QString &caption)
{
    const QString trimmed = identifier.trimmed();
    if (trimmed.isEmpty())
        return QString();
    // The IKEv2 dial target: a host name or an address, nothing that could
    // carry a line break or another entry into the dialler's settings.
    if (isHostName(trimmed) || isAddressLiteral(trimmed))
        return trimmed;
    qCritical().noquote() << "Unknown or invalid remote identifier:" << oneLineForLog(identifier)
                          << " / " << oneLineForLog(caption);
    return QString();
}

void addLocationToMap(const Location::Ptr &location, QMap<QString, Location::Ptr> &locations)
{
    // One descent of the tree: the place found for the key is the hint of the insertion.
    const QString &code = location->code();
    const auto held = locations.lowerBound(code);
    if (held == locations.end() || held.key() != code) {
        locations.insert(held, code, location);
        return;
    }
    qCritical().noquote() << "NOT UNUQUE LOCATION ID: " + oneLineForLog(location->code());
    qCritical().noquote() << "  first: " + oneLineForLog(location->id());
    qCritical().noquote() << "  second: " + oneLineForLog((*held)->id());
    qCritical().noquote() << "  Location will not be added to the list of available locations: "
            + oneLineForLog(location->id());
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
    // A line per entry only where the log keeps it: a catalogue has thousands of entries.
    const bool entryLines = !ALog::dropsInfo();
    for (const QVariant &element : doc.toList()) {
        if (entryLines)
            qInfo() << "GS16";
        if (element.type() != QVariant::Map)
            continue;
        const QVariantMap map = element.toMap();
        // Without its key and an address there is nothing to list or dial.
        const QString code = textOf(map, QStringLiteral("n"));
        const QString host = textOf(map, QStringLiteral("h"));
        if (code.isEmpty() || host.trimmed().isEmpty()) {
            qWarning().noquote() << "GS entry without code or host skipped";
            continue;
        }
        Location::Ptr location = Domain::makeItem<Location>(QString());
        location->setCity(textOf(map, QStringLiteral("l")));
        location->setHost(host);
        location->setCountry(textOf(map, QStringLiteral("c")));
        location->setCode(code);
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
    const bool entryLines = !ALog::dropsInfo();
    for (const QVariant &element : vpns.toList()) {
        if (entryLines)
            qInfo() << "GS25";
        if (element.type() != QVariant::Map)
            continue;
        const QVariantMap map = element.toMap();
        Location::Ptr location = Domain::makeItem<Location>(QString());
        location->setCity(shortOrLong(map, QStringLiteral("l"), QStringLiteral("name")));
        location->setCountry(shortOrLong(map, QStringLiteral("c"), QStringLiteral("country")));
        location->setRemoteIdentifier(validateRemoteIdentifier(
            shortOrLong(map, QStringLiteral("r"), QStringLiteral("remoteIdentifier")),
            location->country() + QStringLiteral(" - ") + location->city()));
        location->setCode(shortOrLong(map, QStringLiteral("n"), QStringLiteral("country")));
        const QString host = shortOrLong(map, QStringLiteral("h"), QStringLiteral("address"));
        if (location->code().isEmpty()
            || (host.trimmed().isEmpty() && location->remoteIdentifier().isEmpty())) {
            qWarning().noquote() << "GS IKE entry without code or address skipped";
            continue;
        }
        location->setHost(host);
        location->initImages();
        location->setLocationType(Constants::LocationType_Ike);
        finishLocation(location, textOf(map, QStringLiteral("z")), locations, regions);
    }
    return true;
}
