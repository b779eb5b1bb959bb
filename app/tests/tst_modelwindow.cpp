// The view model's main-window functions, its close flow with the questions it asks, the
// tray's "&Exit", the session-end and power messages (through the message injector, as
// Windows would send them), and the single-instance channel's test client: the real Model
// over the stand-ins, in a private namespace and program folder, with a plain window named
// as the QML one.

#include "app/model.h"
#include "app/mtrayicon.h"
#include "messagelog.h"
#include "platform/win/winsim.h"
#include "platform/win/winsimmessages.h"
#include "shelltestmain.h"
#include "system/systemhelper.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QJsonArray>
#include <QLocalServer>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <functional>
#include <mutex>

namespace {

QJsonObject route(const QString &dest, int prefix, const QString &nextHop, int ifIndex)
{
    return QJsonObject { { "dest", dest }, { "prefix", prefix }, { "nextHop", nextHop },
        { "ifIndex", ifIndex }, { "metric", 25 }, { "protocol", 3 } };
}

// The default route, and with `killSwitch` the kill switch's two half-routes.
QJsonArray routes(bool killSwitch)
{
    QJsonArray rows { route("0.0.0.0", 0, "10.0.0.1", 2) };
    if (killSwitch)
        rows << route("0.0.0.0", 1, "0.0.0.0", 1) << route("128.0.0.0", 1, "0.0.0.0", 1);
    return rows;
}

QJsonObject windowsVersion(int major, int minor)
{
    return QJsonObject { { "major", major }, { "minor", minor }, { "build", 7601 },
        { "platform", 2 } };
}

// Answers every message box that comes up with `answer` and keeps its text.
class BoxAnswerer : public QObject
{
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer)
        : answer(answer)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            texts << box->text();
            box->button(this->answer)->click();
        });
        timer.start(20);
    }

    QStringList texts;

private:
    QMessageBox::StandardButton answer;
    QTimer timer;
};

// There is no tunnel behind the states the tests set: whenever the worker is disconnecting,
// this brings its connection to Disconnected, as a tunnel going down would (the worker's
// waits deliver the queued call).
class TunnelGoesDown : public QObject
{
public:
    explicit TunnelGoesDown(Connection *connection)
    {
        connect(&timer, &QTimer::timeout, this, [connection] {
            if (connection->connectState() != Constants::ConnectState_Disconnecting)
                return;
            QMetaObject::invokeMethod(
                connection,
                [connection] { connection->setState(Constants::ConnectState_Disconnected); },
                Qt::QueuedConnection);
        });
        timer.start(20);
    }

private:
    QTimer timer;
};

// Runs `call` from the application's event loop and reports whether it asked the
// application to quit (which ends that loop with 0).
bool quitAskedDuring(const std::function<void()> &call)
{
    QTimer nothingQuit;
    nothingQuit.setSingleShot(true);
    QObject::connect(&nothingQuit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    QTimer::singleShot(0, qApp, [&] {
        call();
        nothingQuit.start(100);
    });
    return QCoreApplication::exec() == 0;
}

} // namespace

class TestModelWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase();
    void windowIsFoundByItsName();
    void windowFunctions();
    void closeFlow_data();
    void closeFlow();
    void trayExitThenCancelKeepsTheProgramReachable();
    void sessionAndPowerMessages_data();
    void sessionAndPowerMessages();
    void messagesDuringTheSessionEndDisconnect();
    void terminationSignalShutsTheDoorOnConnects();
    void endWaitsForTheWorkerToPutEverythingBack();
    void dropReportedWithItsOwnErrorFlag();
    void otherEventTypesAreNotHandled();
    void resumeNotice();
    void testClientReadsTheGreeting();

private:
    void build(const QJsonObject &state = {});
    void clearLog();
    void setConnectionState(Constants::ConnectState state);
    bool killSwitchRoutesPresent() const;
    QWindow *showMainWindow();

    Model *model = nullptr;
    QScopedPointer<QWindow> window;
    QScopedPointer<MessageLog> log;
};

void TestModelWindow::init()
{
    clearLog();
}

void TestModelWindow::clearLog()
{
    // One collector at a time: the old one hands the handler back first.
    log.reset();
    log.reset(new MessageLog);
}

