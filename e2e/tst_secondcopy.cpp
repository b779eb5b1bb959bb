// A second copy of the client started while the first one is connected, with its protection in
// force, inside the local service, in every way that can miss the first copy's lock or meet
// something that impersonates it: the lock removed (ipcrm), another IPC namespace, another
// temporary folder, both, another IPC and network namespace and temporary folder (where only the
// first copy's folder lock and recorded OpenVPN tell of it), a count left on the lock by a
// program that ended or held by one that runs, an impostor on the channel's socket file or
// abstract name; and beside processes of user nobody: a program named zavix on both of the
// channel's names and holding a count at the lock's key, nobody's flock on the program folder's
// lock file (and a flood of connections), nobody's folder and name on the channel with the count
// set to zero while the first copy runs and the second started from another program folder. In
// every row the first copy keeps running, connected, with the same OpenVPN; its protection (the
// stand-in machine's routes, DNS servers and firewall rules, and the namespace's real routes and
// devices), its log (which only grows, and by a bounded amount whatever nobody does) and its
// settings stay as they were; and the second copy either hands over (exit status 0, naming the
// copy that answered) or, where it cannot reach the first copy, says so in a message box and its
// log, naming the copy, and ends with 1. It never runs beside it.
//
// A crash never locks a later start out, beside nobody's program named zavix: the first copy
// killed with its tunnel up while an old second copy still shows its message box, or with the
// next start given the killed copy's process id; the next start runs and takes the tunnel over.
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

// The same probe as a program named "zavix" that user nobody may run (a copy in the test's
// temporary folder, which every user reaches).
QString nobodysZavix()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/nobody");
    const QString program = folder + QStringLiteral("/zavix");
    if (!QFileInfo::exists(program)) {
        QDir().mkpath(folder);
        QFile::copy(probe(), program);
        for (const QString &path : { folder, program })
            QFile::setPermissions(path,
                QFile::permissions(path) | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup
                    | QFile::ExeGroup);
    }
    return program;
}

