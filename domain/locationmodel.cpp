#include "domain/locationmodel.h"

Location::Ptr LocationModel::findById(const QString &text) const
{
    const Location::Ptr byCode = itemByKey(text);
    if (byCode)
        return byCode;
    for (const Location::Ptr &location : items) {
        if (location->id() == text)
            return location;
    }
    return Location::Ptr();
}

QList<Location::Ptr> LocationModel::locationsByType(
    Constants::LocationType type, const Region::Ptr &region) const
{
    QList<Location::Ptr> result;
    for (const Location::Ptr &location : items) {
        if (location->locationType() != type)
            continue;
        if (region && location->region().data() != region.data())
            continue;
        result.append(location);
    }
    return result;
}
