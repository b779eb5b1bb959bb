/*
 * Runs one HTTP GET per get() call and turns its reply's signals into property changes and a
 * single finished(error). Progress rearms a stall timer, either timer firing aborts the reply, and
 * network and SSL problems are gathered into m_errorString. Both endings, onFinished and
 * onReplySslErrors, go through release(), which stops the timers and drops the reply, so handlers
 * that check m_reply ignore whatever arrives later.
 */
#include "services/downloader.h"

#include "services/fetchurlsync.h"
#include "services/replybody.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslError>

#include <cmath>

Downloader::Downloader(QObject *parent)
    : QObject(parent)
{
    // The stall timer is restarted by every progress signal, so it fires only after a full
    // interval of silence; the total timer is started once per get() and bounds the whole
    // transfer.
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(defaultStallTimeoutMs);
    m_totalTimer.setSingleShot(true);
    m_totalTimer.setInterval(defaultTotalTimeoutMs);
    connect(&m_stallTimer, &QTimer::timeout, this, [this] { onTimeout("no data received"); });
    connect(&m_totalTimer, &QTimer::timeout, this, [this] { onTimeout("download too long"); });
}

Downloader::~Downloader()
{
    if (m_reply) {
        // Our own handlers must not run on a half-destroyed object.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

Downloader *Downloader::create(const QUrl &url)
{
    Downloader *downloader = new Downloader;
    downloader->get(url);
    return downloader;
}

void Downloader::get(const QUrl &url)
{
    QNetworkAccessManager *manager = new QNetworkAccessManager;
    switchProxyOff(manager);
    connect(manager, &QNetworkAccessManager::sslErrors, this,
        [this](QNetworkReply *, const QList<QSslError> &errors) {
            for (const QSslError &e : errors)
                errAppend(e.errorString());
        });

    QNetworkRequest request(url);
    ReplyBody::prepare(request);
    QNetworkReply *reply = manager->get(request);
    // Without a reply nothing is started: no timer runs, the state stays Idle and finished is
    // never emitted.
    if (!reply) {
        qDebug() << "reply = null";
        delete manager;
        return;
    }
    // The reply is deleted later, never inside one of its own signals.
    m_reply = QSharedPointer<QNetworkReply>(reply, &QObject::deleteLater);
    reply->setParent(this);
    // The reply was first taken from the manager that parents it by default, so it can now parent
    // the manager without a cycle; deleting the reply deletes this per-download manager too.
    manager->setParent(reply);
    m_body = std::make_unique<ReplyBody>(reply, m_maxBytes);

    connect(reply, &QNetworkReply::finished, this, &Downloader::onFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &Downloader::onDownloadError);
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::onProgress);
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::onReplySslErrors);
    connect(reply, &QNetworkReply::redirected, this, [](const QUrl &to) {
        qDebug() << "Downloader::get"
                 << "QNetworkReply::redirected" << to;
    });
    connect(reply, &QNetworkReply::preSharedKeyAuthenticationRequired, this, [] {
        qDebug() << "Downloader::get"
                 << "QNetworkReply::preSharedKeyAuthenticationRequired";
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [] {
        qDebug() << "Downloader::get"
                 << "QNetworkReply::metaDataChanged";
    });
    m_stallTimer.start();
    m_totalTimer.start();
}

void Downloader::setStallTimeout(int ms)
{
    m_stallTimer.setInterval(ms);
    // Restarted only while a reply is held; after release() the new interval waits for the next
    // get().
    if (m_reply)
        m_stallTimer.start();
}

void Downloader::setTotalTimeout(int ms)
{
    m_totalTimer.setInterval(ms);
    if (m_reply)
        m_totalTimer.start();
}

void Downloader::cancelDownload()
{
    qDebug() << Q_FUNC_INFO << m_reply.data();
    if (m_reply)
        m_reply->abort();
}

void Downloader::setReceivedPercentage(double receivedPercentage)
{
    if (qFuzzyCompare(m_receivedPercentage, receivedPercentage))
        return;
    m_receivedPercentage = receivedPercentage;
    emit receivedPercentageChanged(m_receivedPercentage);
}

void Downloader::errAppend(QString err)
{
    if (!m_errorString.isEmpty())
        m_errorString += QLatin1Char('\n');
    m_errorString += err;
}

void Downloader::onDownloadError(QNetworkReply::NetworkError error)
{
    qDebug() << Q_FUNC_INFO << (m_reply ? m_reply->errorString() : QString())
             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    if (m_reply)
        errAppend(m_reply->errorString());
    setState(State_Failed);
}

void Downloader::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

void Downloader::setBytesReceived(qint64 bytes)
{
    if (m_bytesReceived == bytes)
        return;
    m_bytesReceived = bytes;
    emit bytesReceivedChanged(m_bytesReceived);
}

void Downloader::setBytesTotal(qint64 bytes)
{
    if (m_bytesTotal == bytes)
        return;
    m_bytesTotal = bytes;
    emit bytesTotalChanged(m_bytesTotal);
}

void Downloader::onProgress(qint64 received, qint64 total)
{
    // Rearmed only while the reply is held, so a late signal after release() cannot start it
    // again.
    if (m_reply)
        m_stallTimer.start();
    setBytesTotal(total);
    setBytesReceived(received);
    setReceivedPercentage(percentage(received, total));
    emit downloadProgress(received, total);
}

double Downloader::percentage(qint64 received, qint64 total)
{
    // A total of 0 (nothing announced yet) would divide by zero.
    if (total == 0)
        return 0.0;
    // Example: 1234 of 3000 bytes gives 4113.3 before trunc, 4113 after, then 41.13; trunc never
    // rounds up, so 2999 of 3000 shows 99.96 and only a complete body shows 100.
    return std::trunc(double(received) / double(total) * 10000.0) / 100.0;
}

void Downloader::onReplySslErrors(const QList<QSslError> &errors)
{
    qDebug() << Q_FUNC_INFO << errors;
    for (const QSslError &e : errors)
        errAppend(e.errorString());
    setState(State_Failed);
    // Ends the download here with the SSL texts: release() cuts the reply off, so finished(error)
    // comes from this handler rather than from onFinished.
    release();
    emit finished(m_errorString);
}

void Downloader::onTimeout(const char *what)
{
    if (!m_reply)
        return;
    qWarning() << "Downloader: cancelled," << what;
    // The reason is appended before the abort, so it comes ahead of any text the abort brings
    // through onDownloadError.
    errAppend(QString::fromLatin1(what));
    m_reply->abort();
}

void Downloader::onFinished()
{
    // After the SSL handler has ended the download the reply may still report
    // finished; by then it is no longer ours and the download stays as it is.
    if (!m_reply || sender() != m_reply.data())
        return;
    qDebug() << "QNetworkReply::finished";
    // An aborted reply is closed and has no body to read.
    if (m_reply->isOpen())
        m_body->readRest();
    // A body that refused the transfer adds its reason; m_data is still taken from it below, and
    // finished(error) then carries that reason.
    if (m_body->refused())
        errAppend(m_body->errorText());
    m_data = m_body->data();
    qDebug() << "downloaded" << m_data.size() << "byte";
    setState(State_Finished);
    release();
    emit finished(m_errorString);
}

void Downloader::release()
{
    // Resetting the only held pointer deletes the reply through deleteLater, outside its own
    // signals, and the manager with it as its child.
    m_stallTimer.stop();
    m_totalTimer.stop();
    if (m_reply)
        m_reply->disconnect(this);
    m_reply.reset();
}
