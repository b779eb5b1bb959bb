#pragma once

#include "domain/helpitem.h"
#include "domain/standartsimplemodel.h"

// The help items of one help section, keyed by id.
class HelpItemModel : public StandartSimpleModel<HelpItem, QSharedPointer<HelpItem>, QString>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const HelpItem::Ptr &item) const override { return item->id(); }
    QString ptrRoleName() const override { return QStringLiteral("helpItem"); }
    QString rawRoleName() const override { return QStringLiteral("helpItemRaw"); }
};
