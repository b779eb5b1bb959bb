/*
 * Looks locations up by code or id, and groups them by type and region. Id look-ups go through a
 * lazily built hash from each id to its first row. rowsReplaced drops that hash and rowsAddedFrom
 * extends it; rowOfId rebuilds it on the next query and checks every hit against the current rows.
 * The type queries scan the rows in order and compare regions by object address.
 */
#include "domain/locationmodel.h"

Location::Ptr LocationModel::findById(const QString &text) const
{
    const Location::Ptr byCode = itemByKey(text);
    if (byCode)
        return byCode;
    const int row = rowOfId(text);
    return row >= 0 ? items.at(row) : Location::Ptr();
}

void LocationModel::rowsReplaced()
{
    m_rowOfIdValid = false;
}

void LocationModel::rowsAddedFrom(int first)
{
    // An index that is not yet built is left alone, since the next rowOfId builds it from row 0.
    if (m_rowOfIdValid)
        indexIdsFrom(first);
}

int LocationModel::rowOfId(const QString &id) const
{
    if (!m_rowOfIdValid) {
        m_rowOfId.clear();
        m_rowOfId.reserve(items.size());
        indexIdsFrom(0);
        m_rowOfIdValid = true;
    }
    const auto found = m_rowOfId.constFind(id);
    if (found != m_rowOfId.constEnd()) {
        const int row = found.value();
        // A hit counts only if the row still exists and still carries that id; otherwise the index
        // is marked stale.
        if (row < items.size() && items.at(row)->id() == id)
            return row;
        m_rowOfIdValid = false;
    }
    // With a valid index, a miss means no row has the id. After a stale hit the rows are scanned
    // instead, and the next call rebuilds the index.
    if (m_rowOfIdValid)
        return -1;
    // Not the row the index held: scanned as a look-up without an index would be.
    for (int row = 0; row < items.size(); ++row) {
        if (items.at(row)->id() == id)
            return row;
    }
    return -1;
}

void LocationModel::indexIdsFrom(int first) const
{
    for (int row = first; row < items.size(); ++row) {
        // The first row of an id wins, as a scan from the top would find it.
        const QString id = items.at(row)->id();
        if (!m_rowOfId.contains(id))
            m_rowOfId.insert(id, row);
    }
}

namespace {

bool isOf(const Location &location, Constants::LocationType type, const Region *region)
{
    // A null region matches every region; otherwise pointer identity decides, not equal contents.
    return location.locationType() == type && (!region || location.regionRaw() == region);
}

} // namespace

QList<Location::Ptr> LocationModel::locationsByType(
    Constants::LocationType type, const Region::Ptr &region) const
{
    QList<Location::Ptr> result;
    for (const Location::Ptr &location : items) {
        if (isOf(*location, type, region.data()))
            result.append(location);
    }
    return result;
}

Location::Ptr LocationModel::firstLocationByType(
    Constants::LocationType type, const Region::Ptr &region) const
{
    for (const Location::Ptr &location : items) {
        if (isOf(*location, type, region.data()))
            return location;
    }
    return Location::Ptr();
}

QVector<QList<Location::Ptr>> LocationModel::locationsByTypeAndRegions(
    Constants::LocationType type, const QList<Region::Ptr> &regions) const
{
    // Example: regions [A, null, A] give entries 0 and 2 for A, and entry 1 gets every location of
    // the type.
    QVector<QList<Location::Ptr>> result(regions.size());
    // The entries of each region object (one object may stand in the list twice), and those
    // of no region, which take every location of the type.
    QHash<const Region *, QVector<int>> entriesOf;
    QVector<int> everyRegion;
    for (int i = 0; i < regions.size(); ++i) {
        if (regions.at(i))
            entriesOf[regions.at(i).data()].append(i);
        else
            everyRegion.append(i);
    }
    for (const Location::Ptr &location : items) {
        if (location->locationType() != type)
            continue;
        for (const int i : qAsConst(everyRegion))
            result[i].append(location);
        // A location with no region has a null regionRaw, which is never a key, because null
        // regions went to everyRegion.
        const auto found = entriesOf.constFind(location->regionRaw());
        if (found == entriesOf.constEnd())
            continue;
        for (const int i : found.value())
            result[i].append(location);
    }
    return result;
}
