/*
 * Fetches the news list from several bases and reads it into news items. getNewsTask hands each
 * answer to a callback that parses it with parseNews; the first answer with at least one item
 * clears the gathered errors, moves the items to the main thread and ends the fetch. A cancelled
 * fetch drops whatever was read and marks the result cancelled.
 */
#include "services/getnewstask.h"

#include "core/alog.h"
#include "core/json.h"
#include "domain/itemlifetime.h"
#include "services/fetchurlsync.h"
#include "services/movetomainthread.h"
#include "services/weblink.h"

#include <QDebug>
#include <QUrl>
#include <QVariantMap>

namespace {

int section(const QStringList &parts, int index)
{
    // A missing part reads as 0, which makes the date invalid: "5/3/2024" gives 5 March 2024,
    // while "5/3" gives year 0 and so no date.
    return index < parts.size() ? parts.at(index).toInt() : 0;
}

} // namespace

QDateTime parseNewsDate(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    const QDate date(section(parts, 2), section(parts, 1), section(parts, 0));
    if (!date.isValid())
        return QDateTime();
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

QList<News::Ptr> parseNews(const QByteArray &document, bool *valid)
{
    QList<News::Ptr> news;
    // The text stops at the first NUL byte within the data, if there is one.
    const QString text = QString::fromUtf8(
        document.constData(), int(qstrnlen(document.constData(), uint(document.size()))));
    qInfo().noquote() << "NE11" << oneLineForLog(text);
    bool ok = false;
    const QVariant doc = Json::parse(text, ok);
    if (valid)
        *valid = ok && doc.type() == QVariant::List;
    for (const QVariant &element : doc.toList()) {
        if (element.type() != QVariant::Map)
            continue;
        const QVariantMap map = element.toMap();
        // Each object becomes an item, even one without an id, title or date.
        News::Ptr item = Domain::makeItem<News>(map.value(QStringLiteral("id")).toString());
        item->setText(map.value(QStringLiteral("title")).toString());
        item->setDate(parseNewsDate(map.value(QStringLiteral("date")).toString()));
        const QString url = map.value(QStringLiteral("url")).toString();
        if (isWebLink(url))
            item->setUrl(url);
        else if (!url.isEmpty())
            qWarning().noquote() << "NE news link refused:" << oneLineForLog(url);
        news << item;
    }
    return news;
}

GetNewsResult getNewsTask(const QStringList &urls, const StopRequest &stop)
{
    GetNewsResult result;
    const BasesFetch outcome = fetchFromBasesInRounds(
        urls, result.errors,
        [&result](const QString &url, const QByteArray &data) {
            bool valid = false;
            result.news = parseNews(data, &valid);
            if (!result.news.isEmpty()) {
                result.errors.clear();
                moveResultsToMainThread(result.news);
                return true;
            }
            // An empty list is a valid answer (no news); anything that is no
            // list at all is a failure of that base.
            if (!valid)
                result.errors << QStringLiteral("invalid document from ") + url;
            return false;
        },
        stop);
    if (outcome == BasesFetch::Cancelled) {
        // News parsed before the stop are dropped, so a cancelled result never carries items.
        result.news.clear();
        result.cancelled = true;
    }
    return result;
}
