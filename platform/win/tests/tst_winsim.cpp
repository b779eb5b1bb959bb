// The stand-in layer itself: command mapping, load by name, named events across
// processes, process snapshots of real processes, and route-change delivery.
#include "platform/win/winkernel.h"
#include "platform/win/winnetio.h"
#include "platform/win/winsim.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLibrary>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <dlfcn.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The returned string must outlive every c_str() taken from it, so callers keep it in a named
// variable when the pointer is used after the expression ends.
std::u16string wide(const QString &text)
{
    return text.toStdU16String();
}

// Path of the helper program in WinSim::standInDir(). namedEventAcrossProcesses passes it an event
// name and a timeout.
QString winsimWaiter()
{
    return WinSim::standInDir() + QStringLiteral("/winsim-wait-event");
}

// One record per route-change callback; thread records which thread ran the callback.
struct Notification
{
    QString dest;
    int prefix;
    int type;
    Qt::HANDLE thread;
};

// Returns the pids of one process snapshot. If no snapshot can be taken, the list is empty, so
// every contains() check reports the pid as absent.
QList<DWORD> snapshotPids()
{
    QList<DWORD> pids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return pids;
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        pids << entry.th32ProcessID;
    CloseHandle(snapshot);
    return pids;
}

// Returns the state letter from /proc/<pid>/stat, or 0 if it cannot be read. The name in
// parentheses may itself hold ')' or blanks, so the search uses the last ')': for "123 (sleep) Z
// 1", close + 2 is 'Z'.
char procState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() ? text.at(close + 2) : 0;
}

// Guards g_notifications, because the callback runs on a thread other than the test's.
std::mutex g_mutex;
QList<Notification> g_notifications;

// The address bytes are read in memory order, which for S_addr is network order, so bytes[0] is
// the first dotted part. Only the IPv4 member is read, and the context argument is unused.
void WINAPI onRouteChange(PVOID, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type)
{
    std::lock_guard<std::mutex> locker(g_mutex);
    char text[64] = {};
    const auto *bytes
        = reinterpret_cast<const UCHAR *>(&row->DestinationPrefix.Prefix.Ipv4.sin_addr.S_un.S_addr);
    qsnprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    g_notifications.append({ QString::fromLatin1(text), row->DestinationPrefix.PrefixLength, type,
        QThread::currentThreadId() });
}

} // namespace

// As in the other test class, init gives each test function its own state directory under m_dir.
class TestWinSim : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void runsInPrivateNetworkNamespace();
    void commandNamesResolveToStandIns_data();
    void commandNamesResolveToStandIns();
    void libraryLoadedByNameIsTheStandIn();
    void namedEventAcrossProcesses();
    void namedEventLifetime();
    void autoResetEventIsConsumedByOneWait();
    void snapshotListsRealProcesses();
    void snapshotLeavesOutExitedProcesses();
    void terminateEndsTheProcessOfTheHandle();
    void routeChangesArriveOnTheirOwnThread();
    void shellSplitsParametersLikeWindows_data();
    void shellSplitsParametersLikeWindows();

private:
    QTemporaryDir m_dir;
};

void TestWinSim::init()
{
    QVERIFY(m_dir.isValid());
    WinSim::setStateDir(m_dir.path() + QLatin1Char('/') + QTest::currentTestFunction());
    WinSim::writeState(WinSim::defaultState());
}

// Compares this process's network namespace link with that of pid 1. An empty link means it could
// not be read, and that fails too.
void TestWinSim::runsInPrivateNetworkNamespace()
{
    const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
    const QString init = QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net"));
    QVERIFY2(!own.isEmpty() && own != init, "system tests must run under unshare -n");
}

// Bare names gain .exe, a name already ending in .exe keeps it, and each maps into
// WinSim::standInDir().
void TestWinSim::commandNamesResolveToStandIns_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("route") << "route"
                           << "route.exe";
    QTest::newRow("netsh") << "netsh"
                           << "netsh.exe";
    QTest::newRow("schtasks.exe") << "schtasks.exe"
                                  << "schtasks.exe";
    QTest::newRow("ping") << "ping"
                          << "ping.exe";
}

