/*
 * Runs Xvfb through a helper script, reads the display name from the helper's first output line,
 * and opens one xcb connection to it, keeping that connection and the root window. Every query
 * afterwards is a blocking request and reply on that connection, and each reply is released with
 * std::free. A successful start must come first: windows, embeddedWindows, geometry, isPopup and
 * startTrayHost return empty, false or an error without a connection, and the other queries expect
 * one. stop ends the tray host, then the connection, then the helper, and checks each state first,
 * so it may run more than once.
 */
#include "xserver.h"

#include <QDeadlineTimer>
#include <QPair>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

XServer::~XServer()
{
    // stop checks every state before acting, so this does nothing more after an explicit stop or a
    // failed start.
    stop();
}

bool XServer::start(QString *error)
{
    // The helper every test, benchmark and script shares: a free display, its lock file
    // kept, one failed start tried again. It keeps the server until its input ends, which
    // also happens when this process dies.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("bash"),
        { QStringLiteral(ZAVIX_XSERVER_SCRIPT), QStringLiteral("--serve") });
    if (!server.waitForStarted(10000)) {
        *error = QStringLiteral("the X server helper does not start: ") + server.errorString();
        return false;
    }
    // Two attempts of at most 10 s each.
    const QDeadlineTimer deadline(25000);
    // The loop ends early when the helper exits. Each wait is given at least 1 ms, so a remaining
    // time of 0 never becomes 0 or the -1 that QProcess takes as waiting without limit.
    while (!server.canReadLine() && server.state() == QProcess::Running && !deadline.hasExpired())
        server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    if (!server.canReadLine()) {
        // A helper still running means the deadline passed. Exit code 77 is read as Xvfb missing,
        // the same code the tests use for a skip.
        if (server.state() == QProcess::Running)
            *error = QStringLiteral("Xvfb does not come up");
        else if (server.exitCode() == 77)
            *error = QStringLiteral("Xvfb is not installed");
        else
            *error = QStringLiteral("Xvfb does not start");
        // This closes the helper's input, which ends the helper and its Xvfb before the error is
        // returned.
        stop();
        return false;
    }
    // The line names the display, for example ":5" once the newline is trimmed.
    name = QString::fromLatin1(server.readLine().trimmed());
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(name.toLatin1().constData(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns a connection object even when it fails, and that object must still
        // be released.
        xcb_disconnect(c);
        *error = QStringLiteral("Xvfb does not accept connections on ") + name;
        stop();
        return false;
    }
    connection = c;
    // The root is taken from the first screen of the setup; screenNumber is not consulted.
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // DISPLAY is set only once the connection works, so programs started afterwards reach this
    // server.
    qputenv("DISPLAY", name.toLatin1());
    return true;
}

void XServer::stop()
{
    if (trayHost.state() != QProcess::NotRunning) {
        trayHost.terminate();
        if (!trayHost.waitForFinished(5000)) {
            trayHost.kill();
            trayHost.waitForFinished(5000);
        }
    }
    if (connection) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
    if (server.state() != QProcess::NotRunning) {
        // Closing the helper's input is its signal to stop. terminate, and then kill, follow only
        // when it has not ended within 5 s each time.
        server.closeWriteChannel();
        if (!server.waitForFinished(5000)) {
            server.terminate();
            if (!server.waitForFinished(5000)) {
                server.kill();
                server.waitForFinished(5000);
            }
        }
    }
}

quint32 XServer::atom(const char *name) const
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    // only_if_exists is 0, so an unknown name is created. A failed request yields 0.
    const quint32 result = reply ? reply->atom : 0;
    std::free(reply);
    return result;
}

QByteArray XServer::property(quint32 window, quint32 property, quint32 type) const
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 4096), nullptr);
    QByteArray value;
    if (reply) {
        value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
            xcb_get_property_value_length(reply));
        std::free(reply);
    }
    return value;
}

