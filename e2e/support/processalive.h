#pragma once

#include <QFile>
#include <QString>

// Whether the process runs. One that has ended but is not yet reaped by its new parent counts
// as gone.
inline bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

// The state letter of the process ('R', 'S', 'T' once stopped, 'Z', ...); 0 when it is gone.
inline char processState(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const int state = text.lastIndexOf(')') + 2;
    return state > 1 && state < text.size() ? text.at(state) : 0;
}

// When the process started (clock ticks since boot, /proc/<pid>/stat's 22nd field), 0 when it
// does not run. With the id it names one process: under many process starts the kernel hands an
// ended process's id to a new one within seconds.
inline quint64 processStartTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name (which may hold spaces), from the 3rd (state) on.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

// Whether the process `pid` that started at `startTicks` still runs (not another one that has
// been given its id since).
inline bool processAlive(qint64 pid, quint64 startTicks)
{
    return processAlive(pid) && processStartTicks(pid) == startTicks;
}
