#pragma once

#include <QCoreApplication>
#include <QList>
#include <QSharedPointer>
#include <QThread>

// Items built by a worker in a pool thread belong to the GUI thread once they
// are handed over; the worker moves them there before it returns.
template<typename T> void moveResultsToMainThread(const QList<QSharedPointer<T>> &items)
{
    QThread *mainThread = QCoreApplication::instance()->thread();
    for (const QSharedPointer<T> &item : items) {
        if (item && item->thread() != mainThread)
            item->moveToThread(mainThread);
    }
}