void TestModelWindow::cleanup()
{
    // First, or closing the window would leave a quit behind for the next test's loop.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    window.reset();
    QCoreApplication::removePostedEvents(qApp, QEvent::Quit);
    if (model) {
        model->removeEventsFilters();
        delete model;
        model = nullptr;
    }
    log.reset();
}

void TestModelWindow::cleanupTestCase()
{
    // As the program does at exit: the route watcher stops before the statics go.
    SystemHelper::instance()->finalize();
    SystemHelper::release();
}

void TestModelWindow::build(const QJsonObject &sections)
{
    QJsonObject state = WinSim::defaultState();
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it)
        state.insert(it.key(), it.value());
    WinSim::writeState(state);
    WinSim::clearJournal();
    model = new Model(nullptr);
    QVERIFY(model->isStarted());
    model->installEventsFilters();
}

void TestModelWindow::setConnectionState(Constants::ConnectState state)
{
    Connection *connection = model->connection();
    QMetaObject::invokeMethod(
        connection, [connection, state] { connection->setState(state, false); },
        Qt::QueuedConnection);
    QTRY_COMPARE(connection->connectState(), state);
}

bool TestModelWindow::killSwitchRoutesPresent() const
{
    return SystemHelper::instance()->isDefaultRouteRemoved(false);
}

QWindow *TestModelWindow::showMainWindow()
{
    window.reset(new QWindow);
    window->setObjectName(QStringLiteral("mainWindow"));
    window->resize(450, 690);
    window->show();
    return window.data();
}

void TestModelWindow::windowIsFoundByItsName()
{
    build();
    QCOMPARE(model->mainWindow(), nullptr);
    QWindow other;
    other.setObjectName(QStringLiteral("helpWindow"));
    other.show();
    QCOMPARE(model->mainWindow(), nullptr);
    QWindow *main = showMainWindow();
    QCOMPARE(model->mainWindow(), main);
    QCOMPARE(model->sysIconDemands_mainWindow(), main);

    // No window: each function says so and does nothing more.
    window.reset();
    model->activateMainWindow();
    model->hideMainWindow();
    model->minimizeClicked();
    QCOMPARE(log->count("mainWindow() == null"), 1);
    QCOMPARE(log->count("window == null"), 2);
}

void TestModelWindow::windowFunctions()
{
    build();
    QWindow *main = showMainWindow();

    model->hideMainWindow();
    QVERIFY(!main->isVisible());
    QCOMPARE(log->count("hide main window"), 1);

    model->activateMainWindow();
    QVERIFY(main->isVisible());
    QCOMPARE(log->count("====================ALL APP Windows==============="), 1);
    QCOMPARE(log->count("====================TOP LEVEL APP WINDOWS==============="), 1);

    // The minimise button leaves only the tray icon.
    model->minimizeClicked();
    QVERIFY(main->isVisible()); // queued
    QTRY_VERIFY(!main->isVisible());
    QCOMPARE(main->visibility(), QWindow::Hidden);
}

void TestModelWindow::closeFlow_data()
{
    QTest::addColumn<bool>("minimizeOnClose");
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("killSwitch");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<bool>("closes");

    const int disconnected = Constants::ConnectState_Disconnected;
    const int connected = Constants::ConnectState_Connected;
    const int ok = QMessageBox::Ok;
    const int cancel = QMessageBox::Cancel;
    const QStringList none;
    const QStringList killSwitch { "Kill switch will be disabled on exit" };
    const QStringList tunnel { "Closing will disconnect your VPN" };

    QTest::newRow("minimise on close")
        << true << true << disconnected << false << ok << none << false;
    QTest::newRow("minimise on close, window hidden")
        << true << false << disconnected << false << ok << none << true;
    QTest::newRow("disconnected") << false << true << disconnected << false << ok << none << true;
    QTest::newRow("kill switch, cancel")
        << false << true << disconnected << true << cancel << killSwitch << false;
    QTest::newRow("kill switch, OK")
        << false << true << disconnected << true << ok << killSwitch << true;
    QTest::newRow("connected, cancel")
        << false << true << connected << false << cancel << tunnel << false;
    QTest::newRow("connected, OK") << false << true << connected << false << ok << tunnel << true;
}

