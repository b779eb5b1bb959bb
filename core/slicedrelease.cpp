/*
 * Queued batches are drained front to back, one entry at a time. Each timer event stops once
 * sliceMs has passed, and the destructor releases everything left in one go.
 */
#include "core/slicedrelease.h"

#include <QElapsedTimer>
#include <QTimerEvent>

SlicedRelease::SlicedRelease(QObject *parent)
    : QObject(parent)
{ }

SlicedRelease::~SlicedRelease()
{
    m_timer.stop();
    while (!m_batches.empty()) {
        if (!m_batches.front()->releaseOne())
            m_batches.pop_front();
    }
}

void SlicedRelease::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    QElapsedTimer slice;
    slice.start();
    while (!m_batches.empty() && slice.elapsed() < sliceMs) {
        if (!m_batches.front()->releaseOne())
            m_batches.pop_front();
    }
    // The timer stops once the queue is drained, and add() starts it again for the next batch.
    if (m_batches.empty())
        m_timer.stop();
}
