#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class XServer;

// The real program's tray icon in a tray host of the X server (XServer::startTrayHost) and its
// menu, driven as a user drives them: a right click on the icon (xdotool) opens the menu, a
// click on an entry chooses it, Escape closes it. What the menu shows is read from its pixels:
// its entries and separators as drawn, each entry enabled (dark text) or disabled (grey text).
// The entries are named by the menu's fixed layout: "&Connections", a separator, "&Open" and,
// while shown, "&Disconnect", a separator, "&Disable killswitch", a separator, "&Exit".
class ClientTray
{
public:
    // An entry as shown: its name by the layout, its rows in the menu and whether it is drawn
    // enabled.
    struct Entry
    {
        QString name;
        int top = 0;
        int bottom = 0;
        bool enabled = false;
    };

    ClientTray(XServer *x, qint64 pid);

    // The icon the host has embedded (0 until then).
    quint32 icon() const;
    bool waitForIcon(int timeoutMs = 10000) const;
    // Right-clicks the icon and waits until its menu shows, drawn still; false when it does
    // not, or when its entries do not make the menu's layout (the reason then in lastError).
    bool open(int timeoutMs = 10000);
    // The entries of the open menu as shown now (read again from its pixels).
    QList<Entry> entries();
    // "name" for an entry shown enabled, "name (disabled)" for one shown disabled.
    QStringList shown();
    // Clicks the entry as shown (the menu closes): false, and nothing clicked, when the open
    // menu does not show it or shows it disabled.
    bool choose(const QString &name);
    // Closes the menu (Escape) and waits until it is gone.
    bool close(int timeoutMs = 5000);
    // The open menu's pixels, and its window (0: none shown).
    QImage grab() const;
    quint32 menu() const { return menuWindow; }
    QString lastError() const { return error; }

private:
    quint32 shownMenu() const;

    XServer *x;
    qint64 pid;
    quint32 menuWindow = 0;
    QString error;
};
