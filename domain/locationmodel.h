#pragma once

#include "domain/location.h"
#include "domain/standartsimplemodel.h"

#include <QList>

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
    // code match wins even over an earlier id match.
    Location::Ptr findById(const QString &text) const;
    // The locations of that type, and of that very region object when one is
    // given, in row order.
    QList<Location::Ptr> locationsByType(
        Constants::LocationType type, const Region::Ptr &region) const;

signals:
    void onCountChangedLocal(int count);
};
