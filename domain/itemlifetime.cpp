#include "domain/itemlifetime.h"

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QThread>

namespace Domain {

void deleteItemInOwnThread(QObject *item)
{
    if (!item)
        return;
    QThread *owner = item->thread();
    if (owner == QThread::currentThread()) {
        delete item;
        return;
    }
    // A thread without an event loop (a pool worker, or a thread that has
    // finished) would never run deleteLater; nothing can be using the item
    // there any more, so it is destroyed right away.
    if (owner && QAbstractEventDispatcher::instance(owner))
        item->deleteLater();
    else
        delete item;
}

} // namespace Domain
