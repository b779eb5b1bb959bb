#pragma once

#include "services/downloadresult.h"
#include "services/stoprequest.h"

#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// The largest body a service document may have once inflated. The real
// documents are a few hundred kilobytes at most; anything near this is no
// document of the service.
constexpr qint64 maxDocumentBytes = 16 * 1024 * 1024;

// Blocking GET of `url` in the calling thread, without any proxy, that gives up
// when the whole transfer has taken `timeoutMs` milliseconds ("timeout error")
// and when the body grows past maxDocumentBytes. SSL errors are never ignored:
// their texts are added to the error and the request fails. Redirects are not
// followed. Never throws: a failure of any kind is an error of the result.
// Runs in pool threads; any number may run at once.
//
// A raised `stop` ends the fetch at once, also before it starts: the reply is
// aborted and the result is cancelled (error "cancelled", networkError
// OperationCanceledError, no data).
DownloadResult fetchUrlSync(
    const QUrl &url, int timeoutMs, const StopRequest &stop = StopRequest());

// Every request of the program goes out direct: sets the manager's proxy to
// none when it is anything else, logging both.
void switchProxyOff(QNetworkAccessManager *manager);

// Asks the bases one after another, in four rounds with time-outs of 5, 10, 15
// and 20 seconds and a pause of 3 seconds after each round. Every document that
// arrives goes to `take`, which returns true when it used it; that ends the
// search. The texts of failed requests are added to `errors`.
//
// A raised `stop` ends the search at once, mid-fetch or mid-pause: no further
// base is asked, "cancelled" is added to `errors`, and the result is Cancelled.
enum class BasesFetch { Used, Failed, Cancelled };
BasesFetch fetchFromBasesInRounds(const QStringList &urls, QStringList &errors,
    const std::function<bool(const QString &url, const QByteArray &data)> &take,
    const StopRequest &stop);