void TestWinSim::commandNamesResolveToStandIns()
{
    QFETCH(QString, program);
    QFETCH(QString, fileName);
    const QString resolved = WinSim::resolveProgram(program);
    QCOMPARE(resolved, WinSim::standInDir() + QLatin1Char('/') + fileName);
    QVERIFY(!resolved.startsWith(QLatin1String("/usr")));
    QVERIFY(!resolved.startsWith(QLatin1String("/sbin")));
    // An absolute path is returned unchanged; only bare command names are mapped.
    QCOMPARE(WinSim::resolveProgram(QStringLiteral("/bin/sh")), QStringLiteral("/bin/sh"));
    // Only route and netsh must exist as executable files; for the other rows only the mapping is
    // checked.
    if (program == QLatin1String("route") || program == QLatin1String("netsh"))
        QVERIFY(QFileInfo(resolved).isExecutable());
}

void TestWinSim::libraryLoadedByNameIsTheStandIn()
{
    // Each library is loaded by its bare Windows name, and dladdr on one symbol from each shows
    // which file it came from.
    for (const char *name : { "Iphlpapi", "Ws2_32" }) {
        QLibrary library(QString::fromLatin1(name));
        QVERIFY2(library.load(), qPrintable(library.errorString()));
        void *symbol = reinterpret_cast<void *>(
            library.resolve(qstrcmp(name, "Iphlpapi") == 0 ? "GetIpForwardTable2" : "inet_ntop"));
        QVERIFY(symbol);
        Dl_info info {};
        QVERIFY(dladdr(symbol, &info) != 0);
        QCOMPARE(QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath(), WinSim::standInDir());
    }
}

// A separate process waits on a manual-reset event created here. waitForFinished(300) returning
// false shows it still blocks before SetEvent, and exit code 0 follows once the event is set.
void TestWinSim::namedEventAcrossProcesses()
{
    const std::u16string name = wide(QStringLiteral("qopenvpn_exit_event_0"));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    QVERIFY(event);
    // A new name gives ERROR_SUCCESS. Creating an existing name gives ERROR_ALREADY_EXISTS
    // instead, as namedEventLifetime checks.
    QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));

    QProcess waiter;
    waiter.start(
        winsimWaiter(), { QStringLiteral("qopenvpn_exit_event_0"), QStringLiteral("20000") });
    QVERIFY(waiter.waitForStarted());
    QVERIFY(!waiter.waitForFinished(300)); // not signalled yet: still waiting
    QVERIFY(SetEvent(event));
    QVERIFY(waiter.waitForFinished(10000));
    QCOMPARE(waiter.exitCode(), 0);
    // A manual-reset event stays set for later waiters too.
    QCOMPARE(WinSim::waitForNamedEvent(QStringLiteral("qopenvpn_exit_event_0"), 0), 1);
    QVERIFY(CloseHandle(event));
}

void TestWinSim::namedEventLifetime()
{
    // The name holds a backslash, a blank and a slash, all of which must work within one event
    // name.
    const std::u16string name = wide(QStringLiteral("Global\\zavix test/event"));
    QVERIFY(!OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
    QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    QVERIFY(first);
    // A create with an existing name returns another handle to the same event, and
    // ERROR_ALREADY_EXISTS reports that.
    HANDLE second = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
    QVERIFY(second);
    QCOMPARE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    QCOMPARE(WaitForSingleObject(second, 50), DWORD(WAIT_TIMEOUT)); // initial state of the first
    QVERIFY(CloseHandle(first));
    HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    QVERIFY(opened); // the second handle keeps it alive
    QVERIFY(CloseHandle(second));
    QVERIFY(CloseHandle(opened));
    QVERIFY(!OpenEventW(SYNCHRONIZE, FALSE, name.c_str())); // last handle closed: gone

    // A leftover file of a crashed process is no event.
    QFile leftover(WinSim::stateDir() + QStringLiteral("/events/crashed"));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("11");
    leftover.close();
    QCOMPARE(WinSim::waitForNamedEvent(QStringLiteral("crashed"), 0), -1);
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, wide(QStringLiteral("crashed")).c_str());
    QVERIFY(fresh);
    QCOMPARE(GetLastError(), DWORD(ERROR_SUCCESS));
    QCOMPARE(WaitForSingleObject(fresh, 0), DWORD(WAIT_TIMEOUT));
    QVERIFY(CloseHandle(fresh));
    // A second close of the same handle fails.
    QVERIFY(!CloseHandle(fresh));
}

