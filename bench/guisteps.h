#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QVector>

// The GUI thread's steps while a case records them: each event the main thread's loop
// delivers (a queued signal, a watcher's result, a timer, a socket's activity, a deferred
// delete), from its delivery to its return to the loop, events it delivers inside included.
// What one step takes is how long input waits at most behind it; their sum is the GUI
// thread's share of the work.
class GuiSteps
{
public:
    struct Step
    {
        double startMs = 0; // since start()
        double ms = 0;
    };

    // Begins a recording, the clock at 0.
    static void start();
    // Ends it; the steps in the order they began.
    static QVector<Step> stop();
    static bool recording();
    // Milliseconds since start().
    static double now();
    // A call the case makes itself in the GUI thread, outside the event loop, counted as one
    // step.
    template<typename Call> static void call(Call call)
    {
        const double begin = now();
        call();
        add(begin, now() - begin);
    }
    static void add(double startMs, double ms);

    static double sumMs(const QVector<Step> &steps);
    static double maxMs(const QVector<Step> &steps);
};

// The benchmark's application object: times the outermost event deliveries of the main
// thread for GuiSteps.
class BenchApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override;
};