QString XServer::title(quint32 window) const
{
    // A title that is empty or missing under _NET_WM_NAME falls back to WM_NAME, read as Latin-1.
    const QByteArray name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    if (!name.isEmpty())
        return QString::fromUtf8(name);
    return QString::fromLatin1(property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

QList<quint32> XServer::windows(qint64 pid, const QString &wanted) const
{
    QList<quint32> found;
    if (!connection)
        return found;
    xcb_query_tree_reply_t *tree
        = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    // The atom is interned once for all children rather than once per window.
    const quint32 pidAtom = atom("_NET_WM_PID");
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const xcb_window_t window = children[i];
        if (pid != 0) {
            const QByteArray value = property(window, pidAtom, XCB_ATOM_CARDINAL);
            // _NET_WM_PID must be a single 32-bit value equal to `pid`. Windows without one are
            // skipped whenever a pid is given.
            if (value.size() != 4 || *reinterpret_cast<const quint32 *>(value.constData()) != pid)
                continue;
        }
        if (!wanted.isEmpty() && title(window) != wanted)
            continue;
        found << window;
    }
    std::free(tree);
    return found;
}

bool XServer::isShown(quint32 window) const
{
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    // Viewable means the window and all its ancestors are mapped. An unmapped window or a failed
    // query gives false.
    const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return shown;
}

void XServer::close(quint32 window) const
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    // Format 32 because data32 carries atoms and the timestamp.
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // The event goes to the window itself with an empty event mask, so the server delivers it to
    // the client that created the window.
    xcb_send_event(
        connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // The flush is needed because no reply is awaited that would send the request.
    xcb_flush(connection);
}

quint32 XServer::waitForShownWindow(qint64 pid, const QString &wanted, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // A do-while, so a timeout of 0 still looks once. It polls every 20 ms.
    do {
        const QList<quint32> list = windows(pid, wanted);
        for (quint32 window : list) {
            if (isShown(window))
                return window;
        }
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return 0;
}

bool XServer::startTrayHost(QString *error)
{
    if (!connection) {
        *error = QStringLiteral("no X server");
        return false;
    }
    trayHost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayHost.setStandardOutputFile(QProcess::nullDevice());
    trayHost.start(QStringLiteral("trayer"),
        { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
            QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
            QStringLiteral("true") });
    if (!trayHost.waitForStarted(10000)) {
        *error = QStringLiteral("trayer is not installed");
        return false;
    }
    // The host is up once it owns the tray's selection of screen 0.
    const quint32 selection = atom("_NET_SYSTEM_TRAY_S0");
    const QDeadlineTimer deadline(10000);
    do {
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_NONE;
        std::free(owner);
        if (owned)
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired() && trayHost.state() == QProcess::Running);
    *error = QStringLiteral("trayer does not take the tray");
    return false;
}

QList<quint32> XServer::embeddedWindows(qint64 pid) const
{
    QList<quint32> found;
    if (!connection)
        return found;
    const quint32 pidAtom = atom("_NET_WM_PID");
    // Breadth first below the top-level windows.
    QList<QPair<xcb_window_t, int>> pending { { xcb_window_t(root), 0 } };
    while (!pending.isEmpty()) {
        const QPair<xcb_window_t, int> next = pending.takeFirst();
        xcb_query_tree_reply_t *tree
            = xcb_query_tree_reply(connection, xcb_query_tree(connection, next.first), nullptr);
        if (!tree)
            continue;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t window = children[i];
            pending << qMakePair(window, next.second + 1);
            // Children of the root are top-level windows: they are only queued, so their
            // descendants are searched but they themselves are never matched.
            if (next.second == 0)
                continue;
            const QByteArray value = property(window, pidAtom, XCB_ATOM_CARDINAL);
            if (value.size() == 4 && *reinterpret_cast<const quint32 *>(value.constData()) == pid
                && isShown(window))
                found << window;
        }
        std::free(tree);
    }
    return found;
}

QRect XServer::geometry(quint32 window) const
{
    if (!connection)
        return QRect();
    xcb_get_geometry_reply_t *geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return QRect();
    // The size is copied out before its reply is freed.
    const QSize size(geometry->width, geometry->height);
    std::free(geometry);
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    if (!place)
        return QRect();
    const QRect result(QPoint(place->dst_x, place->dst_y), size);
    std::free(place);
    return result;
}

bool XServer::isPopup(quint32 window) const
{
    if (!connection)
        return false;
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    // A failed query counts as no popup.
    const bool popup = attributes && attributes->override_redirect;
    std::free(attributes);
    return popup;
}