// The event starts signalled, and the first wait consumes it. SetEvent signals it again, and
// waitForNamedEvent consumes that one too, so the final wait times out.
void TestWinSim::autoResetEventIsConsumedByOneWait()
{
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, wide(QStringLiteral("auto")).c_str());
    QVERIFY(event);
    QCOMPARE(WaitForSingleObject(event, 0), DWORD(WAIT_OBJECT_0));
    QCOMPARE(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    QVERIFY(SetEvent(event));
    QCOMPARE(WinSim::waitForNamedEvent(QStringLiteral("auto"), 1000), 1);
    QCOMPARE(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(event);
}

void TestWinSim::snapshotListsRealProcesses()
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    QVERIFY(child.waitForStarted());
    const DWORD pid = static_cast<DWORD>(child.processId());

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    QVERIFY(snapshot != INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof(entry);
    QString name;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid)
            name = QString::fromUtf16(entry.szExeFile);
    }
    // The enumeration ends by Process32NextW failing with ERROR_NO_MORE_FILES.
    QCOMPARE(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);
    // szExeFile holds the bare executable name, without a directory.
    QCOMPARE(name, QStringLiteral("sleep"));

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    QVERIFY(process);
    WCHAR path[MAX_PATH] = {};
    QVERIFY(GetModuleFileNameExW(process, nullptr, path, MAX_PATH) > 0);
    // canonicalFilePath resolves links, since /bin may be a link to /usr/bin.
    QCOMPARE(QString::fromUtf16(path), QFileInfo(QStringLiteral("/bin/sleep")).canonicalFilePath());
    CloseHandle(process);

    WinSim::updateState([](QJsonObject &state) {
        // denyOpen lists executable names for which OpenProcess is then refused with
        // ERROR_ACCESS_DENIED, even for a process opened successfully above.
        state.insert("process", QJsonObject { { "denyOpen", QJsonArray { "sleep" } } });
        return true;
    });
    QVERIFY(!OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    child.kill();
    child.waitForFinished();
}

void TestWinSim::snapshotLeavesOutExitedProcesses()
{
    // A child that has exited and is not reaped yet (a zombie) is no longer running:
    // waits for a program to stop must not wait for whoever reaps it.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // _exit skips the exit handlers of the copied parent state.
    if (child == 0)
        ::_exit(0);
    // Polls until the child is a zombie, so the snapshot is taken after exit but before reaping.
    QTRY_COMPARE(procState(child), 'Z');
    // The result is stored and checked only after waitpid, so a failed check still leaves no
    // zombie behind.
    const bool listed = snapshotPids().contains(DWORD(child));
    // Own pid must be listed, which shows the snapshot works at all.
    QVERIFY(snapshotPids().contains(DWORD(::getpid())));
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(!listed);
}

