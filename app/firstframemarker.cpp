#include "app/firstframemarker.h"

#include <QQuickWindow>

#include <cstdio>
#include <time.h>

bool FirstFrameMarker::enabled()
{
    return !qEnvironmentVariableIsEmpty("ZAVIX_FIRST_FRAME_MARKER");
}

void FirstFrameMarker::watch(QQuickWindow *window, Shows shows)
{
    if (window && enabled())
        new FirstFrameMarker(window, std::move(shows));
}

FirstFrameMarker::FirstFrameMarker(QQuickWindow *window, Shows shows)
    : QObject(window)
    , m_window(window)
    , m_shows(std::move(shows))
{
    // Both on the thread that renders: the state is read while the GUI thread waits for the
    // synchronisation, so it is the state the frame shows.
    connect(window, &QQuickWindow::afterSynchronizing, this, &FirstFrameMarker::onSynchronized,
        Qt::DirectConnection);
    connect(window, &QQuickWindow::frameSwapped, this, &FirstFrameMarker::onSwapped,
        Qt::DirectConnection);
}

void FirstFrameMarker::onSynchronized()
{
    if (!m_marked)
        m_syncedShows = !m_shows || m_shows(m_window);
}

void FirstFrameMarker::onSwapped()
{
    if (m_marked)
        return;
    if (!m_syncedShows) {
        ++m_framesBefore;
        return;
    }
    m_marked = true;
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("ZAVIX_FIRST_FRAME %lld %d\n",
        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, m_framesBefore);
    std::fflush(stdout);
}
