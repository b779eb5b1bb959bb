#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>

class ReplyBody;

// One asynchronous download (the V2Ray package), shown to QML through its
// properties and ended by finished(error): an empty error means success.
// Lives in, and is used from, the thread that created it (the GUI thread).
//
// A download is bounded: it is cancelled when no byte arrives for stallTimeout
// ms or when it has not ended after totalTimeout ms, so a server that never
// finishes cannot hold the one download slot of the view model for ever, and
// when its body (counted after inflation) outgrows maxBytes.
class Downloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(qint64 bytesReceived READ bytesReceived NOTIFY bytesReceivedChanged)
    Q_PROPERTY(qint64 bytesTotal READ bytesTotal NOTIFY bytesTotalChanged)
    Q_PROPERTY(double receivedPercentage READ receivedPercentage WRITE setReceivedPercentage NOTIFY
            receivedPercentageChanged)

public:
    // 1 is never set: a running download stays Idle until it fails or finishes.
    enum State { State_Idle = 0, State_Downloading = 1, State_Failed = 2, State_Finished = 3 };
    Q_ENUM(State)

    static constexpr int defaultStallTimeoutMs = 30000;
    static constexpr int defaultTotalTimeoutMs = 600000;
    // Far above the size of the package it serves (some megabytes).
    static constexpr qint64 defaultMaxBytes = 256 * 1024 * 1024;

    explicit Downloader(QObject *parent = nullptr);
    ~Downloader() override;

    // A new Downloader without parent, already running; the caller owns it.
    static Downloader *create(const QUrl &url);

    void get(const QUrl &url);

    State state() const { return m_state; }
    qint64 bytesReceived() const { return m_bytesReceived; }
    qint64 bytesTotal() const { return m_bytesTotal; }
    double receivedPercentage() const { return m_receivedPercentage; }
    QByteArray data() const { return m_data; }
    QString errorString() const { return m_errorString; }

    // Received divided by total in percent, cut to two decimals; 0 for a total of
    // 0, negative for a total of -1 (no size announced).
    static double percentage(qint64 received, qint64 total);

    // Apply to a running download too (its timers restart).
    void setStallTimeout(int ms);
    void setTotalTimeout(int ms);
    // Applies to downloads started afterwards.
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }

signals:
    void finished(QString error = QString());
    void stateChanged(Downloader::State state);
    void bytesReceivedChanged(qint64 bytesReceived);
    void bytesTotalChanged(qint64 bytesTotal);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void receivedPercentageChanged(double receivedPercentage);

public slots:
    void cancelDownload();
    void setReceivedPercentage(double receivedPercentage);
    void errAppend(QString err);
    void onDownloadError(QNetworkReply::NetworkError error);

private:
    void setState(State state);
    void setBytesReceived(qint64 bytes);
    void setBytesTotal(qint64 bytes);
    void onFinished();
    void onProgress(qint64 received, qint64 total);
    void onReplySslErrors(const QList<QSslError> &errors);
    void onTimeout(const char *what);
    void release();

    State m_state = State_Idle;
    QByteArray m_data;
    QString m_errorString;
    QSharedPointer<QNetworkReply> m_reply;
    std::unique_ptr<ReplyBody> m_body;
    qint64 m_maxBytes = defaultMaxBytes;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;
    double m_receivedPercentage = 0;
    QTimer m_stallTimer;
    QTimer m_totalTimer;
};