void TestModelWindow::closeFlow()
{
    QFETCH(bool, minimizeOnClose);
    QFETCH(bool, windowShown);
    QFETCH(int, state);
    QFETCH(bool, killSwitch);
    QFETCH(int, answer);
    QFETCH(QStringList, questions);
    QFETCH(bool, closes);

    build({ { "routes", routes(killSwitch) } });
    model->optionMinimizeOnClose()->setValue(minimizeOnClose);
    QWindow *main = showMainWindow();
    if (!windowShown)
        main->hide();
    setConnectionState(static_cast<Constants::ConnectState>(state));
    QSignalSpy beforeAppClose(model, &Model::beforeAppClose);
    TunnelGoesDown tunnel(model->connection());

    BoxAnswerer boxes(static_cast<QMessageBox::StandardButton>(answer));
    bool result = false;
    const bool quitAsked = quitAskedDuring([&] { result = model->onMainWindowClosing(); });

    QCOMPARE(boxes.texts, questions);
    QCOMPARE(result, closes);
    QCOMPARE(quitAsked, closes);
    QCOMPARE(beforeAppClose.count(), closes ? 1 : 0);
    // The program ends when its window closes only when the close was accepted.
    QCOMPARE(QGuiApplication::quitOnLastWindowClosed(), closes);
    if (closes)
        QCOMPARE(model->connection()->connectState(), Constants::ConnectState_Disconnected);
    else if (minimizeOnClose)
        QTRY_VERIFY(!main->isVisible());
    else
        QCOMPARE(model->connection()->connectState(), static_cast<Constants::ConnectState>(state));
}

void TestModelWindow::trayExitThenCancelKeepsTheProgramReachable()
{
    build({ { "routes", routes(true) } });
    MTrayIcon *tray = model->findChild<MTrayIcon *>();
    QVERIFY(tray);
    tray->show();
    QAction *exit = nullptr;
    const QList<QAction *> actions = tray->findChildren<QAction *>();
    for (QAction *action : actions)
        if (action->text() == QLatin1String("&Exit"))
            exit = action;
    QVERIFY(exit);

    {
        BoxAnswerer boxes(QMessageBox::Cancel);
        QVERIFY(!quitAskedDuring([exit] { exit->trigger(); }));
        QCOMPARE(boxes.texts, QStringList { "Kill switch will be disabled on exit" });
    }
    QCOMPARE(log->count("[close] menu item clicked"), 1);
    QVERIFY(tray->isVisible());
    // A later box (an update notice, say) closed while no window is shown must not end it.
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    QVERIFY(killSwitchRoutesPresent());

    BoxAnswerer boxes(QMessageBox::Ok);
    QVERIFY(quitAskedDuring([exit] { exit->trigger(); }));
    QVERIFY(!tray->isVisible());
}

