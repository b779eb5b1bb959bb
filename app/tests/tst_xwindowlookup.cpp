// A look for a shown window while the display's other windows come and go, as a starting
// program's short-lived helper windows do around the moment its window shows: the tests'
// look-up (XServer) and the scripts' wait (scripts/xwindow.sh) find the window every time. (One
// search of xdotool's fails as a whole, with an X error, when any window goes while it looks.)
// On a private X server (scripts/xserver.sh); skipped without Xvfb or xdotool.
#include "xserver.h"

#include <QProcess>
#include <QtTest>

#include <xcb/xcb.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr int lookUps = 300;
// Each run of the script starts a shell and xdotool.
constexpr int scriptRuns = 40;
const char title[] = "ZAVIX";

// Waits until the server has done every request sent on `connection`.
void roundTrip(xcb_connection_t *connection)
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// A new top-level window, not shown.
xcb_window_t newWindow(xcb_connection_t *connection, uint16_t size)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, size, size, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    return window;
}

// A top-level window that shows, titled `title`, on a connection of its own.
class ShownWindow
{
public:
    explicit ShownWindow(const QByteArray &display)
        : connection(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(connection))
            return;
        window = newWindow(connection, 100);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
            XCB_ATOM_STRING, 8, uint32_t(std::strlen(title)), title);
        xcb_map_window(connection, window);
        roundTrip(connection);
    }
    ~ShownWindow() { xcb_disconnect(connection); }
    ShownWindow(const ShownWindow &) = delete;
    ShownWindow &operator=(const ShownWindow &) = delete;

    xcb_window_t id() const { return window; }

private:
    xcb_connection_t *connection;
    xcb_window_t window = 0;
};

// Windows made and destroyed one after another, each waited for, on a connection of their own,
// until the churn ends.
class Churn
{
public:
    explicit Churn(const QByteArray &display)
        : connection(xcb_connect(display.constData(), nullptr))
        , worker([this] { run(); })
    { }
    ~Churn()
    {
        stopped = true;
        worker.join();
        xcb_disconnect(connection);
    }
    Churn(const Churn &) = delete;
    Churn &operator=(const Churn &) = delete;

    int made() const { return count; }

private:
    void run()
    {
        if (xcb_connection_has_error(connection))
            return;
        while (!stopped) {
            const xcb_window_t window = newWindow(connection, 10);
            roundTrip(connection);
            xcb_destroy_window(connection, window);
            roundTrip(connection);
            ++count;
        }
    }

    xcb_connection_t *connection;
    std::atomic<bool> stopped { false };
    std::atomic<int> count { 0 };
    std::thread worker;
};

} // namespace

class TestXWindowLookUp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findsTheShownWindow_data();
    void findsTheShownWindow();

private:
    XServer x;
};

void TestXWindowLookUp::initTestCase()
{
    QString error;
    if (!x.start(&error))
        QSKIP(qPrintable(error));
}

void TestXWindowLookUp::findsTheShownWindow_data()
{
    QTest::addColumn<bool>("script");
    QTest::newRow("the tests' look-up") << false;
    QTest::newRow("the scripts' wait") << true;
}

void TestXWindowLookUp::findsTheShownWindow()
{
    QFETCH(bool, script);
    if (script && QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (scripts/setup.sh installs it)");
    const QByteArray display = x.display().toLatin1();
    const ShownWindow shown(display);
    QVERIFY(shown.id() != 0);
    QCOMPARE(x.waitForShownWindow(0, QLatin1String(title), 10000), shown.id());

    const Churn churn(display);
    int missed = 0;
    for (int i = 0; i < (script ? scriptRuns : lookUps); ++i) {
        quint32 found = 0;
        if (script) {
            QProcess wait;
            wait.start(QStringLiteral("bash"),
                { QStringLiteral(ZAVIX_XWINDOW_SCRIPT), QStringLiteral("^ZAVIX$"),
                    QStringLiteral("20") });
            QVERIFY(wait.waitForFinished(60000));
            found = wait.readAllStandardOutput().trimmed().toUInt();
        } else {
            found = x.waitForShownWindow(0, QLatin1String(title), 0);
        }
        if (found != shown.id())
            ++missed;
    }
    // The other windows did come and go meanwhile.
    QVERIFY(churn.made() > 0);
    QCOMPARE(missed, 0);
}

QTEST_GUILESS_MAIN(TestXWindowLookUp)
#include "tst_xwindowlookup.moc"
