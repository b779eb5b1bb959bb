#pragma once

#include "domain/news.h"

#include <QList>
#include <QStringList>

// The news of one fetch. An empty `errors` means success.
struct GetNewsResult
{
    QList<News::Ptr> news;
    QStringList errors;
};
