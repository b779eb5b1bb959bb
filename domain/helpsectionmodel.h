/*
 * Lists help sections keyed by title, showing each to QML under the roles helpSection and
 * helpSectionRaw.
 */
#pragma once

#include "domain/helpsection.h"
#include "domain/standartsimplemodel.h"

// The help sections, keyed by id (the title).
class HelpSectionModel
    : public StandartSimpleModel<HelpSection, QSharedPointer<HelpSection>, QString>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const HelpSection::Ptr &item) const override { return item->id(); }
    // These override the base model's role names for the pointer and raw object.
    QString ptrRoleName() const override { return QStringLiteral("helpSection"); }
    QString rawRoleName() const override { return QStringLiteral("helpSectionRaw"); }
};
