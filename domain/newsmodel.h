#pragma once

#include "domain/news.h"
#include "domain/standartsimplemodel.h"

// The news feed, keyed by id.
class NewsModel : public StandartSimpleModel<News, QSharedPointer<News>, QString>
{
    Q_OBJECT

public:
    using StandartSimpleModel::StandartSimpleModel;

    QString keyOf(const News::Ptr &item) const override { return item->id(); }
    QString ptrRoleName() const override { return QStringLiteral("news"); }
    QString rawRoleName() const override { return QStringLiteral("newsRaw"); }

    // The largest id that reads as a decimal integer; 0 when there is none, so
    // zero and negative ids never count.
    int maxNewsId() const;
};
