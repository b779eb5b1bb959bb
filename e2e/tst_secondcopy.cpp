// A second copy of the client started while the first one is connected, with its protection in
// force, inside the local service, in every way that can miss the first copy's lock or meet
// something that impersonates it: the lock removed (ipcrm), another IPC namespace, another
// temporary folder, both, another IPC and network namespace and temporary folder (where only the
// first copy's recorded OpenVPN tells of it), a count left on the lock by a program that ended or
// held by one that runs, a set of another user's left before the first copy started, and an
// impostor on the channel's socket file or abstract name. In every row the first copy keeps
// running, connected, with the same OpenVPN; its protection (the stand-in machine's routes, DNS
// servers and firewall rules, and the namespace's real routes and devices), its log (which only
// grows) and its settings stay as they were; and the second copy either hands over (exit status
// 0, naming the copy that answered) or, where it cannot reach the first copy, says so in a message
// box and its log, naming what runs or holds the name, and ends with 1. It never runs beside it.
//
// Runs inside the local service (its client namespace is the test's network), in a mount and IPC
// namespace of its own, on an X server of its own.

#include "core/constants.h"
#include "core/settings.h"
#include "instancepeers.h"
#include "processalive.h"
#include "programfolder.h"
#include "runstate.h"
#include "shelltestmain.h"
#include "testnamespace.h"
#include "zavixprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <csignal>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

const QString windowTitle = QStringLiteral("ZAVIX");
// The client's own message boxes carry the application's name.
const QString boxTitle = QStringLiteral("zavix");
const QString closeBoxTitle = QStringLiteral("ZAVIX Client Software");
constexpr int startTimeoutMs = 60000;

const QStringList openVpnPrograms { QStringLiteral("openvpn-openssl.exe"),
    QStringLiteral("openvpn-libressl.exe"), QStringLiteral("openvpn") };

// The instance probe of the services' tests: what another program may do with the lock's key.
QString probe()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instanceprobe");
}

} // namespace

class TestSecondCopy : public QObject
{
    Q_OBJECT

public:
    explicit TestSecondCopy(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void initTestCase();
    void cleanup();
    void secondCopyNeverRunsBeside_data();
    void secondCopyNeverRunsBeside();

private:
    QByteArray log() const { return folder->read(QStringLiteral("log.txt")); }
    bool isConnectedNow() const
    {
        const QByteArray text = log();
        return text.lastIndexOf("onConnected()") > text.lastIndexOf("onDisconnected()");
    }
    bool waitForLogOf(const QByteArray &text, ZavixProcess &run, int timeoutMs) const;
    // Closes the run's window and agrees to every question on the way out.
    int closeAgreeing(ZavixProcess &run) const;

    XServer *x;
    std::unique_ptr<ProgramFolder> folder;
    QByteArray cleanSettings;
    QByteArray cleanState;
};

void TestSecondCopy::initTestCase()
{
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
    folder = std::make_unique<ProgramFolder>();
    QString error;
    QVERIFY2(folder->prepare(&error), qPrintable(error));
    // A copy of the OpenVPN stand-in rather than a link: the client recognises its OpenVPN by
    // the program's path, which must be this folder's own.
    const QString openVpn = folder->path(QStringLiteral("openvpn-openssl.exe"));
    QVERIFY(QFile::remove(openVpn));
    QVERIFY(QFile::copy(
        qEnvironmentVariable("ZAVIX_BIN_DIR") + QStringLiteral("/openvpn-openssl.exe"), openVpn));

    // Signed in, with the last connect's choice and every protection on: the start connects by
    // itself.
    std::unique_ptr<Settings> settings(
        Settings::createForFile(folder->path(QStringLiteral("zavix.conf"))));
    settings->writeEncrypted(
        QStringLiteral("username"), qEnvironmentVariable("ZAVIX_SERVICE_USER"));
    settings->writeEncrypted(
        QStringLiteral("password"), qEnvironmentVariable("ZAVIX_SERVICE_PASSWORD"));
    settings->sync();
    settings.reset();
    folder->setSetting(QStringLiteral("AutoConnect"), QStringLiteral("true"));
    folder->setSetting(QStringLiteral("Protocol"), QStringLiteral("OpenVPN 128-bit"));
    folder->setSetting(QStringLiteral("group_settings_openvpn/location"), QStringLiteral("nl3"));
    folder->setSetting(QStringLiteral("group_settings_openvpn/port"), QStringLiteral("UDP-53"));
    folder->setSetting(QStringLiteral("group_settings_openvpn/portwithProxy"), "UDP-53");
    folder->setSetting(QStringLiteral("group_settings_openvpn/killswitch"), true);
    folder->setSetting(QStringLiteral("group_settings_openvpn/proxyLocation"), noProxyLocationId);
    folder->setSetting(QStringLiteral("VpnDropProtection"), QStringLiteral("true"));
    folder->setSetting(QStringLiteral("minimizeOnClose2"), QStringLiteral("false"));
    folder->setSetting(QStringLiteral("dontDNS"), false);
    folder->setSetting(QStringLiteral("disableDNSOnPhysicalNIC"), QStringLiteral("true"));
    folder->setSetting(QStringLiteral("blockIPv6"), QStringLiteral("true"));
    cleanSettings = folder->read(QStringLiteral("zavix.conf"));
    cleanState = folder->read(QStringLiteral("winsim/state.json"));
}

// Every row starts from the same folder and without a lock set; a failed row's copies end.
void TestSecondCopy::cleanup()
{
    for (qint64 pid : processesOf(folder->path()))
        ::kill(pid_t(pid), SIGTERM);
    if (!QTest::qWaitFor([this] { return processesOf(folder->path()).isEmpty(); }, 30000)) {
        for (qint64 pid : processesOf(folder->path()))
            ::kill(pid_t(pid), SIGKILL);
        (void)QTest::qWaitFor([this] { return processesOf(folder->path()).isEmpty(); }, 10000);
    }
    folder->write(QStringLiteral("zavix.conf"), cleanSettings);
    folder->write(QStringLiteral("winsim/state.json"), cleanState);
    InstancePeers::removeLockSet();
    QFile::remove(QDir::tempPath() + QStringLiteral("/zavix.ipcServer"));
    QDir().rmdir(folder->path(QStringLiteral("zavix.lock")));
}

bool TestSecondCopy::waitForLogOf(const QByteArray &text, ZavixProcess &run, int timeoutMs) const
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (log().contains(text))
            return true;
        if (!run.isRunning())
            return false;
        QTest::qWait(50);
    }
    return false;
}

