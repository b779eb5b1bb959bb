// Favourite locations: marked in the location objects, shown through the favourites filter and
// kept in the setting "favorite" as entries joined by "/".
#include "app/model.h"

#include "core/settings.h"

#include <QDebug>

namespace {
const QString favoriteKey = QStringLiteral("favorite");
}

// Toggles the mark: a new favourite keeps the protocol and port selected at that moment, if any,
// and an unmarked one goes back to an unknown protocol and an empty port.
void Model::invertLocationFavorite(QString id)
{
    const Location::Ptr location = m_locations.findById(id);
    if (!location) {
        qWarning() << "location not founded" << id;
        return;
    }
    if (!location->favorite()) {
        location->setFavorite(true);
        if (m_selectedProtocol)
            location->setFavoriteProtocolType(m_selectedProtocol->id());
        if (m_selectedPort)
            location->setFavoritePortId(m_selectedPort->id());
    } else {
        location->setFavorite(false);
        location->setFavoriteProtocolType(Constants::ProtocolType_UNKNOWN);
        location->setFavoritePortId(QString());
    }
    // The filter is invalidated so the favourites view shows the change, and then the whole list
    // is written again.
    m_favoriteModel.invalidate();
    saveFavoriteLocations();
}

void Model::saveFavoriteLocations()
{
    QStringList entries;
    // The list is rebuilt from every location rather than edited, so after each call the setting
    // matches the marks; with favourites A and B it holds A's entry, "/", then B's entry.
    for (int row = 0; row < m_locations.rowCount(); ++row) {
        const Location::Ptr location = m_locations.itemAt(row);
        if (location->favorite())
            entries << location->favoriteEntry();
    }
    Settings::instance()->setValue(favoriteKey, entries.join(QLatin1Char('/')));
}

void Model::loadFavoriteLocations()
{
    const QString stored
        = Settings::instance()->valueOrInit(favoriteKey, QString(QLatin1String(""))).toString();
    // An empty setting splits into one empty entry, which fails to parse and is skipped without a
    // warning.
    const QStringList entries = stored.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (const QString &entry : entries) {
        QString code;
        Constants::ProtocolType type = Constants::ProtocolType_UNKNOWN;
        QString portId;
        if (!parseFavoriteEntry(entry, code, type, portId)) {
            if (!entry.isEmpty())
                qWarning() << "Can't parce string" << entry;
            continue;
        }
        const Location::Ptr location = m_locations.findById(code);
        if (!location) {
            qWarning() << "Location not founded" << code;
            continue;
        }
        qInfo() << "Favorite location:" << code;
        // Loading only sets marks, so locations already marked but absent from the setting stay
        // marked.
        location->setFavorite(true);
        location->setFavoriteProtocolType(type);
        location->setFavoritePortId(portId);
    }
    m_favoriteModel.invalidate();
}
