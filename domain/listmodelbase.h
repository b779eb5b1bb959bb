#pragma once

#include <QAbstractListModel>
#include <QSharedData>

namespace Domain {

// Abstract base for list models that are themselves shared data; no model
// derives from it at present.
class ListModelBase : public QAbstractListModel, public QSharedData
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override = 0;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override = 0;
};

} // namespace Domain
