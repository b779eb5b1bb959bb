#pragma once

#include "domain/location.h"
#include "domain/standartsimplemodel.h"

#include <QHash>
#include <QList>
#include <QVector>

// Server locations, keyed by code. The view model holds two: the whole
// catalogue and the locations that fit the selected protocol and region.
class LocationModel : public StandartSimpleModel<Location, QSharedPointer<Location>, QString>
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY onCountChangedLocal)

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const Location::Ptr &item) const override { return item->code(); }
    QString ptrRoleName() const override { return QStringLiteral("location"); }
    QString rawRoleName() const override { return QStringLiteral("locationRaw"); }
    void onCountChanged(int count) override { emit onCountChangedLocal(count); }

    int count() const { return rowCount(); }

    // The location whose code equals text, else the first whose id does; a
    // code match wins even over an earlier id match. Both through an index:
    // pings, selections and favourites look locations up one by one.
    Location::Ptr findById(const QString &text) const;
    // The locations of that type, and of that very region object when one is
    // given, in row order.
    QList<Location::Ptr> locationsByType(
        Constants::LocationType type, const Region::Ptr &region) const;
    // The first location locationsByType would give, or null: without the list.
    Location::Ptr firstLocationByType(
        Constants::LocationType type, const Region::Ptr &region) const;
    // locationsByType for each of `regions` at once, in one pass over the
    // rows: entry i is what locationsByType(type, regions.at(i)) gives.
    QVector<QList<Location::Ptr>> locationsByTypeAndRegions(
        Constants::LocationType type, const QList<Region::Ptr> &regions) const;

signals:
    void onCountChangedLocal(int count);

protected:
    void rowsReplaced() override;
    void rowsAddedFrom(int first) override;

private:
    // The first row of each id, made when first needed after a change of the
    // rows. A location's id is set before it is listed and kept by the merge
    // (Location::updateFrom), so it holds until the rows change; a hit is
    // checked all the same, and a stale index is made again.
    int rowOfId(const QString &id) const;
    void indexIdsFrom(int first) const;

    mutable QHash<QString, int> m_rowOfId;
    mutable bool m_rowOfIdValid = false;
};
