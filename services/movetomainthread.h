#pragma once

#include <QCoreApplication>
#include <QList>
#include <QSharedPointer>
#include <QThread>

// Items built by a worker in a pool thread belong to the GUI thread once they
// are handed over; the worker moves them there before it returns.
template<typename T> void moveResultsToMainThread(const QList<QSharedPointer<T>> &items)
{
    // Without the application object (a task that outlived the program's end)
    // there is no main thread to hand them to, and no one to take them.
    if (!QCoreApplication::instance())
        return;
    QThread *mainThread = QCoreApplication::instance()->thread();
    for (const QSharedPointer<T> &item : items) {
        if (item && item->thread() != mainThread)
            item->moveToThread(mainThread);
    }
}
