#pragma once

#include "windowpoints.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QScopedPointer>
#include <QSize>
#include <QString>
#include <QStringList>

class LocalService;
class ProgramFolder;
class XServer;
class ZavixProcess;
struct xcb_connection_t;

// The real zavix program with its window, started from a scratch program folder inside the
// local service, and driven as a user drives it: xdotool clicks and types on the virtual X
// server. What it reads comes from outside the program: the window's pixels, its log and its
// processes.
//
// Every wait follows what the window shows, read from its pixels: a page shown once its
// footer button and its content are drawn in full (no cross-fade left), a selector shown once
// its header is in place, hidden once nothing of it (nor its shade) is left over the page, the
// ring's colour, a switch's position. No wait counts on a transition's length: a click made
// after one lands where the user sees the thing clicked.
class ClientWindow
{
public:
    enum class Page { Connect, Preferences, Advanced };
    // A switch as drawn: on, off, or between (moving, or not a switch).
    enum class Switch { On, Off, Unknown };

    ClientWindow(XServer *x, const LocalService *service, const ProgramFolder *folder);
    ~ClientWindow();
    ClientWindow(const ClientWindow &) = delete;
    ClientWindow &operator=(const ClientWindow &) = delete;

    // Starts the program in the service's client namespace and waits until its window shows
    // its first page standing still and its single-instance server listens. `still` is the
    // part of the window (fractions of it) that must stand still: all of it, unless something
    // moves on the first page (the connect button while a tunnel comes up at start).
    bool start(int timeoutMs = 30000, const QRectF &still = QRectF(0, 0, 1, 1));
    // Closes the window as its close button does and agrees to what the program asks (how
    // many questions in `questions`); the exit code (-1: still running after 30 s).
    int quit(int *questions = nullptr);
    ZavixProcess *process() const { return zavix.data(); }
    bool isRunning() const;
    // Ends it at once, as a crash would; the diagnostics first when it still ran.
    void kill();
    quint32 window() const { return id; }
    QSize size() const;

    // Input, at points of the window scaled to its size as it is now.
    void click(WindowPoints::Point point) const;
    // Two clicks `gapMs` apart (between the first release and the second press).
    void doubleClick(WindowPoints::Point point, int gapMs = 150) const;
    void type(const QString &text) const;
    // Moves the pointer where nothing reacts to it (beside the logo), so that no hover shade
    // is drawn.
    void movePointerAway() const;

    // The window's pixels as shown now (a null image when the window cannot be read).
    QImage grab() const;
    // A point of a grab (fractions of its size) and whether a colour is near another.
    static QRgb pixel(const QImage &image, WindowPoints::Point point);
    static bool near(QRgb a, QRgb b, int tolerance = 2);

    // The page whose footer button is selected and whose content is drawn in full; nothing
    // over it (no selector, no message box).
    bool pageShown(Page page) const;
    // Clicks the page's footer button and waits until the page shows.
    bool showPage(Page page, int timeoutMs = 10000);
    bool waitForPage(Page page, int timeoutMs = 10000) const;

    // A selector (the location list or another list picker) slid in to its place.
    bool selectorShown(const QImage &image) const;
    // Nothing over the page: no selector, not even its fading shade, and no message box.
    bool pageClear(const QImage &image) const;
    bool waitForSelectorShown(int timeoutMs = 10000) const;
    bool waitForSelectorHidden(int timeoutMs = 10000) const;
    // Clicks `box` (the connect page's location panel, the advanced page's protocol, port,
    // proxy or DNS box) and waits until its selector shows.
    bool openSelector(WindowPoints::Point box, int timeoutMs = 10000);
    // Waits until `area` (fractions of the window) is drawn the same in grabs a few frames
    // apart: a list that stopped moving after a region opened or a tab changed.
    bool waitForStill(const QRectF &area, int timeoutMs = 10000) const;
    // Whether a selector row at `row` is marked as the selected one (its bar at the left).
    bool rowMarked(const QImage &image, WindowPoints::Point row) const;

