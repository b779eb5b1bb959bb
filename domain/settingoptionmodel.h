#pragma once

#include "core/settingoption.h"
#include "domain/standartsimplemodel.h"

// The boolean options of one preference page, keyed by settings key; QML
// reads the roles "itemPtr" and "item".
class SettingOptionModel
    : public StandartSimpleModel<SettingOption, QSharedPointer<SettingOption>, QString>
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY onCountChangedLocal)

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const SettingOption::Ptr &item) const override { return item->key(); }
    void onCountChanged(int count) override { emit onCountChangedLocal(count); }

    int count() const { return rowCount(); }

signals:
    void onCountChangedLocal(int count);
};
