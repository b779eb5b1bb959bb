#pragma once

#include "services/getproxylocationsresult.h"
#include "services/stoprequest.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Fetches "v2rayconf.json" from the API bases in up to four passes (5, 10, 15,
// 20 s, each followed by 3 s without success); runs in a pool thread. Only a
// document that yields at least one usable proxy is taken, and only such a
// document replaces the stored copy "proxys.old". A raised `stop` ends it at
// once, mid-fetch or mid-pause, with a cancelled result and the stored copy
// untouched.
GetProxyLocationsResult getV2RayProxyLocationsTask(
    const QStringList &urls, const StopRequest &stop);

// Reads the document (an array of objects, every value as text). An entry
// whose connection values are not plausible (see isUsableProxyLocation) is
// left out: they end up in the V2Ray configuration.
QList<ProxyLocation::Ptr> parseV2RayProxyLocations(const QByteArray &document);

// Id not empty and not one of the built-in ids "1"/"2"; address an IP literal
// or host name; port 1-65535 and alter id 0-65535, each in plain decimal
// digits; user id of UUID characters; path empty or an absolute URL path.
bool isUsableProxyLocation(const ProxyLocation &proxy);

bool storeProxyLocations(const QString &document);
bool getStoredProxyLocations(QList<ProxyLocation::Ptr> &proxyLocations);
