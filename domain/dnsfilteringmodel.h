#pragma once

#include "domain/dnsfiltering.h"
#include "domain/standartsimplemodel.h"

// The DNS-filtering modes, keyed by id; QML reads the roles "itemPtr" and
// "item".
class DNSFilteringModel
    : public StandartSimpleModel<DNSFiltering, QSharedPointer<DNSFiltering>, QString>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const DNSFiltering::Ptr &item) const override { return item->id(); }
};
