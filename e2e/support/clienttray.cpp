#include "clienttray.h"

#include "xserver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

int distance(QRgb a, QRgb b)
{
    return qMax(
        qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

void xdotool(const QStringList &arguments)
{
    QProcess::execute(QStringLiteral("xdotool"), arguments);
}

// The names of the entries in the order the menu has them, by group between separators; the
// second group's second entry shows only while there is something to disconnect.
const QStringList firstGroup { QStringLiteral("&Connections") };
const QStringList secondGroup { QStringLiteral("&Open"), QStringLiteral("&Disconnect") };
const QStringList thirdGroup { QStringLiteral("&Disable killswitch") };
const QStringList fourthGroup { QStringLiteral("&Exit") };

} // namespace

ClientTray::ClientTray(XServer *xserver, qint64 program)
    : x(xserver)
    , pid(program)
{ }

quint32 ClientTray::icon() const
{
    const QList<quint32> windows = x->embeddedWindows(pid);
    return windows.isEmpty() ? 0 : windows.first();
}

bool ClientTray::waitForIcon(int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        if (icon() != 0 && x->geometry(icon()).isValid())
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

quint32 ClientTray::shownMenu() const
{
    // The menu is a top-level window of the program of its own, a popup (the main window and
    // a message box are managed windows).
    for (quint32 window : x->windows(pid)) {
        if (x->isShown(window) && x->isPopup(window)) {
            const QRect place = x->geometry(window);
            if (place.width() > 20 && place.height() > 20)
                return window;
        }
    }
    return 0;
}

bool ClientTray::open(int timeoutMs)
{
    error.clear();
    menuWindow = 0;
    if (!waitForIcon(timeoutMs)) {
        error = QStringLiteral("no tray icon");
        return false;
    }
    const quint32 iconWindow = icon();
    const QRect place = x->geometry(iconWindow);
    xdotool({ QStringLiteral("mousemove"), QString::number(place.center().x()),
        QString::number(place.center().y()), QStringLiteral("click"), QStringLiteral("3") });
    const QDeadlineTimer deadline(timeoutMs);
    while (!(menuWindow = shownMenu()) && !deadline.hasExpired())
        QThread::msleep(20);
    if (!menuWindow) {
        QStringList windows;
        for (quint32 window : x->windows(pid)) {
            const QRect r = x->geometry(window);
            windows << QStringLiteral("%1 \"%2\" %3 %4x%5+%6+%7")
                           .arg(window)
                           .arg(x->title(window))
                           .arg(x->isShown(window) ? "shown" : "hidden")
                           .arg(r.width())
                           .arg(r.height())
                           .arg(r.x())
                           .arg(r.y());
        }
        error = QStringLiteral("no menu after a right click at %1,%2 (icon %3); windows: %4")
                    .arg(place.center().x())
                    .arg(place.center().y())
                    .arg(iconWindow)
                    .arg(windows.join(QStringLiteral("; ")));
        return false;
    }
    // The pointer off the menu (below the tray, left of it), so that no entry is drawn
    // highlighted; then the menu drawn still.
    const QRect menuPlace = x->geometry(menuWindow);
    xdotool({ QStringLiteral("mousemove"), QString::number(qMax(0, menuPlace.left() - 40)),
        QString::number(menuPlace.bottom() + 40) });
    // Drawn alike over 150 ms by the clock (a count of grabs alone says nothing when sleeps
    // are short), in three grabs at least, and showing the menu's layout.
    QImage last;
    int alike = 0;
    QElapsedTimer since;
    since.start();
    while (!deadline.hasExpired()) {
        const QImage image = grab();
        if (image.isNull() || image != last) {
            alike = 0;
            since.restart();
        } else {
            ++alike;
        }
        last = image;
        if (alike >= 2 && since.elapsed() >= 150) {
            error.clear();
            entries();
            if (error.isEmpty())
                return true;
        }
        QThread::msleep(30);
    }
    if (error.isEmpty())
        error = QStringLiteral("the menu is not drawn still");
    return false;
}

QImage ClientTray::grab() const
{
    if (!menuWindow)
        return QImage();
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    QImage image;
    if (!xcb_connection_has_error(connection)) {
        const QRect place = x->geometry(menuWindow);
        xcb_get_image_reply_t *reply = xcb_get_image_reply(connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, menuWindow, 0, 0,
                uint16_t(place.width()), uint16_t(place.height()), ~0u),
            nullptr);
        if (reply && xcb_get_image_data_length(reply) == place.width() * place.height() * 4) {
            image = QImage(xcb_get_image_data(reply), place.width(), place.height(),
                place.width() * 4, QImage::Format_RGB32)
                        .copy();
        }
        std::free(reply);
    }
    xcb_disconnect(connection);
    return image;
}

QList<ClientTray::Entry> ClientTray::entries()
{
    QList<Entry> found;
    const QImage image = grab();
    if (image.isNull()) {
        error = QStringLiteral("the menu cannot be read");
        return found;
    }
    // The menu's own colour: the most frequent one.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int px = 0; px < image.width(); ++px)
            ++counts[image.pixel(px, y) & RGB_MASK];
    }
    QRgb background = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    // Rows inside the frame: ink (text, a line) or none; a line crosses most of the width.
    const int margin = 4;
    struct Band
    {
        int top;
        int bottom;
        bool line;
        int darkest;
    };
    QList<Band> bands;
    for (int y = margin; y < image.height() - margin; ++y) {
        int ink = 0;
        int darkest = 255;
        for (int px = margin; px < image.width() - margin; ++px) {
            const QRgb c = image.pixel(px, y) & RGB_MASK;
            if (distance(c, background) > 40) {
                ++ink;
                darkest = qMin(darkest, qGray(c));
            }
        }
        if (ink == 0)
            continue;
        const bool line = ink > (image.width() - 2 * margin) * 6 / 10;
        // An entry's text and the underline of its mnemonic, a row or two below it, are one.
        const int gap = line ? 1 : 4;
        if (!bands.isEmpty() && bands.last().bottom >= y - gap && bands.last().line == line) {
            bands.last().bottom = y;
            bands.last().darkest = qMin(bands.last().darkest, darkest);
        } else {
            bands << Band { y, y, line, darkest };
        }
    }
    // Groups of entries between the separators, in order.
    QList<QList<Band>> groups { {} };
    for (const Band &band : qAsConst(bands)) {
        if (band.line)
            groups << QList<Band>();
        else
            groups.last() << band;
    }
    const QList<QStringList> layout { firstGroup, secondGroup, thirdGroup, fourthGroup };
    QStringList drawn;
    for (const QList<Band> &group : qAsConst(groups))
        drawn << QString::number(group.size());
    if (groups.size() != layout.size()) {
        error = QStringLiteral("not the menu's layout: groups of ") + drawn.join(QLatin1Char(' '));
        return found;
    }
    for (int g = 0; g < groups.size(); ++g) {
        // Every entry of a group, or all but the one that may hide ("&Disconnect").
        const int wanted = layout.at(g).size();
        const int shown = groups.at(g).size();
        if (shown != wanted && !(g == 1 && shown == wanted - 1)) {
            error = QStringLiteral("not the menu's layout: groups of ")
                + drawn.join(QLatin1Char(' '));
            found.clear();
            return found;
        }
        for (int i = 0; i < shown; ++i) {
            const Band &band = groups.at(g).at(i);
            // Text drawn enabled is dark; disabled, grey.
            found << Entry { layout.at(g).at(i), band.top, band.bottom, band.darkest < 100 };
        }
    }
    return found;
}