int TestSecondCopy::closeAgreeing(ZavixProcess &run) const
{
    const quint32 window = x->waitForShownWindow(run.pid(), windowTitle, startTimeoutMs);
    if (!window)
        return -3;
    x->close(window);
    QElapsedTimer waited;
    waited.start();
    while (run.isRunning() && waited.elapsed() < 30000) {
        for (const quint32 box : x->windows(run.pid(), closeBoxTitle)) {
            if (x->isShown(box))
                runProgram(QStringLiteral("xdotool"),
                    { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
                        QStringLiteral("key"), QStringLiteral("Return") });
        }
        QTest::qWait(100);
    }
    return run.exitCode(1000);
}

void TestSecondCopy::secondCopyNeverRunsBeside_data()
{
    // Before the first copy starts: what another program left at the lock's key, or an impostor
    // on the channel's abstract name. Once it is connected: its lock removed, a count added on
    // the lock (by a program that ends, or one that runs on), an impostor's socket file put in
    // place of its own. The second copy: in another IPC namespace, network namespace, temporary
    // folder. What it does: hands over (0) or tells it cannot (1), and what its log says
    // (%first: the first copy's process, %folder: the program folder, %test: this test's
    // process and program).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("otherIpc");
    QTest::addColumn<bool>("otherNetwork");
    QTest::addColumn<bool>("otherTemp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");

    const QString answeredFile = QStringLiteral("the running copy was asked to show its window "
                                                "over %temp/zavix.ipcServer and answered: process "
                                                "%first of user root, program %folder/zavix");
    const QString answeredName = QStringLiteral("the running copy was asked to show its window "
                                                "over the abstract name zavix.ipcServer and "
                                                "answered: process %first of user root, program "
                                                "%folder/zavix");
    const QString outsideTheLock = QStringLiteral("a running copy serves zavix.ipcServer although "
                                                  "the single-instance lock was free: process "
                                                  "%first");
    const QString heldByFirst
        = QStringLiteral("single-instance lock not taken: held by process %first of user root");
    const QString alreadyRunning
        = QStringLiteral("Zavix is already running on this computer: "
                         "process %first of user root, program "
                         "%folder/zavix. Only one copy can run at a time.");

    QTest::newRow("lock removed") << ""
                                  << "lock removed" << false << false << false << 0
                                  << QStringList { outsideTheLock, answeredFile };
    QTest::newRow("lock removed, another temporary folder")
        << ""
        << "lock removed" << false << false << true << 0
        << QStringList { outsideTheLock, answeredName };
    QTest::newRow("another IPC namespace")
        << ""
        << "" << true << false << false << 0 << QStringList { outsideTheLock, answeredFile };
    QTest::newRow("another IPC namespace and temporary folder")
        << ""
        << "" << true << false << true << 0 << QStringList { outsideTheLock, answeredName };
    QTest::newRow("another temporary folder")
        << ""
        << "" << false << false << true << 0 << QStringList { heldByFirst, answeredName };
    // Only the program folder's lock tells of the first copy (and its OpenVPN, recorded in the
    // folder's settings).
    QTest::newRow("another IPC and network namespace and temporary folder")
        << ""
        << "" << true << true << true << 1
        << QStringList { QStringLiteral("the program folder's lock is held although the "
                                        "single-instance lock was free: %folder/zavix.lock is "
                                        "locked by process %first"),
               alreadyRunning
                   + QStringLiteral(" This copy cannot reach it (it runs in another network "
                                    "namespace, with another temporary folder)") };
    // Where the folder's lock cannot be made (the file cannot be opened), the recorded OpenVPN
    // still tells of the first copy.
    QTest::newRow("another IPC and network namespace and temporary folder, no folder lock")
        << "no folder lock"
        << "" << true << true << true << 1
        << QStringList { QStringLiteral("the program folder has no lock: open: Is a directory"),
               QStringLiteral("the OpenVPN recorded in %folder/zavix.conf ( process "),
               QStringLiteral("belongs to a running copy: process %first"),
               alreadyRunning
                   + QStringLiteral(" This copy cannot reach it (it runs in another network "
                                    "namespace, with another temporary folder)") };
    QTest::newRow("a count left on the lock by a program that ended")
        << ""
        << "count left" << false << false << false << 0
        << QStringList { QStringLiteral("single-instance lock taken over (no running copy held "
                                        "it): a count of 2 left by process "),
               outsideTheLock, answeredFile };
    QTest::newRow("a count held on the lock by another program")
        << ""
        << "count held" << false << false << false << 0
        << QStringList { QStringLiteral("single-instance lock taken over (no running copy held "
                                        "it): a count of 2 left by %test"),
               outsideTheLock, answeredFile };
    QTest::newRow("another user's set left at the lock's key")
        << "other user's set"
        << "" << false << false << false << 0 << QStringList { heldByFirst, answeredFile };
    QTest::newRow("an impostor on the socket file, from another network namespace")
        << ""
        << "file impostor" << false << true << false << 1
        << QStringList { heldByFirst,
               alreadyRunning
                   + QStringLiteral(" Its window cannot be shown: the name it listens on is held "
                                    "by %test.") };
    QTest::newRow("an impostor on the socket file")
        << ""
        << "file impostor" << false << false << false << 0
        << QStringList { heldByFirst, answeredName };
    QTest::newRow("an impostor on the abstract name, from another temporary folder")
        << "name impostor"
        << "" << false << false << true << 1
        << QStringList { heldByFirst,
               alreadyRunning
                   + QStringLiteral(" Its window cannot be shown: the name it listens on is held "
                                    "by %test.") };
    QTest::newRow("an impostor on the abstract name")
        << "name impostor"
        << "" << false << false << false << 0 << QStringList { heldByFirst, answeredFile };
}

