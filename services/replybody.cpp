#include "services/replybody.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

namespace {

// What the reply may hold ahead of the reader.
constexpr qint64 readAheadBytes = 64 * 1024;
// One inflating step's output.
constexpr int inflateStepBytes = 64 * 1024;

} // namespace

// A gzip or zlib stream, inflated one output step at a time.
class ReplyBody::Inflater
{
public:
    Inflater()
    {
        // 15 + 32: a window of 32 KiB, with a gzip or a zlib header.
        m_ready = inflateInit2(&m_stream, 15 + 32) == Z_OK;
    }
    ~Inflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Feeds `input`, handing each step's output to `sink`, which returns
    // false to stop. False when the data is not a valid stream or the sink
    // stopped; data after the end of the stream is ignored.
    template<typename Sink> bool feed(const QByteArray &input, Sink sink)
    {
        if (!m_ready)
            return false;
        if (m_ended)
            return true;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        m_stream.avail_in = uInt(input.size());
        QByteArray step(inflateStepBytes, Qt::Uninitialized);
        // Until the input is used up and the last step did not fill its
        // buffer (zlib may still hold output then).
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(step.data());
            m_stream.avail_out = uInt(step.size());
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return false;
            const int produced = step.size() - int(m_stream.avail_out);
            if (produced > 0 && !sink(step.left(produced)))
                return false;
            if (status == Z_STREAM_END) {
                m_ended = true;
                return true;
            }
            if (status == Z_BUF_ERROR && produced == 0)
                return true; // needs more input
        } while (m_stream.avail_in > 0 || m_stream.avail_out == 0);
        return true;
    }

private:
    z_stream m_stream {};
    bool m_ready = false;
    bool m_ended = false;
};

void ReplyBody::prepare(QNetworkRequest &request)
{
    // Asked for here rather than by Qt, so Qt leaves the body as it comes.
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
}

ReplyBody::ReplyBody(QNetworkReply *reply, qint64 maxBytes, int timeoutMs)
    : m_reply(reply)
    , m_maxBytes(maxBytes)
    , m_deadline(
          timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs))
{
    m_reply->setReadBufferSize(readAheadBytes);
    m_readyRead = QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, [this] { take(); });
}

ReplyBody::~ReplyBody()
{
    QObject::disconnect(m_readyRead);
}

void ReplyBody::readRest()
{
    take();
}

void ReplyBody::take()
{
    if (refused() || m_timedOut || !m_reply->isOpen())
        return;
    if (!m_encodingKnown) {
        m_encodingKnown = true;
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
            m_inflater = std::make_unique<Inflater>();
    }
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(readAheadBytes);
        if (!m_inflater) {
            if (!append(chunk))
                return;
            continue;
        }
        const bool inflated
            = m_inflater->feed(chunk, [this](const QByteArray &bytes) { return append(bytes); });
        if (refused())
            return;
        if (!inflated) {
            refuse(QStringLiteral("reply body not readable in its encoding"));
            return;
        }
    }
    // Checked here as well as by the caller's timer: a body that keeps coming
    // keeps this thread busy, and the transfer as a whole has one limit.
    if (m_deadline.hasExpired() && !m_reply->isFinished()) {
        m_timedOut = true;
        m_data.clear();
        m_reply->abort();
    }
}

bool ReplyBody::append(const QByteArray &bytes)
{
    if (bytes.size() > m_maxBytes - m_data.size()) {
        refuse(QStringLiteral("reply larger than %1 bytes").arg(m_maxBytes));
        return false;
    }
    m_data += bytes;
    return true;
}

void ReplyBody::refuse(const QString &reason)
{
    m_refusal = reason;
    m_data.clear();
    m_reply->abort();
}