void TestModelWindow::sessionAndPowerMessages_data()
{
    QTest::addColumn<QJsonObject>("version");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("killSwitch");
    QTest::addColumn<uint>("message");
    QTest::addColumn<uint>("wParam");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<long>("result");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QStringList>("user32Calls");
    QTest::addColumn<QStringList>("lines");

    const QJsonObject win7 = windowsVersion(6, 1);
    const QJsonObject win10 = windowsVersion(10, 0);
    const int disconnected = Constants::ConnectState_Disconnected;
    const int connected = Constants::ConnectState_Connected;
    const QStringList queryLines { "winMessage->message == WM_QUERYENDSESSION begin",
        "winMessage->message == WM_QUERYENDSESSION end" };

    QTest::newRow("Windows 7, connected: log-off held up")
        << win7 << connected << false << uint(WM_QUERYENDSESSION) << 0u << true << 0L << connected
        << QStringList { "ShutdownBlockReasonCreate" } << queryLines;
    QTest::newRow("Windows 7, disconnected: log-off allowed")
        << win7 << disconnected << false << uint(WM_QUERYENDSESSION) << 0u << true << 1L
        << disconnected << QStringList { "ShutdownBlockReasonDestroy" } << queryLines;
    QTest::newRow("Windows 10, connected with kill switch: disconnects, lifts it")
        << win10 << connected << true << uint(WM_QUERYENDSESSION) << 0u << true << 1L
        << disconnected << QStringList() << queryLines;
    QTest::newRow("Windows 10, disconnected: log-off allowed")
        << win10 << disconnected << false << uint(WM_QUERYENDSESSION) << 0u << true << 1L
        << disconnected << QStringList() << queryLines;
    QTest::newRow("session ends") << win10 << connected << false << uint(WM_ENDSESSION) << 1u
                                  << false << 0L << connected << QStringList()
                                  << QStringList { "winMessage->message == WM_ENDSESSION" };
    QTest::newRow("resume from suspend")
        << win10 << disconnected << false << uint(WM_POWERBROADCAST) << uint(PBT_APMRESUMESUSPEND)
        << false << 0L << disconnected << QStringList()
        << QStringList { "RESUME...", "WM_POWERBROADCAST+PBT_APMRESUMESUSPEND" };
    QTest::newRow("automatic resume")
        << win10 << connected << false << uint(WM_POWERBROADCAST) << uint(PBT_APMRESUMEAUTOMATIC)
        << false << 0L << connected << QStringList()
        << QStringList { "RESUME...", "WM_POWERBROADCAST+PBT_APMRESUMEAUTOMATIC" };
    QTest::newRow("other power event")
        << win10 << connected << false << uint(WM_POWERBROADCAST) << uint(PBT_APMPOWERSTATUSCHANGE)
        << false << 0L << connected << QStringList() << QStringList();
    QTest::newRow("suspend") << win10 << connected << false << uint(WM_POWERBROADCAST)
                             << uint(PBT_APMSUSPEND) << false << 0L << connected << QStringList()
                             << QStringList();
}

void TestModelWindow::sessionAndPowerMessages()
{
    QFETCH(QJsonObject, version);
    QFETCH(int, state);
    QFETCH(bool, killSwitch);
    QFETCH(uint, message);
    QFETCH(uint, wParam);
    QFETCH(bool, handled);
    QFETCH(long, result);
    QFETCH(int, stateAfter);
    QFETCH(QStringList, user32Calls);
    QFETCH(QStringList, lines);

    build({ { "version", version }, { "routes", routes(killSwitch) } });
    QWindow *main = showMainWindow();
    setConnectionState(static_cast<Constants::ConnectState>(state));
    TunnelGoesDown tunnel(model->connection());
    clearLog();

    const HWND hwnd = reinterpret_cast<HWND>(main->winId());
    const WinSim::MessageResult answer = WinSim::injectMessage(hwnd, message, wParam,
        message == WM_QUERYENDSESSION || message == WM_ENDSESSION ? LPARAM(ENDSESSION_LOGOFF) : 0);
    QCOMPARE(answer.handled, handled);
    QCOMPARE(long(answer.result), result);
    QCOMPARE(model->connection()->connectState(), static_cast<Constants::ConnectState>(stateAfter));
    if (message == WM_QUERYENDSESSION)
        QCOMPARE(killSwitchRoutesPresent(), killSwitch && result == 0);
    else
        QCOMPARE(killSwitchRoutesPresent(), killSwitch);

    QStringList calls;
    QList<QJsonObject> user32;
    for (const QJsonObject &entry : WinSim::journalEntries()) {
        if (entry.value("who").toString() != QLatin1String("user32"))
            continue;
        calls << entry.value("call").toString();
        user32 << entry;
    }
    QCOMPARE(calls, user32Calls);
    for (const QJsonObject &entry : qAsConst(user32))
        QCOMPARE(qint64(entry.value("hwnd").toDouble()), qint64(reinterpret_cast<quintptr>(hwnd)));
    if (calls.contains("ShutdownBlockReasonCreate")) {
        QCOMPARE(user32.first().value("reason").toString(),
            QStringLiteral("You are currently connected to VPN. Please, disconnect first or "
                           "your network settings could be broken"));
        QCOMPARE(
            WinSim::readState().value("user32").toObject().value("blockReasons").toArray().size(),
            1);
    }
    for (const QString &line : qAsConst(lines))
        QCOMPARE(log->count(line), 1);
    if (lines.isEmpty())
        QCOMPARE(log->count("RESUME..."), 0);
}

