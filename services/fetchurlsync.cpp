#include "services/fetchurlsync.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

namespace {

void appendError(QString &errors, const QString &text)
{
    if (!errors.isEmpty())
        errors += QLatin1Char('\n');
    errors += text;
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

DownloadResult fetchUrlSync(const QUrl &url, int timeoutMs)
{
    DownloadResult result;
    QTimer *timer = new QTimer;
    timer->setSingleShot(true);
    QNetworkAccessManager *manager = new QNetworkAccessManager;
    switchProxyOff(manager);

    QObject::connect(
        manager, &QNetworkAccessManager::sslErrors, manager,
        [&result](QNetworkReply *, const QList<QSslError> &errors) {
            for (const QSslError &e : errors)
                appendError(result.error, e.errorString());
        },
        Qt::DirectConnection);

    QEventLoop *loop = new QEventLoop;
    QObject::connect(manager, &QNetworkAccessManager::finished, loop, &QEventLoop::quit);
    QObject::connect(timer, &QTimer::timeout, loop, &QEventLoop::quit);

    QNetworkReply *reply = manager->get(QNetworkRequest(url));
    timer->start(timeoutMs);
    loop->exec();

    result.networkError = reply->error();
    if (!timer->isActive())
        appendError(result.error, QStringLiteral("timeout error"));
    else if (reply->error() != QNetworkReply::NoError)
        appendError(result.error, reply->errorString());
    else
        result.data = reply->readAll();

    // Deleting a reply that is still running aborts it.
    delete reply;
    delete loop;
    delete manager;
    delete timer;
    return result;
}

bool fetchFromBasesInRounds(const QStringList &urls, QStringList &errors,
    const std::function<bool(const QString &url, const QByteArray &data)> &take)
{
    for (int timeoutMs = 5000; timeoutMs <= 20000; timeoutMs += 5000) {
        for (const QString &url : urls) {
            const DownloadResult fetched
                = QtConcurrent::run(fetchUrlSync, QUrl(url), timeoutMs).result();
            if (!fetched.error.isEmpty() || fetched.networkError != 0 || fetched.data.isEmpty()) {
                errors << fetched.error;
                continue;
            }
            if (take(url, fetched.data))
                return true;
        }
        QThread::sleep(3);
    }
    return false;
}
