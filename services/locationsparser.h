#pragma once

#include "domain/location.h"
#include "domain/region.h"

#include <QList>
#include <QMap>
#include <QString>

// Readers of the two server-list documents. Both add to one map from code to
// location (the first location of a code wins, across both documents) and to
// one region list kept sorted by caption, shared by the locations.
//
// Each returns whether the document has its expected shape: an array of
// objects ("locations-desktop.json") or an object whose "VPNs" member is an
// array ("ike-winmac.json"). Elements that are not objects are skipped, and so
// are entries without what a location needs: a code and a host (desktop), or a
// code and a host or valid remote identifier (IKE).
bool parseLocationsStr(
    const QString &json, QMap<QString, Location::Ptr> &locations, QList<Region::Ptr> &regions);
bool parseLocationsVpns(
    const QString &json, QMap<QString, Location::Ptr> &locations, QList<Region::Ptr> &regions);

// The host a location is dialled and pinged at: the trimmed text when it is an
// IPv4 or IPv6 literal, else empty (a critical line names the caption).
QString validateHostAddress(const QString &host, const QString &caption);

// The IKEv2 dial target: the trimmed text when it is a host name or an address
// literal, else empty (a critical line names the caption).
QString validateRemoteIdentifier(const QString &identifier, const QString &caption);

// Adds the location unless the map already holds its code (logged critically).
void addLocationToMap(const Location::Ptr &location, QMap<QString, Location::Ptr> &locations);
