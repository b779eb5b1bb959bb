#pragma once

#include <QSharedPointer>
#include <utility>

class QObject;

namespace Domain {

// Items are built in worker threads, handed to the GUI thread and shared
// through QSharedPointer; the last holder may then be a ping or worker thread.
// A QObject must be destroyed in the thread it belongs to, so the deleter
// destroys the item directly only there and otherwise hands it to that
// thread's event loop (deleteLater).
void deleteItemInOwnThread(QObject *item);

// Creates an item without a parent, owned from then on by the shared pointer
// with the thread-aware deleter above. Every <Class>::Ptr of the domain model
// should be made this way.
template<typename T, typename... Args> QSharedPointer<T> makeItem(Args &&...args)
{
    return QSharedPointer<T>(new T(std::forward<Args>(args)...), &deleteItemInOwnThread);
}

} // namespace Domain
