#pragma once

#include "domain/proxylocation.h"

#include <QList>
#include <QStringList>

// The V2Ray proxy endpoints of one fetch. An empty `errors` means success.
struct GetProxyLocationsResult
{
    QList<ProxyLocation::Ptr> proxyLocations;
    QStringList errors;
    // Ended by a stop request: no answer at all, to be dropped by whoever
    // receives it (errors then ends with "cancelled").
    bool cancelled = false;
};
