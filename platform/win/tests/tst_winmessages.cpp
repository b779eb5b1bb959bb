// Window messages injected into the native event filters of the GUI thread,
// the user32 stand-in loaded by name, and the process shutdown parameters.
#include "platform/win/winsim.h"
#include "platform/win/winsimmessages.h"
#include "platform/win/winuser.h"

#include <QAbstractNativeEventFilter>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>

// The numeric values are those of Windows: the client and its tests compare
// them with values Windows itself would send.
static_assert(WM_QUERYENDSESSION == 0x11 && WM_ENDSESSION == 0x16 && WM_POWERBROADCAST == 0x218,
    "message numbers");
static_assert(PBT_APMSUSPEND == 4 && PBT_APMRESUMESUSPEND == 7 && PBT_APMRESUMEAUTOMATIC == 18,
    "power events");
// ENDSESSION_LOGOFF travels in the lParam of WM_QUERYENDSESSION and WM_ENDSESSION; the data rows
// below widen it to qint64 before injecting it.
static_assert(ENDSESSION_CLOSEAPP == 0x1 && ENDSESSION_CRITICAL == 0x40000000
        && ENDSESSION_LOGOFF == 0x80000000u,
    "session-end flags");

namespace {

// Records what reaches it and consumes WM_QUERYENDSESSION with the result 0
// (the session end refused), as a VPN client does while connected.
class RecordingFilter : public QAbstractNativeEventFilter
{
public:
    // Every call is recorded first, whatever its event type. Only a generic Windows MSG carrying
    // WM_QUERYENDSESSION is consumed, with the result 0. Everything else goes on with false, which
    // is why only the query row of the data table expects handled.
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
    {
        // The three lists grow in step, so index i of each describes the same call.
        eventTypes << eventType;
        // The MSG is copied into the list, so later checks do not depend on the caller's buffer
        // still existing.
        messages << *static_cast<MSG *>(message);
        // Recording the calling thread lets the tests check that filtering happens in the GUI
        // thread even when the message was injected from another thread.
        threads << QThread::currentThread();
        if (eventType == "windows_generic_MSG"
            && static_cast<MSG *>(message)->message == WM_QUERYENDSESSION) {
            *result = 0;
            return true;
        }
        return false;
    }

    QList<QByteArray> eventTypes;
    QList<MSG> messages;
    QList<QThread *> threads;
};

} // namespace

// init gives each test function its own state directory, so state and journal entries read by one
// test come from that test alone.
class TestWinMessages : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void injectedMessageReachesTheFilter_data();
    void injectedMessageReachesTheFilter();
    void injectedFromAnotherThreadRunsInTheGuiThread();
    void noFilterNoAnswer();
    void user32IsTheStandInAndRecordsBlockReasons();
    void shutdownParametersRoundTrip();

private:
    // One temporary directory for the whole run; init makes a subdirectory under it for each test
    // function, and QTemporaryDir removes it all on destruction.
    QTemporaryDir m_dir;
};

// Runs before every test function: a new per-test path plus the default state gives known starting
// values, such as the shutdown level 0x280 that shutdownParametersRoundTrip expects.
void TestWinMessages::init()
{
    QVERIFY(m_dir.isValid());
    WinSim::setStateDir(m_dir.path() + QLatin1Char('/') + QTest::currentTestFunction());
    WinSim::writeState(WinSim::defaultState());
}

void TestWinMessages::injectedMessageReachesTheFilter_data()
{
    // wParam and lParam use 64-bit columns so that comparisons with the fields of the received MSG
    // lose nothing whatever the width of WPARAM and LPARAM.
    QTest::addColumn<uint>("message");
    QTest::addColumn<quint64>("wParam");
    QTest::addColumn<qint64>("lParam");
    QTest::addColumn<bool>("handled");

    QTest::newRow("query end of session")
        << uint(WM_QUERYENDSESSION) << quint64(0) << qint64(ENDSESSION_LOGOFF) << true;
    QTest::newRow("end of session")
        << uint(WM_ENDSESSION) << quint64(1) << qint64(ENDSESSION_LOGOFF) << false;
    QTest::newRow("resume automatic")
        << uint(WM_POWERBROADCAST) << quint64(PBT_APMRESUMEAUTOMATIC) << qint64(0) << false;
    QTest::newRow("suspend") << uint(WM_POWERBROADCAST) << quint64(PBT_APMSUSPEND) << qint64(0)
                             << false;
}

