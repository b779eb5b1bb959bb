#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QVector>

#include <mutex>

// The timeline of one connect, read from the client's own debug lines as they are written:
// each line that marks a step (the request handed to the worker, OpenVPN started, the
// management connection, OpenVPN's states, the protections after CONNECTED, the commands they
// run) with the time since start() and the thread that wrote it. Lines that mark nothing are
// dropped, as the benchmarks' quiet log does; warnings and errors still reach the console.
class ConnectTimeline
{
public:
    struct Step
    {
        double ms = 0;
        QString thread;
        QString text;
    };

    ConnectTimeline();
    ~ConnectTimeline();
    ConnectTimeline(const ConnectTimeline &) = delete;
    ConnectTimeline &operator=(const ConnectTimeline &) = delete;

    // Time 0 of the next connect; the steps recorded so far are dropped.
    void start();
    // A step the benchmark itself sees (the state shown in the GUI thread, say).
    void mark(const QString &text);
    QVector<Step> steps() const;
    // One line per step, "+<ms> ms  <thread>  <text>".
    static QString format(const QVector<Step> &steps);
    // The time of the first step whose text contains `part`; -1 when there is none.
    static double timeOf(const QVector<Step> &steps, const QString &part);

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void add(const QString &text);

    mutable std::mutex lock;
    QElapsedTimer clock;
    QVector<Step> recorded;
    QtMessageHandler previous = nullptr;
};
