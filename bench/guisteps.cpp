/*
 * Keeps the recording state in file-level variables shared by GuiSteps and BenchApplication.
 * start() clears the list and starts the clock, notify() times each outermost main-thread delivery
 * through add(), and stop() swaps the list out and ends the recording. None of it is locked.
 */
#include "guisteps.h"

#include <QThread>

#include <algorithm>

namespace {

bool s_recording = false;
QElapsedTimer s_clock;
QVector<GuiSteps::Step> s_steps;
// Deliveries of the main thread under way; only the outermost one is a step.
int s_depth = 0;

} // namespace

void GuiSteps::start()
{
    s_steps.clear();
    s_steps.reserve(4096);
    s_clock.start();
    s_recording = true;
}

QVector<GuiSteps::Step> GuiSteps::stop()
{
    s_recording = false;
    QVector<Step> steps;
    steps.swap(s_steps);
    return steps;
}

bool GuiSteps::recording()
{
    return s_recording;
}

double GuiSteps::now()
{
    return s_clock.nsecsElapsed() / 1e6;
}

void GuiSteps::add(double startMs, double ms)
{
    if (s_recording)
        s_steps.append({ startMs, ms });
}

double GuiSteps::sumMs(const QVector<Step> &steps)
{
    double sum = 0;
    for (const Step &step : steps)
        sum += step.ms;
    return sum;
}

double GuiSteps::maxMs(const QVector<Step> &steps)
{
    double most = 0;
    for (const Step &step : steps)
        most = std::max(most, step.ms);
    return most;
}

bool BenchApplication::notify(QObject *receiver, QEvent *event)
{
    if (QThread::currentThread() != thread())
        return QApplication::notify(receiver, event);
    // The depth counts deliveries whether or not a recording runs. If start() is called inside a
    // delivery, nothing is recorded until that delivery has returned to the loop.
    const bool outermost = s_recording && s_depth == 0;
    const double begin = outermost ? GuiSteps::now() : 0;
    ++s_depth;
    const bool result = QApplication::notify(receiver, event);
    --s_depth;
    if (outermost)
        GuiSteps::add(begin, GuiSteps::now() - begin);
    return result;
}
