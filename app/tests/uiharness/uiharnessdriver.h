#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <atomic>

class Model;
class QQuickItem;
class QQuickWindow;

// What the UI harness shows and measures (command line of zavix-ui-harness).
struct UiHarnessOptions
{
    int skin = 1; // 1 standard, 2 its light colours, 3 the light skin
    int page = 0; // 0 Connect, 1 Preferences, 2 Advanced, 3 News, 4 Help, 5 Account (light skin)
    QString selector; // location, proxy, dns, protocol, port; lightlocation (light skin)
    int locations = 12;
    bool oneRegion = false;
    bool minimal = false; // a minimal Qt Quick window instead of the user interface
    bool bare = false; // the minimal window alone, without the view model
    bool quitWhenReady = false;
    bool scroll = false; // scroll the location selector from top to bottom, report frame times
    int settleMs = 1000;
};

// Drives the shown window for the UI harness: reports the first frame that shows the first
// page, opens the asked-for page and selector, reports readiness and resident memory, and
// measures the frames of a scroll through the location selector. Lines on stdout:
//   ZAVIX_FIRST_FRAME <CLOCK_MONOTONIC ns>
//   ZAVIX_READY
//   ZAVIX_RSS_KB <kB>
//   ZAVIX_SCROLL frames=<n> mean=<ms> p50=<ms> p95=<ms> max=<ms> over33=<n>
// GUI thread; the frame hooks run on the render thread and post to the GUI thread.
class UiHarnessDriver : public QObject
{
    Q_OBJECT

public:
    UiHarnessDriver(const UiHarnessOptions &options, Model *model, QObject *parent = nullptr);

    void attach(QQuickWindow *window);
    static qint64 monotonicNs();

private slots:
    void onFrame(qint64 ns, bool pageShown);

private:
    // Render thread, while the GUI thread waits: whether the frame being made shows the
    // current skin's first page.
    bool pageShownNow() const;
    void openPageAndSelector();
    void ready();
    void startScroll();
    void scrollStep(qint64 ns);
    QObject *skin() const;

    UiHarnessOptions m_options;
    QPointer<Model> m_model;
    QPointer<QQuickWindow> m_window;
    std::atomic<bool> m_syncedShown { false };
    bool m_firstFrameReported = false;
    bool m_scrolling = false;
    QPointer<QQuickItem> m_scrollList;
    QVector<qint64> m_frameTimes;
};