void TestWinSim::terminateEndsTheProcessOfTheHandle()
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), { QStringLiteral("30") });
    QVERIFY(child.waitForStarted());
    HANDLE process = OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(child.processId()));
    QVERIFY(process);
    QCOMPARE(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT));
    QVERIFY(TerminateProcess(process, 1));
    QCOMPARE(WaitForSingleObject(process, 10000), DWORD(WAIT_OBJECT_0));
    QVERIFY(child.waitForFinished(10000));
    // CrashExit means the child ended by a signal, not by exiting with the code 1 given to
    // TerminateProcess.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // Ended: Windows refuses it as denied access, and nothing else is hit.
    QVERIFY(!TerminateProcess(process, 1));
    QCOMPARE(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(process);
    // A null handle fails with ERROR_INVALID_HANDLE rather than ERROR_ACCESS_DENIED.
    QVERIFY(!TerminateProcess(nullptr, 1));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

void TestWinSim::routeChangesArriveOnTheirOwnThread()
{
    QLibrary library(QStringLiteral("Iphlpapi"));
    auto notify = reinterpret_cast<NotifyRouteChange2Fn>(library.resolve("NotifyRouteChange2"));
    auto cancel
        = reinterpret_cast<CancelMibChangeNotify2Fn>(library.resolve("CancelMibChangeNotify2"));
    QVERIFY(notify && cancel);
    {
        // Cleared before registering, so only notifications caused by this test are counted.
        std::lock_guard<std::mutex> locker(g_mutex);
        g_notifications.clear();
    }
    HANDLE handle = nullptr;
    // FALSE asks for no initial notification, so the only expected callback is for the route added
    // below.
    QCOMPARE(notify(AF_UNSPEC, onRouteChange, nullptr, FALSE, &handle), ULONG(NO_ERROR));

    QProcess route;
    route.start(WinSim::resolveProgram(QStringLiteral("route")),
        { "add", "0.0.0.0/1", "0.0.0.0", "metric", "150", "if", "1" });
    QVERIFY(route.waitForFinished());
    QCOMPARE(route.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        [] {
            std::lock_guard<std::mutex> locker(g_mutex);
            return !g_notifications.isEmpty();
        }(),
        5000);
    QCOMPARE(cancel(handle), ULONG(NO_ERROR));
    std::lock_guard<std::mutex> locker(g_mutex);
    // One route add must produce exactly one notification, with no duplicates.
    QCOMPARE(g_notifications.size(), 1);
    QCOMPARE(g_notifications.first().dest, QStringLiteral("0.0.0.0"));
    QCOMPARE(g_notifications.first().prefix, 1);
    QCOMPARE(g_notifications.first().type, int(MibAddInstance));
    QVERIFY(g_notifications.first().thread != QThread::currentThreadId());
}

// A blank outside quotes splits arguments, quotes keep a blank inside one argument, and
// backslash-quote gives a literal quote. Two backslashes before a closing quote become one, so
// "C:\dir\\" yields C:\dir\.
void TestWinSim::shellSplitsParametersLikeWindows_data()
{
    QTest::addColumn<QString>("parameters");
    QTest::addColumn<QStringList>("argv");
    QTest::newRow("plain") << "-D --elevated" << QStringList { "-D", "--elevated" };
    QTest::newRow("quoted blank") << "\"x --update=C:\\p\" --elevated"
                                  << QStringList { "x --update=C:\\p", "--elevated" };
    QTest::newRow("escaped quote") << "\"a\\\"b\" c" << QStringList { "a\"b", "c" };
    QTest::newRow("trailing backslashes")
        << "\"C:\\dir\\\\\" x" << QStringList { "C:\\dir\\", "x" };
}

// Runs /bin/true with the runas verb and reads the last journal entry, which must be this
// ShellExecuteExW call with its parameters split into argv. The strings are named locals so the
// pointers in info stay valid during the call.
void TestWinSim::shellSplitsParametersLikeWindows()
{
    QFETCH(QString, parameters);
    QFETCH(QStringList, argv);
    const std::u16string file = wide(QStringLiteral("/bin/true"));
    const std::u16string params = wide(parameters);
    const std::u16string verb = wide(QStringLiteral("runas"));
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof(info);
    info.lpVerb = verb.c_str();
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_SHOW;
    QVERIFY(ShellExecuteExW(&info));
    const QJsonObject last = WinSim::journalEntries().last();
    QCOMPARE(last.value("call").toString(), QStringLiteral("ShellExecuteExW"));
    QCOMPARE(last.value("verb").toString(), QStringLiteral("runas"));
    QStringList got;
    for (const QJsonValue &v : last.value("argv").toArray())
        got << v.toString();
    QCOMPARE(got, argv);
}

// No GUI application is created, because these tests use no windows.
QTEST_GUILESS_MAIN(TestWinSim)
#include "tst_winsim.moc"
