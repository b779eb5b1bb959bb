#pragma once

#include "domain/location.h"
#include "domain/region.h"

#include <QList>
#include <QString>
#include <QStringList>

// What one run of the catalogue worker hands back to the GUI thread. An empty
// `errors` means success.
struct GetLocationsResult
{
    QList<Location::Ptr> locations;
    QList<Region::Ptr> regions;
    QString locationsJson; // raw text of the desktop document that was used
    QString ikeLocationsJson; // raw text of the IKE document that was used
    QStringList errors;
};
