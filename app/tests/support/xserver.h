#pragma once

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>

struct xcb_connection_t;

// A virtual X server (Xvfb) for the tests that run the real program with its window, and
// the little a window manager would otherwise do for them: find a program's windows, tell
// whether they are shown, and ask one to close (WM_DELETE_WINDOW, as a title bar's close
// button does; a message box closed this way answers with its escape button).
//
// The server itself is started by scripts/xserver.sh, as every private X server of the tests,
// benchmarks and scripts is: a free display whose lock file is kept.
class XServer
{
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Starts Xvfb on a free display and connects to it; sets DISPLAY for this process and the
    // programs it starts. False, with the reason, when it does not come up.
    bool start(QString *error);
    void stop();
    // ":N" once started.
    QString display() const { return name; }

    // The top-level windows of the process `pid` (every one when 0) whose title is `title`
    // (any when empty), shown or not, in stacking order.
    QList<quint32> windows(qint64 pid = 0, const QString &title = QString()) const;
    bool isShown(quint32 window) const;
    QString title(quint32 window) const;
    // Asks the window to close, as its close button does.
    void close(quint32 window) const;

    // Waits until the process `pid` shows a window titled `title`; 0 after `timeoutMs`.
    quint32 waitForShownWindow(qint64 pid, const QString &title, int timeoutMs) const;

    // Starts a system tray host of the X11 embedding protocol (trayer, at the top right of
    // the screen) and waits until it has taken the tray's selection; false, with the reason,
    // when it is not installed or does not come up. It ends with the server.
    bool startTrayHost(QString *error);
    // The shown windows of the process `pid` that another program's window holds (a tray
    // icon the host embedded), at any depth below the top-level windows.
    QList<quint32> embeddedWindows(qint64 pid) const;
    // A window's place on the screen and its size.
    QRect geometry(quint32 window) const;
    // A window placed by its program, past any window manager: a popup (a menu).
    bool isPopup(quint32 window) const;

private:
    quint32 atom(const char *name) const;
    QByteArray property(quint32 window, quint32 property, quint32 type) const;

    QProcess server;
    QProcess trayHost;
    QString name;
    xcb_connection_t *connection = nullptr;
    quint32 root = 0;
};
