#pragma once

#include "domain/proxylocation.h"
#include "domain/standartsimplemodel.h"

// The V2Ray proxy locations, keyed by id; QML reads the roles "itemPtr" and
// "item".
class ProxyLocationModel
    : public StandartSimpleModel<ProxyLocation, QSharedPointer<ProxyLocation>, QString>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const ProxyLocation::Ptr &item) const override { return item->id(); }

public slots:
    int getCount() { return rowCount(); }
};