void TestModelWindow::messagesDuringTheSessionEndDisconnect()
{
    build();
    QWindow *main = showMainWindow();
    const HWND hwnd = reinterpret_cast<HWND>(main->winId());
    // Connecting: the disconnect waits (with events flowing) until the worker reports
    // Disconnected, which it does only when the test says so.
    setConnectionState(Constants::ConnectState_Connecting);
    clearLog();

    WinSim::MessageResult nested;
    QTimer::singleShot(300, [&] {
        nested = WinSim::injectMessage(hwnd, WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF));
        WinSim::injectMessage(hwnd, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        // Not yet handled: the reconnect logic must not start inside the wait.
        QCOMPARE(log->count("resume handled once the session-end query is answered"), 1);
        setConnectionState(Constants::ConnectState_Disconnected);
    });
    const WinSim::MessageResult outer
        = WinSim::injectMessage(hwnd, WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF));

    QVERIFY(outer.handled);
    QCOMPARE(long(outer.result), 1L);
    // The query that came in during the wait was answered at once, from the state then.
    QVERIFY(nested.handled);
    QCOMPARE(long(nested.result), 0L);
    QCOMPARE(log->count("session-end query already being answered"), 1);
    QCOMPARE(log->count("winMessage->message == WM_QUERYENDSESSION begin"), 2);
    QCOMPARE(log->count("WM_POWERBROADCAST+PBT_APMRESUMEAUTOMATIC"), 1);
}

// A termination signal ends the program as the Exit the user agreed to: a pick in the tray
// during its disconnect's wait (which keeps events flowing) connects nothing, and neither does
// anything after it.
void TestModelWindow::terminationSignalShutsTheDoorOnConnects()
{
    build();
    showMainWindow();
    // Connecting: the disconnect waits until the test brings the connection down.
    setConnectionState(Constants::ConnectState_Connecting);
    clearLog();
    const Location::Ptr elsewhere(new Location(QStringLiteral("de1")));
    QTimer::singleShot(300, [&] {
        model->sysIconDemands_onLocationSelected(elsewhere);
        setConnectionState(Constants::ConnectState_Disconnected);
    });
    QVERIFY(quitAskedDuring([&] { model->quitOnRequest(QStringLiteral("SIGTERM")); }));
    QCOMPARE(log->count("the program closes or the session ends: no switch"), 1);
    QVERIFY(model->selectedLocation() != elsewhere);
    model->sysIconDemands_onLocationSelected(elsewhere);
    QCOMPARE(log->count("the program closes or the session ends: no switch"), 2);
    QCOMPARE(log->count("TRY CONNECT IN SEPARATE THREAD"), 0);
}

// The disconnect of an end (a close, a signal, the session's end) returns once the worker has
// put back what the tunnel's protection changed, not as soon as the state reads Disconnected:
// what follows (the quit's own restore) must not run beside it. The worker is held amid that
// work here, until the state has read Disconnected for a while (a wait that returned on the
// state alone has returned by then).
void TestModelWindow::endWaitsForTheWorkerToPutEverythingBack()
{
    build();
    showMainWindow();
    setConnectionState(Constants::ConnectState_Connected);
    clearLog();
    // The worker is held where it logs that it has handled Disconnected, before the rest of
    // that work (the server's host route, the recorded DNS servers).
    static std::atomic<bool> held;
    static std::atomic<bool> release;
    // The handler is in place before qInstallMessageHandler returns the one to pass on to: the
    // worker, which logs all the while, waits for it under the lock.
    static std::mutex passOnLock;
    static QtMessageHandler passOn;
    static Qt::HANDLE gui;
    held = false;
    release = false;
    {
        std::lock_guard<std::mutex> locker(passOnLock);
        gui = QThread::currentThreadId();
        passOn = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                QtMessageHandler next;
                Qt::HANDLE guiThread;
                {
                    std::lock_guard<std::mutex> locker(passOnLock);
                    next = passOn;
                    guiThread = gui;
                }
                next(type, context, message);
                if (QThread::currentThreadId() != guiThread
                    && message == QLatin1String("onDisconnected()")) {
                    held = true;
                    while (!release)
                        QThread::msleep(1);
                }
            });
    }
    const auto restore = qScopeGuard([] {
        release = true;
        std::lock_guard<std::mutex> locker(passOnLock);
        qInstallMessageHandler(passOn);
    });
    TunnelGoesDown tunnel(model->connection());
    int ticks = 0;
    QTimer letGo;
    connect(&letGo, &QTimer::timeout, [&] {
        if (held && model->connection()->connectState() == Constants::ConnectState_Disconnected
            && ++ticks == 25)
            release = true;
    });
    letGo.start(20);
    model->doDisconnect(true);
    QVERIFY2(release, "returned while the worker was still putting things back");
    QVERIFY(held);
}

