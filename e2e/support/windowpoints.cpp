/*
 * Drives the client's X window through xdotool. windowSize reads the current width and height from
 * getwindowgeometry --shell. The click helpers scale a fractional Point by that size, then move
 * the pointer into the window and press button 1.
 */
#include "windowpoints.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace WindowPoints {

QSize windowSize(quint64 window)
{
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"),
        { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
            QString::number(window) });
    geometry.waitForFinished(10000);
    int width = 0;
    int height = 0;
    for (const QByteArray &line : geometry.readAllStandardOutput().split('\n')) {
        if (line.startsWith("WIDTH="))
            width = line.mid(6).toInt();
        else if (line.startsWith("HEIGHT="))
            height = line.mid(7).toInt();
    }
    return QSize(width, height);
}

namespace {

void clicks(quint64 window, Point point, int count, int gapMs)
{
    const QSize size = windowSize(window);
    // Example: footerConnect is 43/470 across and 684/720 down, so a 940 × 1440 window gets about
    // (86, 1368), truncated by int(). --repeat and --delay give count clicks, gapMs apart.
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
            QString::number(int(point.x * size.width())),
            QString::number(int(point.y * size.height())), QStringLiteral("click"),
            QStringLiteral("--repeat"), QString::number(count), QStringLiteral("--delay"),
            QString::number(gapMs), QStringLiteral("1") });
}

} // namespace

void click(quint64 window, Point point)
{
    clicks(window, point, 1, 0);
}

void doubleClick(quint64 window, Point point, int gapMs)
{
    // Two repeats of the click, with gapMs as xdotool's delay between them.
    clicks(window, point, 2, gapMs);
}

} // namespace WindowPoints
