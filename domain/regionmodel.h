/*
 * List model of the regions for QML, merged by region id, with the roles "region" and "regionRaw".
 */
#pragma once

#include "domain/region.h"
#include "domain/standartsimplemodel.h"

// The regions of the server catalogue, keyed by id.
class RegionModel : public StandartSimpleModel<Region, QSharedPointer<Region>, QString>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const Region::Ptr &item) const override { return item->id(); }
    QString ptrRoleName() const override { return QStringLiteral("region"); }
    QString rawRoleName() const override { return QStringLiteral("regionRaw"); }

public slots:
    // A slot, so QML can ask for the row count without passing a model index.
    int getCount() { return rowCount(); }
};
