#pragma once

#include "services/downloadresult.h"

#include <QUrl>

class QNetworkAccessManager;

// Blocking GET of `url` in the calling thread, without any proxy, that gives up
// after `timeoutMs` milliseconds ("timeout error"). SSL errors are never ignored:
// their texts are added to the error and the request fails. Redirects are not
// followed. Runs in pool threads; any number may run at once.
DownloadResult fetchUrlSync(const QUrl &url, int timeoutMs);

// Every request of the program goes out direct: sets the manager's proxy to
// none when it is anything else, logging both.
void switchProxyOff(QNetworkAccessManager *manager);