// The probe needs no display.
QProcessEnvironment probeEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The lines the channel's server wrote about the peers it turned away.
int refusalsIn(const QByteArray &log)
{
    return log.count("refused a connection of");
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
    void crashLocksNobodyOut_data();
    void crashLocksNobodyOut();

private:
    QByteArray log() const { return folder->read(QStringLiteral("log.txt")); }
    bool isConnectedNow() const
    {
        const QByteArray text = log();
        return text.lastIndexOf("onConnected()") > text.lastIndexOf("onDisconnected()");
    }
    bool waitForLogOf(const QByteArray &text, ZavixProcess &run, int timeoutMs) const;
    // Closes the run's window (of the process `windowPid`, the run's by default) and agrees to
    // every question on the way out.
    int closeAgreeing(ZavixProcess &run, qint64 windowPid = 0) const;
    // Starts nobody's "zavix" with `arguments` and waits for its first line, `expected`; it runs
    // until the row ends.
    bool startNobody(const QStringList &arguments, const QByteArray &expected);
    // User nobody takes the channel's names and a count at root's key, as a program named zavix.
    bool nobodyTakesNamesAndCount();
    // Answers the message box of `run` as a user does.
    bool answerBox(ZavixProcess &run) const;

    XServer *x;
    std::unique_ptr<ProgramFolder> folder;
    std::vector<std::unique_ptr<QProcess>> nobody;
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

// Every row starts from the same folder and without a lock set; a failed row's copies end, and
// so do nobody's programs.
void TestSecondCopy::cleanup()
{
    for (auto &run : nobody) {
        run->closeWriteChannel();
        if (!run->waitForFinished(10000))
            run->kill();
        run->waitForFinished(5000);
    }
    nobody.clear();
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
    // The channel's file, or what nobody put there, and the folders of copies killed while they
    // listened in a folder of their own.
    const QStringList left = QDir::temp().entryList(
        { QStringLiteral("zavix.ipcServer*") }, QDir::AllEntries | QDir::System | QDir::Hidden);
    for (const QString &name : left) {
        const QString path = QDir::temp().filePath(name);
        if (!QFile::remove(path))
            QDir(path).removeRecursively();
    }
    QDir().rmdir(folder->path(QStringLiteral("zavix.lock")));
}

bool TestSecondCopy::startNobody(const QStringList &arguments, const QByteArray &expected)
{
    nobody.push_back(std::make_unique<QProcess>());
    QProcess &run = *nobody.back();
    run.setProcessEnvironment(probeEnvironment());
    run.start(QStringLiteral("/usr/bin/setpriv"),
        QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", nobodysZavix() }
            + arguments);
    while (!run.canReadLine() && run.waitForReadyRead(30000)) { }
    const QByteArray line = run.readLine().trimmed();
    if (line == expected)
        return true;
    qWarning().noquote() << arguments.join(' ') << "as nobody:" << line
                         << run.readAllStandardError();
    return false;
}

bool TestSecondCopy::nobodyTakesNamesAndCount()
{
    return startNobody({ QStringLiteral("impostor"), ipcServerName }, "impostor")
        && startNobody({ "squat", "666", "1", "undo", "hold", "0" }, "squatted");
}

bool TestSecondCopy::answerBox(ZavixProcess &run) const
{
    const quint32 box = x->waitForShownWindow(run.pid(), boxTitle, startTimeoutMs);
    if (!box) {
        qWarning().noquote() << run.console().left(6000);
        return false;
    }
    runProgram(QStringLiteral("xdotool"),
        { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
            QStringLiteral("key"), QStringLiteral("Return") });
    return true;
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

int TestSecondCopy::closeAgreeing(ZavixProcess &run, qint64 windowPid) const
{
    if (windowPid == 0)
        windowPid = run.pid();
    const quint32 window = x->waitForShownWindow(windowPid, windowTitle, startTimeoutMs);
    if (!window)
        return -3;
    x->close(window);
    QElapsedTimer waited;
    waited.start();
    while (run.isRunning() && waited.elapsed() < 30000) {
        for (const quint32 box : x->windows(windowPid, closeBoxTitle)) {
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
    // Before the first copy starts: an impostor on the channel's abstract name, no folder lock
    // possible, or what user nobody does. Once it is connected: its lock removed, a count added
    // on the lock (by a program that ends, or one that runs on), an impostor's socket file put
    // in place of its own, nobody setting the count to 0. The second copy: in another IPC
    // namespace, network namespace, temporary folder, or from another program folder. What it
    // does: hands over (0) or tells it cannot (1), and what its log says (%first: the first
    // copy's process, %folder: the program folder, %temp: the temporary folder, %test: this
    // test's process and program).
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("otherIpc");
    QTest::addColumn<bool>("otherNetwork");
    QTest::addColumn<bool>("otherTemp");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said");

    const QString answered = QStringLiteral(" and answered: process %first of user root, program "
                                            "%folder/zavix");
    const QString answeredFile = QStringLiteral("the running copy was asked to show its window "
                                                "over %temp/zavix.ipcServer")
        + answered;
    const QString answeredName = QStringLiteral("the running copy was asked to show its window "
                                                "over @zavix.ipcServer")
        + answered;
    // Where the first copy listens in a folder of its own.
    const QString answeredOwnFolder = QStringLiteral("the running copy was asked to show its "
                                                     "window over %temp/zavix.ipcServer.");
    const QString outsideTheLock = QStringLiteral(" although the single-instance lock was free: "
                                                  "process %first");
    const QString heldByFirst
        = QStringLiteral("single-instance lock not taken: held by process %first of user root");
    const QString cannotReach
        = QStringLiteral("Zavix is already running on this computer: process %first of user "
                         "root, program %folder/zavix. Only one copy can run at a time. This copy "
                         "cannot reach it");

    QTest::newRow("lock removed") << ""
                                  << "lock removed" << false << false << false << 0
                                  << QStringList { "a running copy serves %temp/zavix.ipcServer"
                                             + outsideTheLock,
                                         answeredFile };
    QTest::newRow("lock removed, another temporary folder")
        << ""
        << "lock removed" << false << false << true << 0
        << QStringList { "a running copy serves @zavix.ipcServer" + outsideTheLock, answeredName };
    QTest::newRow("another IPC namespace")
        << ""
        << "" << true << false << false << 0
        << QStringList { "a running copy serves %temp/zavix.ipcServer" + outsideTheLock,
               answeredFile };
    QTest::newRow("another IPC namespace and temporary folder")
        << ""
        << "" << true << false << true << 0
        << QStringList { "a running copy serves @zavix.ipcServer" + outsideTheLock, answeredName };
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
               cannotReach };
    // Where the folder's lock cannot be made (the file cannot be opened), the recorded OpenVPN
    // still tells of the first copy, which recorded it.
    QTest::newRow("another IPC and network namespace and temporary folder, no folder lock")
        << "no folder lock"
        << "" << true << true << true << 1
        << QStringList { QStringLiteral("the program folder has no lock: open: Is a directory"),
               QStringLiteral("the OpenVPN recorded in %folder/zavix.conf belongs to a running "
                              "copy: process %first"),
               cannotReach };
    // Counts of programs of the same user: what holds the lock then is no copy, and the second
    // copy finds the first on the channel.
    QTest::newRow("a count left on the lock by a program that ended")
        << ""
        << "count left" << false << false << false << 0
        << QStringList { QStringLiteral("single-instance lock not taken: held by process "),
               answeredFile };
    QTest::newRow("a count held on the lock by another program")
        << ""
        << "count held" << false << false << false << 0
        << QStringList { QStringLiteral("single-instance lock not taken: held by %test"),
               answeredFile };
    QTest::newRow("an impostor on the socket file, from another network namespace")
        << ""
        << "file impostor" << false << true << false << 1
        << QStringList { heldByFirst, cannotReach };
    QTest::newRow("an impostor on the socket file")
        << ""
        << "file impostor" << false << false << false << 0
        << QStringList { heldByFirst, answeredName };
    QTest::newRow("an impostor on the abstract name, from another temporary folder")
        << "name impostor"
        << "" << false << false << true << 1 << QStringList { heldByFirst, cannotReach };
    QTest::newRow("an impostor on the abstract name")
        << "name impostor"
        << "" << false << false << false << 0 << QStringList { heldByFirst, answeredFile };
    // User nobody's doing: the first copy runs as without it, listening in a folder of its own
    // where the names are taken, and the second hands over to it.
    QTest::newRow("nobody's program named zavix on both names and at the count")
        << "nobody's zavix"
        << "" << false << false << false << 0
        << QStringList { heldByFirst, answeredOwnFolder, answered };
    QTest::newRow("nobody's flock on the program folder's lock file")
        << "nobody's flock"
        << "" << false << false << false << 0 << QStringList { heldByFirst, answeredFile };
    QTest::newRow("nobody's folder and name, the count set to 0, a second program folder")
        << "nobody's folder and name"
        << "zero, second folder" << false << false << false << 0
        << QStringList { heldByFirst, answeredOwnFolder, answered };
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
    const bool besideNobody = before.startsWith(QLatin1String("nobody"));
    if (besideNobody && !TestNamespace::closedToOthers(probe()).isEmpty())
        QSKIP(qPrintable(QStringLiteral("user nobody cannot reach the build: ")
            + TestNamespace::closedToOthers(probe())));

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
    } else if (before == QLatin1String("nobody's zavix")) {
        QVERIFY(nobodyTakesNamesAndCount());
    } else if (before == QLatin1String("nobody's flock")) {
        // The lock file as an earlier version left it (mode 0644), locked by nobody through a
        // descriptor that reads it, as any user may open such a file.
        const QString lockFile = folder->path(QStringLiteral("zavix.lock"));
        folder->write(QStringLiteral("zavix.lock"), QByteArray());
        QVERIFY(QFile::setPermissions(
            lockFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        nobody.push_back(std::make_unique<QProcess>());
        nobody.back()->start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"),
                QStringLiteral("exec 3<\"$0\"; exec /usr/bin/setpriv --reuid=65534 --regid=65534 "
                               "--clear-groups /bin/sh -c 'flock -x 3 && echo locked && exec cat'"),
                lockFile });
        QVERIFY(nobody.back()->waitForReadyRead(30000));
        QCOMPARE(nobody.back()->readLine().trimmed(), QByteArray("locked"));
    } else if (before == QLatin1String("nobody's folder and name")) {
        // A folder of nobody's at the channel's path, and nobody's program on its name.
        QVERIFY(QDir().mkpath(socketFile));
        QCOMPARE(::chown(QFile::encodeName(socketFile).constData(), 65534, 65534), 0);
        QVERIFY(startNobody({ QStringLiteral("impostor"), ipcServerName }, "impostor"));
    }

    // The first copy connects by itself and puts its protection in place.
    QFile::remove(folder->path(QStringLiteral("log.txt")));
    ZavixProcess first(*folder);
    first.start();
    QVERIFY2(waitForLogOf("onConnected()", first, startTimeoutMs), log().right(4000).constData());
    QTRY_VERIFY_WITH_TIMEOUT(hasHalfRoutes(protectionState(folder->path("winsim"))), 10000);
    // Its channel is open (it opens it last as it starts, which may come after the connect).
    QVERIFY2(
        waitForLogOf("ipcServer listens on", first, startTimeoutMs), log().right(4000).constData());
    const QByteArray request = "void Model::ipcServerNewConnection()";
    // Written as it opened the channel.
    if (before == QLatin1String("name impostor"))
        QVERIFY2(log().contains("zavix.ipcServer listens on " + socketFile.toUtf8()
                     + " only: @zavix.ipcServer: the name is in use"),
            log().right(4000).constData());
    if (before == QLatin1String("nobody's zavix")) {
        QVERIFY2(log().contains("single-instance lock: removed what was in its place: the lock "
                                "(System V semaphore key 0x"),
            log().left(4000).constData());
        QVERIFY2(log().contains(" of user nobody, mode 0666"), log().left(4000).constData());
        QVERIFY2(log().contains(socketFile.toUtf8() + " is held by user 65534 and left alone"),
            log().left(6000).constData());
    }
    if (before == QLatin1String("nobody's flock")) {
        // Its lock file is its own now, which no other user may open.
        QFileInfo lockFile(folder->path(QStringLiteral("zavix.lock")));
        QCOMPARE(lockFile.ownerId(), 0u);
        QCOMPARE(int(lockFile.permissions() & 0x0777), 0x0600);
    }
    if (besideNobody) {
        // Nobody floods the channel's name: what the first copy logs of it stays short.
        QVERIFY(startNobody({ QStringLiteral("flood"), ipcServerName, "3000" }, "flooded 3000"));
        QTRY_VERIFY_WITH_TIMEOUT(
            before != QLatin1String("nobody's flock") || log().contains("(1000 refused so far)"),
            20000);
        QVERIFY2(refusalsIn(log()) <= 6, log().right(4000).constData());
    }
    // Its channel answers a copy of its user (which raises its window, as every later request
    // does): the probe, named as the program, knocks where the first copy listens.
    QProcess knock;
    knock.setProcessEnvironment(probeEnvironment());
    knock.start(
        nobodysZavix(), { QStringLiteral("knock"), ipcServerName, QString::number(first.pid()) });
    QVERIFY(knock.waitForFinished(30000));
    QVERIFY2(knock.readAllStandardOutput().startsWith("answered"),
        knock.readAllStandardError().constData());
    QTRY_VERIFY_WITH_TIMEOUT(log().count(request) == 1, 10000);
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
        squatter.start(probe(), { "squat", "666", "1", "noundo", "exit", "0" });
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
    } else if (change.startsWith(QLatin1String("zero"))) {
        // Nobody may not change root's lock.
        QVERIFY(startNobody(
            { QStringLiteral("zero"), QStringLiteral("0") }, "failed: Permission denied"));
    }

    // The second copy: the program, in namespaces of its own where asked, or from another
    // program folder.
    std::unique_ptr<ProgramFolder> secondFolder;
    if (change.endsWith(QLatin1String("second folder"))) {
        secondFolder = std::make_unique<ProgramFolder>();
        QString error;
        QVERIFY2(secondFolder->prepare(&error), qPrintable(error));
    }
    const QString otherTempPath = temp + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(otherTempPath));
    if (otherTemp)
        qputenv("TMPDIR", QFile::encodeName(otherTempPath));
    QStringList unshare;
    if (otherIpc)
        unshare << QStringLiteral("-i");
    if (otherNetwork)
        unshare << QStringLiteral("-n");
    ZavixProcess second(secondFolder ? *secondFolder : *folder,
        unshare.isEmpty() ? QString() : QStringLiteral("/usr/bin/unshare"));
    qputenv("TMPDIR", QFile::encodeName(temp));
    if (unshare.isEmpty())
        second.start();
    else
        second.start(unshare + QStringList { folder->program() });
    // It says so where the user sees it: a message box, answered as a user does.
    if (exitCode != 0)
        QVERIFY(answerBox(second));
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
    QVERIFY2(refusalsIn(logNow) <= 6, logNow.right(4000).constData());
    QCOMPARE(folder->read(QStringLiteral("zavix.conf")), settings);
    QCOMPARE(protectionState(folder->path(QStringLiteral("winsim"))), protection);
    QCOMPARE(namespaceNetwork(), network);
    // Asked to show its window by the second copy when that handed over, never otherwise.
    QTRY_COMPARE_WITH_TIMEOUT(log().count(request), exitCode == 0 ? 2 : 1, 10000);
    QVERIFY(x->waitForShownWindow(first.pid(), windowTitle, startTimeoutMs));

    // It ends as ever: disconnected, the network as before the connect.
    QCOMPARE(closeAgreeing(first), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder->path()).isEmpty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        protectionState(folder->path(QStringLiteral("winsim"))), clean, 10000);
}