    // The colour of the connect button's ring: 'g' (green, Connected), 'r' (red,
    // Disconnected), or '?'.
    QChar ring() const;
    bool waitForRing(QChar colour, int timeoutMs = 10000) const;
    // The switch of an option row whose middle is at `point`.
    Switch switchState(WindowPoints::Point point) const;
    bool waitForSwitch(WindowPoints::Point point, Switch state, int timeoutMs = 10000) const;
    // Clicks a switch that shows the other state, standing still, and waits until it shows
    // `state`: false when it already showed `state` before the click (a wait for it afterwards
    // would pass on the picture from before the click) or does not change in time.
    bool clickSwitch(WindowPoints::Point point, Switch state, int timeoutMs = 10000);

    // The connect page, drawn still, shows the "Disable killswitch" button under its connect
    // button (`shown`), or shows none.
    bool waitForRestoreButton(bool shown, int timeoutMs = 10000) const;

    // Back to the connect page as a user goes there: a selector still shown closed by its back
    // arrow, then the footer button.
    bool backToConnectPage(int timeoutMs = 10000);

    // Types the service's account into the preferences page and goes back to the connect page.
    bool signIn();

    // The program's log.
    QByteArray log() const;
    int logCount(const QByteArray &text) const;
    bool waitForLogCount(const QByteArray &text, int count, int timeoutMs) const;
    // The last of "onConnected()" and "onDisconnected()" in the log: 'g' or 'r' as the ring.
    QChar lastStateInLog() const;
    // The last external address and country the program received (and so shows), as
    // "ADDRESS|COUNTRY"; and the one the service gives the home address (site -1) or a
    // site's exit address.
    QString shownAddress() const;
    QString expectedAddress(int site) const;
    // The first "remote" line of the OpenVPN configuration the program wrote last.
    QByteArray lastRemote() const;
    // The codes of the locations picked in the list (its log's "SELECTED: " lines), in order.
    QStringList pickedLocations() const;
    QString lastPickedLocation() const
    {
        return pickedLocations().value(pickedLocations().size() - 1);
    }
    // The address of a location of the local service, by its code ("gb1").
    static QString locationAddress(const QString &code);

    bool waitForNoProcesses(int timeoutMs) const;
    // The end of the log (or the console before the log is written), the locations picked and
    // the page as the probes read it.
    QString diagnostics() const;

private:
    template<typename Test> bool waitFor(Test test, int timeoutMs, const char *what) const;
    QRect scaled(const QRectF &area) const;

    XServer *x;
    const LocalService *service;
    const ProgramFolder *folder;
    QScopedPointer<ZavixProcess> zavix;
    quint32 id = 0;
    xcb_connection_t *connection = nullptr;
    // What the window shows with nothing over it, learnt from the first grab that shows the
    // page's own background beside the logo: the colour set (dark, light) and the logo.
    mutable int skin = -1;
    mutable QImage logoStrip;
};

// How long a connect of the real program through the local service may take, and the lines of
// its log for a tunnel that came up and one that went down.
constexpr int connectTimeoutMs = 30000;
const QByteArray tunnelUp = "] [D] onConnected()";
const QByteArray tunnelDown = "] [D] onDisconnected()";

// A scratch program folder in `folder` for the real program inside `service`, as the
// whole-client tests start it: closing the window ends the program, the default protocol (ECC)
// connects with the LibreSSL option on Debian's OpenSSL, `settings` are set on top, and the
// stand-in machine's default gateway is the service's (routes through it succeed). The folder
// is below the scratch folder, where the program's own working folder is: a process working in
// the program folder is one the program started.
bool prepareClientFolder(ProgramFolder *folder, const LocalService &service,
    const QList<QPair<QString, QString>> &settings, QString *error);

// The end of a whole-client test's case: the program killed and the service stopped; true
// once no process of the run is left (within 10 s).
bool endClientRun(ClientWindow *client, LocalService *service);
