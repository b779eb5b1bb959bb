/*
 * Watches a Qt Quick window's frames, reports timings and memory on standard output, and can drive
 * a scroll benchmark. attach hooks the window's render signals: afterSynchronizing records whether
 * a page is shown, and frameSwapped stamps the time and queues onFrame on the driver's thread. The
 * first frame that shows a page (or any frame, for the minimal window) is reported. It then opens
 * the requested page and selector and, after settleMs, calls ready. ready reports readiness and
 * resident memory, then either quits or starts the scroll, whose per-frame steps end with frame
 * interval statistics and a quit.
 */
#include "uiharnessdriver.h"

#include "app/model.h"

#include <QCoreApplication>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <time.h>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Reads the "VmRSS:" line of /proc/self/status: for "VmRSS:   123456 kB", mid(6) and trimming
// leave "123456 kB", whose first field gives 123456. Returns -1 when the file cannot be opened or
// has no such line.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

UiHarnessDriver::UiHarnessDriver(const UiHarnessOptions &options, Model *model, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_model(model)
{ }

qint64 UiHarnessDriver::monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void UiHarnessDriver::attach(QQuickWindow *window)
{
    m_window = window;
    // The state is read while the GUI thread waits for the frame's synchronisation, so it is
    // the state the frame shows.
    connect(
        window, &QQuickWindow::afterSynchronizing, this,
        [this] { m_syncedShown = m_options.minimal || pageShownNow(); }, Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            // Stamped on the thread that emits frameSwapped, before the queued hop, so delays in
            // the driver's event queue do not shift the frame times.
            const qint64 ns = monotonicNs();
            // Copied now, because the next frame's synchronisation can overwrite the flag before
            // the queued call runs.
            const bool shown = m_syncedShown;
            QMetaObject::invokeMethod(
                this, [this, ns, shown] { onFrame(ns, shown); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

QObject *UiHarnessDriver::skin() const
{
    if (!m_window)
        return nullptr;
    return m_window->findChild<QObject *>(
        m_options.skin == 3 ? QStringLiteral("lightSkin") : QStringLiteral("standartSkin"));
}

bool UiHarnessDriver::pageShownNow() const
{
    const QObject *root = skin();
    if (!root)
        return false;
    const QObject *stack = root->findChild<QObject *>(QStringLiteral("pageStack"));
    const auto *page = stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    // Pages have a screen name; the stack's initial item has none.
    return page && page->property("screenName").isValid() && page->isVisible()
        && page->opacity() >= 0.99;
}

void UiHarnessDriver::onFrame(qint64 ns, bool pageShown)
{
    if (m_scrolling) {
        scrollStep(ns);
        return;
    }
    // Only the first frame that shows a page is reported; frames after it are ignored unless a
    // scroll is running.
    if (m_firstFrameReported || !pageShown)
        return;
    m_firstFrameReported = true;
    say(QStringLiteral("ZAVIX_FIRST_FRAME %1").arg(ns));
    if (!m_options.minimal)
        openPageAndSelector();
    // The page and selector opened just above get settleMs to appear before readiness is reported.
    QTimer::singleShot(m_options.settleMs, this, &UiHarnessDriver::ready);
}

void UiHarnessDriver::openPageAndSelector()
{
    QObject *root = skin();
    if (!root)
        return;
    const bool light = m_options.skin == 3;
    // Page 0 leaves the start page as it is.
    if (m_options.page != 0) {
        QMetaObject::invokeMethod(root, light ? "selectPage" : "localSelectPage",
            Q_ARG(QVariant, QVariant(m_options.page)));
    }
    // An empty or unknown selector name opens nothing.
    const QString &s = m_options.selector;
    if (s == QLatin1String("lightlocation"))
        QMetaObject::invokeMethod(root, "doSelectLocation");
    else if (s == QLatin1String("location"))
        emit m_model->goSelectLocation();
    else if (s == QLatin1String("proxy"))
        emit m_model->goSelectProxyLocation();
    else if (s == QLatin1String("dns"))
        emit m_model->goSelectDNSFiltering();
    else if (s == QLatin1String("protocol"))
        emit m_model->goSelectProtocol();
    else if (s == QLatin1String("port"))
        emit m_model->goSelectPort();
}

void UiHarnessDriver::ready()
{
    say(QStringLiteral("ZAVIX_READY"));
    say(QStringLiteral("ZAVIX_RSS_KB %1").arg(residentKb()));
    // Scrolling takes precedence over quit-when-ready; scrollStep quits when the scroll is done.
    if (m_options.scroll) {
        startScroll();
        return;
    }
    if (m_options.quitWhenReady)
        QCoreApplication::quit();
}

void UiHarnessDriver::startScroll()
{
    QObject *root = skin();
    QObject *selector
        = root ? root->findChild<QObject *>(QStringLiteral("locationSelector")) : nullptr;
    m_scrollList = selector ? selector->property("listView").value<QQuickItem *>() : nullptr;
    if (!m_scrollList) {
        say(QStringLiteral("ZAVIX_SCROLL error=no-location-selector"));
        QCoreApplication::exit(1);
        return;
    }
    m_scrolling = true;
    m_frameTimes.clear();
    // Starts from the top of the list; update() asks for a frame so the per-frame steps begin even
    // if nothing else redraws.
    m_scrollList->setProperty("contentY", m_scrollList->property("originY"));
    m_window->update();
}

// One step per frame, an eighth of the list's height: a quick flick, as fast as frames come.
void UiHarnessDriver::scrollStep(qint64 ns)
{
    m_frameTimes << ns;
    const qreal origin = m_scrollList->property("originY").toReal();
    // The largest contentY: with origin 0, contentHeight 2000 and height 400, end is 1600, reached
    // in 32 steps of 50.
    const qreal end
        = origin + m_scrollList->property("contentHeight").toReal() - m_scrollList->height();
    const qreal y = m_scrollList->property("contentY").toReal();
    if (y < end) {
        // Clamped, so the last step lands exactly on the end and the next frame finishes the run.
        m_scrollList->setProperty("contentY", std::min(end, y + m_scrollList->height() / 8));
        return;
    }
    m_scrolling = false;
    QVector<double> intervals;
    // Intervals in milliseconds between successive frame stamps, so n frames give n-1 intervals.
    for (int i = 1; i < m_frameTimes.size(); ++i)
        intervals << (m_frameTimes.at(i) - m_frameTimes.at(i - 1)) / 1e6;
    std::sort(intervals.begin(), intervals.end());
    double sum = 0;
    int over33 = 0;
    for (double v : qAsConst(intervals)) {
        sum += v;
        over33 += v > 33.4 ? 1 : 0;
    }
    const auto at = [&intervals](double q) {
        // Picks from the sorted intervals at index q*(size-1), truncated: with 21 intervals, p95
        // is index 19 and the maximum is index 20.
        return intervals.isEmpty() ? 0.0 : intervals.at(int(q * (intervals.size() - 1)));
    };
    say(QStringLiteral("ZAVIX_SCROLL frames=%1 mean=%2 p50=%3 p95=%4 max=%5 over33=%6")
            .arg(intervals.size())
            .arg(intervals.isEmpty() ? 0.0 : sum / intervals.size(), 0, 'f', 2)
            .arg(at(0.5), 0, 'f', 2)
            .arg(at(0.95), 0, 'f', 2)
            .arg(at(1.0), 0, 'f', 2)
            .arg(over33));
    QCoreApplication::quit();
}
