/*
 * List model of the protocols for QML, merged by protocol type, so a merge leaves at most one row
 * per type. The roles are "protocol" and "protocolRaw".
 */
#pragma once

#include "domain/protocol.h"
#include "domain/standartsimplemodel.h"

// The protocol catalogue, keyed by protocol type.
class ProtocolModel
    : public StandartSimpleModel<Protocol, QSharedPointer<Protocol>, Constants::ProtocolType>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    Constants::ProtocolType keyOf(const Protocol::Ptr &item) const override { return item->id(); }
    QString ptrRoleName() const override { return QStringLiteral("protocol"); }
    QString rawRoleName() const override { return QStringLiteral("protocolRaw"); }
};