// The filter is installed only around a single injection from the GUI thread, so it must see
// exactly that one message. answer.result is expected to be 0 in every row: the filter writes 0
// for the query, and nothing sets a result for the others.
void TestWinMessages::injectedMessageReachesTheFilter()
{
    QFETCH(uint, message);
    QFETCH(quint64, wParam);
    QFETCH(qint64, lParam);
    QFETCH(bool, handled);

    QWindow window;
    window.create();
    const HWND hwnd = reinterpret_cast<HWND>(window.winId());
    RecordingFilter filter;
    qApp->installNativeEventFilter(&filter);
    const WinSim::MessageResult answer = WinSim::injectMessage(hwnd, message, wParam, lParam);
    // Removed before any check, because a failing QCOMPARE returns early and would otherwise leave
    // a destroyed local installed as a filter.
    qApp->removeNativeEventFilter(&filter);

    QCOMPARE(answer.handled, handled);
    QCOMPARE(answer.result, LRESULT(0));
    // A single entry also shows the message was not delivered twice by another dispatch path.
    QCOMPARE(filter.eventTypes, QList<QByteArray> { "windows_generic_MSG" });
    const MSG &seen = filter.messages.first();
    QCOMPARE(seen.hwnd, hwnd);
    QCOMPARE(seen.message, message);
    QCOMPARE(quint64(seen.wParam), wParam);
    QCOMPARE(qint64(seen.lParam), lParam);
    // This overload of injectMessage takes no time argument, so a nonzero time shows that one was
    // filled in.
    QVERIFY(seen.time != 0);
    QCOMPARE(filter.threads.first(), qApp->thread());
}

// A worker thread injects a full MSG. The result written by the filter must come back to the
// worker, while the filter itself runs once in the GUI thread.
void TestWinMessages::injectedFromAnotherThreadRunsInTheGuiThread()
{
    // A filter that answers with a result of its own, to see it come back.
    class AnsweringFilter : public RecordingFilter
    {
    public:
        // Keeps the base class recording but consumes every message with 1234, so answer.result
        // can only have got that value from this filter.
        bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override
        {
            RecordingFilter::nativeEventFilter(eventType, message, result);
            *result = 1234;
            return true;
        }
    } filter;
    qApp->installNativeEventFilter(&filter);

    // Atomic because the worker writes it and the GUI thread polls it. answer is only read after
    // wait(), which orders it after the worker's write.
    std::atomic<bool> done { false };
    WinSim::MessageResult answer;
    QThread *other = QThread::create([&]() {
        MSG msg {};
        msg.message = WM_POWERBROADCAST;
        msg.wParam = PBT_APMRESUMESUSPEND;
        msg.time = 77;
        msg.pt = POINT { 3, 4 };
        // time and pt are set to unusual values so that the checks below show the whole MSG
        // arrives unchanged.
        answer = WinSim::injectMessage(msg);
        done = true;
    });
    other->start();
    // The thread is joined only after done is set. Joining first would stop the GUI thread from
    // processing events while the worker is still inside injectMessage waiting for the filter's
    // result.
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000); // the GUI thread processes events meanwhile
    other->wait();
    // QThread::create gives an unparented thread, so it is deleted here after it has finished.
    delete other;
    qApp->removeNativeEventFilter(&filter);

    QVERIFY(answer.handled);
    QCOMPARE(answer.result, LRESULT(1234));
    QCOMPARE(filter.threads, QList<QThread *> { qApp->thread() });
    QCOMPARE(filter.eventTypes, QList<QByteArray> { "windows_generic_MSG" });
    const MSG &seen = filter.messages.first();
    QCOMPARE(seen.message, UINT(WM_POWERBROADCAST));
    QCOMPARE(seen.wParam, WPARAM(PBT_APMRESUMESUSPEND));
    QCOMPARE(seen.time, DWORD(77));
    QCOMPARE(seen.pt.x, LONG(3));
    QCOMPARE(seen.pt.y, LONG(4));
}

