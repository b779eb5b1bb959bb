/*
 * Gives the QML engine a network access manager that logs each request's URL and returns a reply
 * that has already failed with ContentAccessDenied. The reply is marked finished before it is
 * returned, but its error and finished signals wait for the event loop, so listeners that connect
 * once createRequest returns still receive them.
 */
#include "app/qmlnetworkaccessmanagerfactory.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// A reply that has already failed: no connection, no data.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(
        QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        // Opened so that the reply counts as readable; readData returns -1 and bytesAvailable 0,
        // so any read ends at once with nothing.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(ContentAccessDenied, QStringLiteral("The user interface loads nothing remote"));
        setFinished(true);
        // Listeners connect after the manager returns the reply.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }

    void abort() override { }
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

class RefusingNetworkAccessManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(
        Operation operation, const QNetworkRequest &request, QIODevice *) override
    {
        qWarning().noquote() << "QML network request refused:" << request.url().toString();
        // The reply is parented to the manager, so it is deleted with the manager at the latest.
        return new RefusedReply(operation, request, this);
    }
};

} // namespace

QNetworkAccessManager *QmlNetworkAccessManagerFactory::create(QObject *parent)
{
    return new RefusingNetworkAccessManager(parent);
}
