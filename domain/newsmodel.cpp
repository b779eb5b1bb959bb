/*
 * Scans every news item for the largest id that parses as a base-10 integer.
 */
#include "domain/newsmodel.h"

int NewsModel::maxNewsId() const
{
    int result = 0;
    for (const News::Ptr &news : items) {
        bool ok = false;
        const int id = news->id().toInt(&ok, 10);
        if (ok && id > result)
            result = id;
    }
    return result;
}
