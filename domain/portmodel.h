/*
 * List model of ports for QML, built on the shared base model, with the roles "port" and
 * "portRaw".
 */
#pragma once

#include "domain/port.h"
#include "domain/standartsimplemodel.h"

// The ports of one protocol, keyed by id.
class PortModel : public StandartSimpleModel<Port, QSharedPointer<Port>, QString>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    // The id is the merge key, so two incoming entries with one id become one row.
    QString keyOf(const Port::Ptr &item) const override { return item->id(); }
    QString ptrRoleName() const override { return QStringLiteral("port"); }
    QString rawRoleName() const override { return QStringLiteral("portRaw"); }
};
