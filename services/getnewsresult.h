#pragma once

#include "domain/news.h"

#include <QList>
#include <QStringList>

// The news of one fetch. An empty `errors` means success.
struct GetNewsResult
{
    QList<News::Ptr> news;
    QStringList errors;
    // Ended by a stop request: no answer at all, to be dropped by whoever
    // receives it (errors then ends with "cancelled").
    bool cancelled = false;
};
