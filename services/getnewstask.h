#pragma once

#include "services/getnewsresult.h"
#include "services/stoprequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// Fetches "latest-news.json" from the API bases in up to four passes (5, 10, 15,
// 20 s, each followed by 3 s when it found no news); runs in a pool thread.
// A raised `stop` ends it at once, mid-fetch or mid-pause, with a cancelled
// result.
GetNewsResult getNewsTask(const QStringList &urls, const StopRequest &stop);

// Reads the news document (an array of objects). `valid` tells whether the
// document was such an array at all. A "url" is kept only when it is an
// http or https address: the view opens it in the browser.
QList<News::Ptr> parseNews(const QByteArray &document, bool *valid = nullptr);

// "day/month/year" at local midnight; an invalid date-time when it is no date.
QDateTime parseNewsDate(const QString &text);