void TestSecondCopy::secondCopyNeverRunsBeside()
{
    QFETCH(QString, before);
    QFETCH(QString, change);
    QFETCH(bool, otherIpc);
    QFETCH(bool, otherNetwork);
    QFETCH(bool, otherTemp);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    const QString temp = QDir::tempPath();
    const QString socketFile = temp + QStringLiteral("/zavix.ipcServer");
    const QJsonObject clean = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY2(!hasHalfRoutes(clean), "the kill switch of an earlier case is in place");

    int nameImpostor = -1;
    const auto closeName = qScopeGuard([&nameImpostor] {
        if (nameImpostor != -1)
            ::close(nameImpostor);
    });
    if (before == QLatin1String("name impostor")) {
        nameImpostor = InstancePeers::listenOnAbstractName(ipcServerName);
        QVERIFY(nameImpostor != -1);
    } else if (before == QLatin1String("no folder lock")) {
        // A folder where the file would be (the file the rows before left goes).
        QFile::remove(folder->path(QStringLiteral("zavix.lock")));
        QVERIFY(QDir().mkpath(folder->path(QStringLiteral("zavix.lock"))));
    } else if (before == QLatin1String("other user's set")) {
        // User nobody's program made the lock's set closed to others, with a count on it, and
        // ended. It runs from the build, which may lie in a folder closed to other users.
        const QString closed = TestNamespace::closedToOthers(probe());
        if (!closed.isEmpty())
            QSKIP(qPrintable(QStringLiteral("user nobody cannot reach the build: ") + closed));
        QProcess squatter;
        squatter.start(QStringLiteral("/usr/bin/setpriv"),
            { "--reuid=65534", "--regid=65534", "--clear-groups", probe(), "squat", "600", "1",
                "noundo", "exit" });
        QVERIFY(squatter.waitForFinished(30000));
        QCOMPARE(squatter.readAllStandardOutput().trimmed(), QByteArray("squatted"));
    }

    // The first copy connects by itself and puts its protection in place.
    QFile::remove(folder->path(QStringLiteral("log.txt")));
    ZavixProcess first(*folder);
    first.start();
    QVERIFY2(waitForLogOf("onConnected()", first, startTimeoutMs), log().right(4000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(hasHalfRoutes(protectionState(folder->path("winsim"))), 10000);
    if (before == QLatin1String("other user's set"))
        QVERIFY2(log().contains("single-instance lock taken over (no running copy held it): a "
                                "count of 1 left by process"),
            log().left(4000).constData());
    // Its channel answers (it opens it last as it starts, which may come after the connect).
    QVERIFY(QTest::qWaitFor(
        [&socketFile] { return InstancePeers::channelAnswers(socketFile); }, startTimeoutMs));
    const QByteArray request = "void Model::ipcServerNewConnection()";
    QTRY_VERIFY_WITH_TIMEOUT(log().count(request) == 1, 10000);
    // Written as it opened the channel, before it answered.
    if (before == QLatin1String("name impostor"))
        QVERIFY2(log().contains("zavix.ipcServer listens on its socket file only: abstract name "
                                "zavix.ipcServer: the name is in use"),
            log().right(4000).constData());
    const QJsonObject protection = protectionState(folder->path(QStringLiteral("winsim")));
    const QByteArray network = namespaceNetwork();
    const QList<qint64> openVpn = processesOf(folder->path(), first.pid(), openVpnPrograms);
    QVERIFY(!openVpn.isEmpty());
    const QByteArray firstLog = log();
    const QByteArray settings = folder->read(QStringLiteral("zavix.conf"));

    QLocalServer fileImpostor;
    QProcess countHolder;
    const auto endCountHolder = qScopeGuard([&countHolder] {
        countHolder.closeWriteChannel();
        countHolder.waitForFinished(10000);
    });
    if (change == QLatin1String("lock removed")) {
        QVERIFY(InstancePeers::lockSet() != -1);
        QCOMPARE(::semctl(InstancePeers::lockSet(), 0, IPC_RMID), 0);
    } else if (change == QLatin1String("count left")) {
        QProcess squatter;
        squatter.start(probe(), { "squat", "666", "1", "noundo", "exit" });
        QVERIFY(squatter.waitForFinished(30000));
        QCOMPARE(squatter.readAllStandardOutput().trimmed(), QByteArray("squatted"));
    } else if (change == QLatin1String("count held")) {
        // This test, which is no copy, adds to the count (with the kernel's undo) and runs on.
        struct sembuf hold;
        std::memset(&hold, 0, sizeof hold);
        hold.sem_op = 1;
        hold.sem_flg = SEM_UNDO;
        QCOMPARE(::semop(InstancePeers::lockSet(), &hold, 1), 0);
    } else if (change == QLatin1String("file impostor")) {
        // Put in place of the first copy's socket file in one step.
        QVERIFY(fileImpostor.listen(temp + QStringLiteral("/foreign")));
        QCOMPARE(::rename(QFile::encodeName(temp + QStringLiteral("/foreign")).constData(),
                     QFile::encodeName(socketFile).constData()),
            0);
    }

    // The second copy: the program, in namespaces of its own where asked.
    const QString otherTempPath = temp + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(otherTempPath));
    if (otherTemp)
        qputenv("TMPDIR", QFile::encodeName(otherTempPath));
    QStringList unshare;
    if (otherIpc)
        unshare << QStringLiteral("-i");
    if (otherNetwork)
        unshare << QStringLiteral("-n");
    ZavixProcess second(
        *folder, unshare.isEmpty() ? QString() : QStringLiteral("/usr/bin/unshare"));
    qputenv("TMPDIR", QFile::encodeName(temp));
    if (unshare.isEmpty())
        second.start();
    else
        second.start(unshare + QStringList { folder->program() });
    if (exitCode != 0) {
        // It says so where the user sees it: a message box, answered as a user does.
        const quint32 box = x->waitForShownWindow(second.pid(), boxTitle, startTimeoutMs);
        if (!box)
            qWarning().noquote() << second.console().left(6000);
        QVERIFY(box);
        runProgram(QStringLiteral("xdotool"),
            { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
                QStringLiteral("key"), QStringLiteral("Return") });
    }
    QCOMPARE(second.exitCode(2 * startTimeoutMs), exitCode);
    const QByteArray console = second.console();
    for (QString text : said) {
        text.replace(QLatin1String("%first"), QString::number(first.pid()))
            .replace(QLatin1String("%folder"), folder->path())
            .replace(QLatin1String("%temp"), otherTemp ? otherTempPath : temp)
            .replace(QLatin1String("%test"),
                QStringLiteral("process %1 of user root, program %2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(QCoreApplication::applicationFilePath()));
        if (!console.contains(text.toUtf8()))
            qWarning().noquote() << console.right(6000);
        QVERIFY2(console.contains(text.toUtf8()), qPrintable(text));
    }
    // It ended before it read or wrote anything of the program folder as a running copy does.
    QVERIFY2(!console.contains("app params"), console.right(4000).constData());
    if (change == QLatin1String("count held")) {
        struct sembuf giveBack;
        std::memset(&giveBack, 0, sizeof giveBack);
        giveBack.sem_op = -1;
        giveBack.sem_flg = IPC_NOWAIT;
        ::semop(InstancePeers::lockSet(), &giveBack, 1);
    }

    // The first copy runs on, connected through the same OpenVPN, with its protection, log and
    // settings as they were.
    QVERIFY(first.isRunning());
    for (qint64 pid : openVpn)
        QVERIFY2(processAlive(pid), qPrintable(QString::number(pid)));
    QVERIFY(isConnectedNow());
    const QByteArray logNow = log();
    QVERIFY2(logNow.startsWith(firstLog), logNow.right(4000).constData());
    QCOMPARE(logNow.count("] [D] app params: "), 1);
    QVERIFY2(!logNow.contains("taking over OpenVPN"), logNow.right(4000).constData());
    QCOMPARE(folder->read(QStringLiteral("zavix.conf")), settings);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), protection);
    QCOMPARE(namespaceNetwork(), network);
    // Asked to show its window by the second copy when that handed over, never otherwise.
    QCOMPARE(log().count(request), exitCode == 0 ? 2 : 1);
    QVERIFY(x->waitForShownWindow(first.pid(), windowTitle, startTimeoutMs));

    // It ends as ever: disconnected, the network as before the connect.
    QCOMPARE(closeAgreeing(first), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder->path()).isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        protectionState(folder->path(QStringLiteral("winsim"))), clean, 10000);
}

int main(int argc, char **argv)
{
    // The program's tunnels need the local service's OpenVPN servers: the test runs in its
    // client namespace.
    if (qgetenv("ZAVIX_SERVICE") != "1") {
        std::fprintf(stderr, "SKIPPED: runs inside the local service (scripts/local-service.sh)\n");
        return shellTestSkipped;
    }
    QString error;
    // The local service's network, a mount and IPC namespace of this test's own.
    if (!enterShellTestNamespaces(&error, false)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return shellTestSkipped;
    }
    return runShellTestOnOwnDisplay<TestSecondCopy>(argc, argv);
}

#include "tst_secondcopy.moc"
