/*
 * Records a connect's timeline by installing a Qt message handler for as long as a ConnectTimeline
 * lives. Warnings and errors go to standard error; debug and info lines that carry a step mark are
 * added to the current timeline under its mutex, with milliseconds since start() and the writer's
 * thread. steps() copies the list out, and format and timeOf work on any such copy.
 */
#include "connecttimeline.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

// The one timeline the static handler writes to, atomic because debug lines arrive from any
// thread.
std::atomic<ConnectTimeline *> g_current { nullptr };

// The parts of the client's debug lines that mark a step of a connect.
const char *const stepMarks[] = {
    "TRY CONNECT IN SEPARATE THREAD",
    "needState:",
    "command:",
    "m_process.start",
    "open vpn process pid",
    "start attaching",
    "management port not open yet",
    "onSocketConnected",
    "management peer is process",
    ">STATE:",
    "PASSWORD:Need",
    "password is correct",
    "username entered",
    "password entered",
    "Connected...",
    "onConnected()",
};

// ZAVIX_BENCH_TIMELINE_ALL set: every debug line (OpenVPN's own lines over the management
// interface among them).
bool marksStep(const QString &message)
{
    // Read once, at the first line checked; later changes to the variable have no effect.
    static const bool everyLine = qEnvironmentVariableIsSet("ZAVIX_BENCH_TIMELINE_ALL");
    if (everyLine)
        return true;
    for (const char *mark : stepMarks) {
        if (message.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

QString threadName()
{
    QThread *thread = QThread::currentThread();
    if (QCoreApplication::instance() && thread == QCoreApplication::instance()->thread())
        return QStringLiteral("GUI");
    // Other threads are named by their meta-object class name, so threads of one class share a
    // name.
    return QString::fromLatin1(thread->metaObject()->className());
}

} // namespace

ConnectTimeline::ConnectTimeline()
{
    clock.start();
    g_current = this;
    // g_current is set before the handler goes in, so a line that arrives at once finds a
    // timeline; the previous handler is kept only so the destructor can restore it.
    previous = qInstallMessageHandler(record);
}

ConnectTimeline::~ConnectTimeline()
{
    qInstallMessageHandler(previous);
    g_current = nullptr;
}

void ConnectTimeline::start()
{
    std::lock_guard<std::mutex> locker(lock);
    recorded.clear();
    clock.restart();
}

void ConnectTimeline::mark(const QString &text)
{
    add(text);
}

QVector<ConnectTimeline::Step> ConnectTimeline::steps() const
{
    std::lock_guard<std::mutex> locker(lock);
    return recorded;
}

QString ConnectTimeline::format(const QVector<Step> &steps)
{
    QString text;
    for (const Step &step : steps)
        text += QStringLiteral("  +%1 ms  %2  %3\n")
                    .arg(step.ms, 7, 'f', 1)
                    .arg(step.thread, -16)
                    .arg(step.text.left(110));
    return text;
}

double ConnectTimeline::timeOf(const QVector<Step> &steps, const QString &part)
{
    for (const Step &step : steps) {
        if (step.text.contains(part))
            return step.ms;
    }
    return -1;
}

void ConnectTimeline::record(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    ConnectTimeline *timeline = g_current.load();
    if (timeline && marksStep(message))
        timeline->add(message);
}

void ConnectTimeline::add(const QString &text)
{
    const QString thread = threadName();
    std::lock_guard<std::mutex> locker(lock);
    // simplified() folds line breaks and runs of spaces, so each step prints as one row.
    recorded.append({ clock.nsecsElapsed() / 1e6, thread, text.simplified() });
}
