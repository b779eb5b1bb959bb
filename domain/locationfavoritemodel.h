#pragma once

#include <QSortFilterProxyModel>

// The favourite locations: a filter over a LocationModel. It does not watch
// the items; whoever changes a favourite calls invalidate().
class LocationFavoriteModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
};
