/*
 * Fetches documents synchronously. fetchUrlSync runs one GET inside a local QEventLoop that quits
 * when the manager reports finished, when a single-shot timer fires or when a stop request is
 * raised, then sorts the outcome into a DownloadResult. fetchFromBasesInRounds calls it on a pool
 * thread for each base in turn, with longer time-outs each round, until the caller's take function
 * accepts a document or a stop is raised.
 */
#include "services/fetchurlsync.h"

#include "services/replybody.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QSslError>
#include <QTimer>
#include <QtConcurrent>

namespace {

void appendError(QString &errors, const QString &text)
{
    if (!errors.isEmpty())
        errors += QLatin1Char('\n');
    errors += text;
}

const QString cancelledText = QStringLiteral("cancelled");

// The one result shape for a stop, whether it comes before the request or during it; its cancelled
// flag tells callers to drop it.
DownloadResult cancelledFetch(const QUrl &url)
{
    qInfo().noquote() << "fetch cancelled:" << url.toString();
    DownloadResult result;
    result.error = cancelledText;
    result.networkError = QNetworkReply::OperationCanceledError;
    result.cancelled = true;
    return result;
}

} // namespace

void switchProxyOff(QNetworkAccessManager *manager)
{
    qInfo().nospace() << "GetNews proxy: " << manager->proxy();
    if (manager->proxy().type() != QNetworkProxy::NoProxy) {
        manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        qInfo().nospace() << "GetNews set no proxy: " << manager->proxy();
    }
}

DownloadResult fetchUrlSync(const QUrl &url, int timeoutMs, const StopRequest &stop)
{
    if (stop.isRequested())
        return cancelledFetch(url);
    DownloadResult result;
    try {
        // Deleted in reverse order, also when something below throws: the
        // reply (which aborts it when it still runs), the loop, the manager,
        // the timer.
        QScopedPointer<QTimer> timer(new QTimer);
        timer->setSingleShot(true);
        QScopedPointer<QNetworkAccessManager> manager(new QNetworkAccessManager);
        switchProxyOff(manager.data());

        // Direct: the lambda writes into the local result, which outlives the manager because the
        // scoped pointers delete the manager before the function returns.
        QObject::connect(
            manager.data(), &QNetworkAccessManager::sslErrors, manager.data(),
            [&result](QNetworkReply *, const QList<QSslError> &errors) {
                for (const QSslError &e : errors)
                    appendError(result.error, e.errorString());
            },
            Qt::DirectConnection);

        QScopedPointer<QEventLoop> loop(new QEventLoop);
        QObject::connect(
            manager.data(), &QNetworkAccessManager::finished, loop.data(), &QEventLoop::quit);
        QObject::connect(timer.data(), &QTimer::timeout, loop.data(), &QEventLoop::quit);

        QNetworkRequest request(url);
        ReplyBody::prepare(request);
        QScopedPointer<QNetworkReply> reply(manager->get(request));
        ReplyBody body(reply.data(), maxDocumentBytes, timeoutMs);
        // A stop is raised in another thread: it reaches the loop through this
        // thread's event queue. The watch goes before the loop it points at.
        QEventLoop *wait = loop.data();
        const StopRequest::Watch watch(stop, [wait] {
            QMetaObject::invokeMethod(
                wait, [wait] { wait->quit(); }, Qt::QueuedConnection);
        });
        timer->start(timeoutMs);
        loop->exec();
        // Checked before anything else, so a document that completed together with the stop is
        // still reported as cancelled.
        if (stop.isRequested()) {
            reply->abort();
            return cancelledFetch(url);
        }

        // The timer is single-shot, so it is still active only when the loop quit before the
        // time-out; the body can also report its own. Example: a silent server makes the timer
        // fire and quit the loop, and the result carries timeout error with no data.
        const bool inTime = timer->isActive() && !body.timedOut();
        if (inTime && reply->error() == QNetworkReply::NoError)
            body.readRest();
        result.networkError = reply->error();
        // Only one text is added, in this order: time-out, body refusal, network error; data is
        // copied only when none of them applies.
        if (!inTime)
            appendError(result.error, QStringLiteral("timeout error"));
        else if (body.refused())
            appendError(result.error, body.errorText());
        else if (reply->error() != QNetworkReply::NoError)
            appendError(result.error, reply->errorString());
        else
            result.data = body.data();
    } catch (const std::exception &e) {
        result.data.clear();
        appendError(
            result.error, QStringLiteral("fetch failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        result.data.clear();
        appendError(result.error, QStringLiteral("fetch failed"));
    }
    return result;
}

BasesFetch fetchFromBasesInRounds(const QStringList &urls, QStringList &errors,
    const std::function<bool(const QString &url, const QByteArray &data)> &take,
    const StopRequest &stop)
{
    const auto cancelled = [&errors] {
        errors << cancelledText;
        return BasesFetch::Cancelled;
    };
    // Rounds of 5000, 10000, 15000 and 20000 ms, each asking every base in list order, with the
    // pause below after every round, the last one too. Example: three bases that all fail give
    // twelve entries in errors and four pauses before Failed.
    for (int timeoutMs = 5000; timeoutMs <= 20000; timeoutMs += 5000) {
        for (const QString &url : urls) {
            // The calling thread blocks on result() while the fetch runs on a pool thread.
            const DownloadResult fetched
                = QtConcurrent::run(fetchUrlSync, QUrl(url), timeoutMs, stop).result();
            // A document that arrived as the stop came is not taken either:
            // the owner of the result is going away.
            if (fetched.cancelled || stop.isRequested())
                return cancelled();
            // Any error text, a nonzero network error or an empty body skips the base; its error
            // text is added even when it is empty.
            if (!fetched.error.isEmpty() || fetched.networkError != 0 || fetched.data.isEmpty()) {
                errors << fetched.error;
                continue;
            }
            // Reading a document must not take the whole task down: what
            // goes wrong there is an error of that base.
            try {
                // A document that take does not use lets the search go on with the next base of
                // the same round.
                if (take(url, fetched.data))
                    return BasesFetch::Used;
            } catch (...) {
                errors << QStringLiteral("document from %1 could not be read").arg(url);
            }
        }
        // A true result from sleepFor is taken as a stop raised during the pause.
        if (stop.sleepFor(3000))
            return cancelled();
    }
    return BasesFetch::Failed;
}