void TestSecondCopy::crashLocksNobodyOut_data()
{
    // Beside nobody's program named zavix on the channel's names and at the count, the first
    // copy is killed with its tunnel up: while an old second copy (that it did not answer, being
    // stopped) still shows its message box, or with the next start given the killed copy's
    // process id.
    QTest::addColumn<QString>("how");
    QTest::newRow("an old second copy's box still open") << QStringLiteral("box");
    QTest::newRow("the killed copy's process id taken by the next start")
        << QStringLiteral("reused id");
}

void TestSecondCopy::crashLocksNobodyOut()
{
    QFETCH(QString, how);
    if (!TestNamespace::closedToOthers(probe()).isEmpty())
        QSKIP(qPrintable(QStringLiteral("user nobody cannot reach the build: ")
            + TestNamespace::closedToOthers(probe())));
    const QJsonObject clean = protectionState(folder->path(QStringLiteral("winsim")));
    QVERIFY2(!hasHalfRoutes(clean), "the kill switch of an earlier case is in place");
    QVERIFY(nobodyTakesNamesAndCount());

    QFile::remove(folder->path(QStringLiteral("log.txt")));
    std::unique_ptr<ZavixProcess> first = std::make_unique<ZavixProcess>(*folder);
    first->start();
    QVERIFY2(waitForLogOf("onConnected()", *first, startTimeoutMs), log().right(4000).constData());
    QVERIFY2(waitForLogOf("ipcServer listens on", *first, startTimeoutMs),
        log().right(4000).constData());
    const qint64 firstPid = first->pid();
    const QList<qint64> openVpn = processesOf(folder->path(), firstPid, openVpnPrograms);
    QVERIFY(!openVpn.isEmpty());

    // A second copy while the first is stopped: it waits for the first copy's answer as long as
    // that may still be starting, then tells in a box that stays open that it did not answer.
    std::unique_ptr<ZavixProcess> old;
    if (how == QLatin1String("box")) {
        QCOMPARE(::kill(pid_t(firstPid), SIGSTOP), 0);
        old = std::make_unique<ZavixProcess>(*folder);
        old->start();
        QVERIFY2(x->waitForShownWindow(old->pid(), boxTitle, 3 * startTimeoutMs),
            old->console().right(3000).constData());
    }
    first->kill();
    QVERIFY(first->exitCode(10000) != 0);
    first.reset();
    for (qint64 pid : openVpn)
        QVERIFY2(processAlive(pid), qPrintable(QString::number(pid)));

    // The next start runs and takes the tunnel over.
    ZavixProcess next(*folder, how == QLatin1String("reused id") ? probe() : QString());
    if (how == QLatin1String("reused id"))
        next.start({ QStringLiteral("aspid"), QString::number(firstPid), folder->program() });
    else
        next.start();
    QVERIFY2(waitForLogOf("taking over OpenVPN process", next, startTimeoutMs),
        (next.console().right(3000) + log().right(3000)).constData());
    QVERIFY2(waitForLogOf("onConnected()", next, startTimeoutMs), log().right(4000).constData());
    if (how == QLatin1String("reused id"))
        QVERIFY2(
            log().contains("app start from: ") && processesOf(folder->path()).contains(firstPid),
            log().left(3000).constData());
    QVERIFY(!next.console().contains("already running"));
    for (qint64 pid : openVpn)
        QVERIFY2(processAlive(pid), qPrintable(QString::number(pid)));
    QTRY_VERIFY_WITH_TIMEOUT(hasHalfRoutes(protectionState(folder->path("winsim"))), 10000);
    QVERIFY2(refusalsIn(log()) <= 6, log().right(4000).constData());
    if (old) {
        QVERIFY(answerBox(*old));
        QCOMPARE(old->exitCode(startTimeoutMs), 1);
        QVERIFY(old->console().contains(
            "Zavix is already running on this computer: process " + QByteArray::number(firstPid)));
    }

    // It ends as ever: disconnected, the network as before the connect (its window is the
    // process's that runs the program).
    QCOMPARE(closeAgreeing(next, how == QLatin1String("reused id") ? firstPid : next.pid()), 0);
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