// With no filter installed, even a query with a null hwnd comes back unhandled with result 0.
void TestWinMessages::noFilterNoAnswer()
{
    const WinSim::MessageResult answer
        = WinSim::injectMessage(nullptr, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    QVERIFY(!answer.handled);
    QCOMPARE(answer.result, LRESULT(0));
}

// Resolves the block-reason functions by library name and checks that they come from
// WinSim::standInDir(). It then follows one create, one destroy and one refused create through
// both the state file and the journal.
void TestWinMessages::user32IsTheStandInAndRecordsBlockReasons()
{
    QWindow window;
    window.create();
    const HWND hwnd = reinterpret_cast<HWND>(window.winId());
    QVERIFY(hwnd);
    const QString reason = QStringLiteral("You are currently connected to VPN. Please, disconnect "
                                          "first or your network settings could be broken");

    // Looked up by name at each use, as the client does.
    auto create = reinterpret_cast<ShutdownBlockReasonCreateFn>(
        QLibrary::resolve(QStringLiteral("user32"), "ShutdownBlockReasonCreate"));
    auto destroy = reinterpret_cast<ShutdownBlockReasonDestroyFn>(
        QLibrary::resolve(QStringLiteral("user32"), "ShutdownBlockReasonDestroy"));
    QVERIFY(create && destroy);
    // dladdr names the file that the create address belongs to, so its directory is where user32
    // was actually loaded from.
    Dl_info info {};
    QVERIFY(dladdr(reinterpret_cast<void *>(create), &info) != 0);
    QCOMPARE(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath(), WinSim::standInDir());

    // The temporary from toStdU16String lives until the end of this full expression, so c_str()
    // stays valid during the call.
    QCOMPARE(create(hwnd, reason.toStdU16String().c_str()), TRUE);
    const QJsonArray reasons
        = WinSim::readState().value("user32").toObject().value("blockReasons").toArray();
    QCOMPARE(reasons.size(), 1);
    QCOMPARE(qint64(reasons.at(0).toObject().value("hwnd").toDouble()), qint64(window.winId()));
    QCOMPARE(reasons.at(0).toObject().value("reason").toString(), reason);

    QCOMPARE(destroy(hwnd), TRUE);
    QCOMPARE(WinSim::readState().value("user32").toObject().value("blockReasons").toArray(),
        QJsonArray());
    // A null window is refused with FALSE and ERROR_INVALID_WINDOW_HANDLE, and the refused call is
    // still journaled, as the third expected line shows.
    QCOMPARE(create(nullptr, u"x"), FALSE);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));

    // Each user32 journal entry becomes "call window-or-null reason -> rc". Destroy has no reason,
    // which leaves the two spaces in its expected line.
    QStringList calls;
    for (const QJsonObject &entry : WinSim::journalEntries()) {
        if (entry.value("who").toString() != QLatin1String("user32"))
            continue;
        calls << QStringLiteral("%1 %2 %3 -> %4")
                     .arg(entry.value("call").toString())
                     .arg(qint64(entry.value("hwnd").toDouble()) == qint64(window.winId())
                             ? "window"
                             : "null")
                     .arg(entry.value("reason").toString())
                     .arg(entry.value("rc").toInt());
    }
    QCOMPARE(calls,
        (QStringList { "ShutdownBlockReasonCreate window " + reason + " -> 1",
            "ShutdownBlockReasonDestroy window  -> 1", "ShutdownBlockReasonCreate null x -> 0" }));
}

void TestWinMessages::shutdownParametersRoundTrip()
{
    DWORD level = 0;
    DWORD flags = 7;
    // flags starts at 7 and level at 0 so that reading back 0 and 0x280 shows that the call wrote
    // both.
    QCOMPARE(GetProcessShutdownParameters(&level, &flags), TRUE);
    QCOMPARE(level, DWORD(0x280));
    QCOMPARE(flags, DWORD(0));

    // 0x280 + 1 gives 0x281, read back both through the API and from the state.
    QCOMPARE(SetProcessShutdownParameters(level + 1, flags), TRUE);
    QCOMPARE(GetProcessShutdownParameters(&level, &flags), TRUE);
    QCOMPARE(level, DWORD(0x281));
    // Parameters are kept per process, under shutdown and keyed by this process's pid as a decimal
    // string.
    const QJsonObject own = WinSim::readState()
                                .value("shutdown")
                                .toObject()
                                .value(QString::number(::getpid()))
                                .toObject();
    QCOMPARE(own, (QJsonObject { { "level", 0x281 }, { "flags", 0 } }));

    // 0x3FF is accepted together with SHUTDOWN_NORETRY.
    QCOMPARE(SetProcessShutdownParameters(0x3FF, SHUTDOWN_NORETRY), TRUE);
    QCOMPARE(GetProcessShutdownParameters(&level, &flags), TRUE);
    QCOMPARE(level, DWORD(0x3FF));
    QCOMPARE(flags, DWORD(SHUTDOWN_NORETRY));

    // A level above 0x3FF, such as 0x500, fails with ERROR_INVALID_PARAMETER. The unknown flag 0x2
    // is refused next, and the level stays 0x3FF, so a refused set changes nothing.
    QCOMPARE(SetProcessShutdownParameters(0x500, 0), FALSE);
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    QCOMPARE(SetProcessShutdownParameters(0x280, 0x2), FALSE);
    QCOMPARE(GetProcessShutdownParameters(&level, &flags), TRUE);
    QCOMPARE(level, DWORD(0x3FF));
    // A null level pointer makes the read fail.
    QCOMPARE(GetProcessShutdownParameters(nullptr, &flags), FALSE);

    // Refused calls are journaled too: the two accepted and the two refused sets make 4.
    int sets = 0;
    for (const QJsonObject &entry : WinSim::journalEntries())
        sets += entry.value("call").toString() == QLatin1String("SetProcessShutdownParameters");
    QCOMPARE(sets, 4);
}

// QTEST_MAIN creates a GUI application, which QWindow::create and the native event filters need.
QTEST_MAIN(TestWinMessages)
#include "tst_winmessages.moc"