QStringList ClientTray::shown()
{
    QStringList names;
    for (const Entry &entry : entries())
        names << (entry.enabled ? entry.name : entry.name + QStringLiteral(" (disabled)"));
    return names;
}

bool ClientTray::choose(const QString &name)
{
    if (!menuWindow)
        return false;
    for (const Entry &entry : entries()) {
        if (entry.name != name)
            continue;
        if (!entry.enabled)
            return false;
        const QRect place = x->geometry(menuWindow);
        xdotool({ QStringLiteral("mousemove"), QString::number(place.left() + place.width() / 2),
            QString::number(place.top() + (entry.top + entry.bottom) / 2), QStringLiteral("click"),
            QStringLiteral("1") });
        // The menu closes on the click.
        const QDeadlineTimer deadline(5000);
        while (x->isShown(menuWindow) && !deadline.hasExpired())
            QThread::msleep(20);
        menuWindow = 0;
        return true;
    }
    return false;
}

bool ClientTray::close(int timeoutMs)
{
    if (!menuWindow)
        return true;
    xdotool({ QStringLiteral("key"), QStringLiteral("Escape") });
    const QDeadlineTimer deadline(timeoutMs);
    while (x->isShown(menuWindow) && !deadline.hasExpired())
        QThread::msleep(20);
    const bool gone = !x->isShown(menuWindow);
    if (gone)
        menuWindow = 0;
    return gone;
}