// The tunnel drops (Disconnected with the error flag) and the worker moves on to the next
// state before the GUI thread hears of the drop: the drop is still told as one.
void TestModelWindow::dropReportedWithItsOwnErrorFlag()
{
    build();
    showMainWindow();
    setConnectionState(Constants::ConnectState_Connected);
    QSignalSpy toasts(model, &Model::qmlShowToast);
    Connection *connection = model->connection();
    std::atomic<bool> done { false };
    QMetaObject::invokeMethod(
        connection,
        [connection, &done] {
            connection->setState(Constants::ConnectState_Disconnected, true);
            connection->setState(Constants::ConnectState_Connecting, false);
            done = true;
        },
        Qt::QueuedConnection);
    // No event of this thread is processed meanwhile.
    while (!done)
        QThread::msleep(1);
    QTRY_COMPARE(model->connectionState(), Constants::ConnectState_Connecting);
    QCOMPARE(log->count("onDisconnected() with Error"), 1);
    QCOMPARE(toasts.count(), 1);
    QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("VPN disconnected"));
}

void TestModelWindow::otherEventTypesAreNotHandled()
{
    build();
    MSG message {};
    message.message = WM_QUERYENDSESSION;
    long result = 7;
    QVERIFY(!model->nativeEventFilter("xcb_generic_event_t", &message, &result));
    QCOMPARE(result, 7L);
    QCOMPARE(log->count("winMessage->message == WM_QUERYENDSESSION begin"), 0);

    // Without the filters installed nothing reaches the model.
    model->removeEventsFilters();
    QVERIFY(!WinSim::injectMessage(nullptr, WM_QUERYENDSESSION, 0, 0).handled);
}

void TestModelWindow::resumeNotice()
{
    build();
    QSignalSpy resume(model, &Model::resume);
    model->resume_win();
    QCOMPARE(resume.count(), 1);
    QCOMPARE(log->count("mainWindow() == null"), 1);
    showMainWindow();
    model->sysIconDemands_onResume();
    QCOMPARE(resume.count(), 2);
    QCOMPARE(log->count("mainWindow() == null"), 1);
}

void TestModelWindow::testClientReadsTheGreeting()
{
    build();
    // A server that sends the greeting block in two parts: the client reads the text only
    // once the whole block is there.
    QLocalServer server;
    QVERIFY(server.listen(ipcServerName));
    connect(&server, &QLocalServer::newConnection, &server, [&server] {
        QLocalSocket *peer = server.nextPendingConnection();
        const QByteArray block = QByteArray::fromHex("0014000000100049002700"
                                                     "6d002000680065006100"
                                                     "72");
        peer->write(block.left(9));
        peer->flush();
        QTimer::singleShot(100, peer, [peer, block] {
            peer->write(block.mid(9));
            peer->flush();
        });
    });
    model->ipcConnectionTest();
    QTRY_COMPARE(log->count("void Model::ipcClientRead() \"I'm hear\""), 1);
    QCOMPARE(log->count("void Model::ipcClientRead() \"\""), 0);

    // No server: the error is reported.
    server.close();
    model->ipcConnectionTest();
    QTRY_VERIFY(log->count("void Model::ipcClientError(QLocalSocket::LocalSocketError)") >= 1);
}

int main(int argc, char **argv)
{
    QString error;
    if (!enterShellTestNamespaces(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));
    // The program keeps its settings and log beside itself: a private, empty folder.
    if (!TestNamespace::privateProgramFolder({}, &error)) {
        std::fprintf(stderr, "cannot prepare the program folder: %s\n", qPrintable(error));
        return 1;
    }
    WinSim::setStateDir(QCoreApplication::applicationDirPath() + QStringLiteral("/winsim"));
    TestModelWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_modelwindow.moc"
