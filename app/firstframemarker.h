#pragma once

#include <QObject>

#include <atomic>
#include <functional>

class QQuickWindow;

// For start-up benchmarks and tests: with ZAVIX_FIRST_FRAME_MARKER set in the environment, one
// line "ZAVIX_FIRST_FRAME <CLOCK_MONOTONIC ns> <frames before>" goes to the standard output when
// the first frame that shows what counts has been swapped to the screen, with the number of
// frames swapped before it (which showed something else). Without the variable it does nothing,
// so a user's start is the same either way. The zavix program and the benchmark's yardstick (a
// minimal Qt Quick window program) mark their frames with this one class.
class FirstFrameMarker : public QObject
{
    Q_OBJECT

public:
    // Decides, on the render thread while the GUI thread waits for the frame's
    // synchronisation, whether the frame being made shows what counts.
    using Shows = std::function<bool(QQuickWindow *)>;

    static bool enabled();
    // Watches `window` when enabled; `shows` null counts every frame. The marker lives with
    // the window.
    static void watch(QQuickWindow *window, Shows shows = Shows());

private:
    FirstFrameMarker(QQuickWindow *window, Shows shows);

    void onSynchronized();
    void onSwapped();

    QQuickWindow *m_window;
    Shows m_shows;
    std::atomic<bool> m_syncedShows { false };
    std::atomic<bool> m_marked { false };
    int m_framesBefore = 0; // render thread
};
