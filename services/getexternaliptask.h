#pragma once

#include "services/getexternalipresult.h"
#include "services/stoprequest.h"

#include <QByteArray>
#include <QString>

// One look-up at the external-IP service (5 s, no retry); runs in a pool thread.
// A raised `stop` ends it at once with a cancelled result.
GetExternalIpResult getExternalIpTask(const QString &url, const StopRequest &stop);

// Reads the service's document: "ip", and the country from "country_name" or
// else "countryName". An "ip" that is not an IP address is refused.
void parseExternalIp(const QByteArray &document, GetExternalIpResult &result);
