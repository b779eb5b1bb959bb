/*
 * Keeps a source row only when the source is a LocationModel and its item at that row exists and
 * is a favourite.
 */
#include "domain/locationfavoritemodel.h"

#include "domain/locationmodel.h"

bool LocationFavoriteModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent)
    const auto *locations = qobject_cast<const LocationModel *>(sourceModel());
    if (!locations)
        return false;
    const Location::Ptr location = locations->itemAt(sourceRow);
    return location && location->favorite();
}
