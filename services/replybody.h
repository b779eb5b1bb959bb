#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QString>

#include <memory>

class QNetworkReply;
class QNetworkRequest;

// The body of one reply, read as it arrives and bounded in size and time.
//
// Left to itself, Qt asks servers for a compressed body and inflates each
// chunk that arrives in one go, without limit: a quarter of a megabyte on the
// wire can become gigabytes in memory before the reader sees a byte. So the
// request asks for compression itself (prepare), which makes Qt hand over the
// body as sent, and the body is inflated here in small steps. It is counted
// after inflation, and the reply is aborted as soon as the body outgrows
// maxBytes, cannot be inflated, or the transfer outlives its deadline.
//
// Lives in the reply's thread. It may outlive the reply, but readRest() is
// called only while the reply exists.
class ReplyBody
{
public:
    // Call on every request whose reply a ReplyBody reads.
    static void prepare(QNetworkRequest &request);

    // timeoutMs < 0: no deadline of its own.
    ReplyBody(QNetworkReply *reply, qint64 maxBytes, int timeoutMs = -1);
    ~ReplyBody();
    ReplyBody(const ReplyBody &) = delete;
    ReplyBody &operator=(const ReplyBody &) = delete;

    // Reads what the reply still holds; call once it has finished.
    void readRest();

    const QByteArray &data() const { return m_data; }
    // The body was cut off: too large, or not readable in its encoding.
    bool refused() const { return !m_refusal.isEmpty(); }
    QString errorText() const { return m_refusal; }
    bool timedOut() const { return m_timedOut; }

private:
    class Inflater;

    void take();
    bool append(const QByteArray &bytes);
    void refuse(const QString &reason);

    QNetworkReply *m_reply;
    qint64 m_maxBytes;
    QDeadlineTimer m_deadline;
    QByteArray m_data;
    QString m_refusal;
    bool m_timedOut = false;
    bool m_encodingKnown = false;
    std::unique_ptr<Inflater> m_inflater;
    QMetaObject::Connection m_readyRead;
};
