// One copy at a time, with the real program and its window (Xvfb): a second copy raises the
// first and ends without touching its log, its settings or the system's state, whatever was
// removed from the temporary folder meanwhile (the lock rests on no file, and the first copy
// stays reachable), and however soon after the first it starts (it waits for the first copy's
// answer, not for a file); the first copy's local server answers with the greeting block and lets
// only its own user in; a killed copy locks nobody out; a set at the lock's key that is not the
// lock (another program's, with a count held on it) is removed, and the copy runs and says what
// it removed; another user's set that a plain user may not remove is named in a message box and
// the log with the command that frees it, and the copy ends with 1; a name taken by another
// user is left alone and the copy listens in a folder of its own.

#include "instancepeers.h"
#include "platform/instance/instancelock.h"
#include "programfolder.h"
#include "shelltestmain.h"
#include "testnamespace.h"
#include "zavixprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <cstring>

#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString windowTitle = QStringLiteral("ZAVIX");
// In the temporary folder of the case (TMPDIR).
QString socketPath()
{
    return QDir::tempPath() + QStringLiteral("/zavix.ipcServer");
}
constexpr int timeoutMs = 30000;

const QByteArray greeting = InstancePeers::greeting();

// The instance probe of the services' tests: what another program may do with the lock's key.
QString probe()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instanceprobe");
}

QByteArray readGreeting()
{
    QLocalSocket socket;
    socket.connectToServer(QStringLiteral("zavix.ipcServer"));
    if (!socket.waitForConnected(5000))
        return "not connected: " + socket.errorString().toUtf8();
    QByteArray received;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000))
        received += socket.readAll();
    return received + socket.readAll();
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit TestSingleInstance(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void init();
    void cleanup();
    void secondCopyRaisesTheFirstAndEnds_data();
    void secondCopyRaisesTheFirstAndEnds();
    void greetingBlockForEveryConnection();
    void killedCopyLocksNobodyOut();
    void copyOfTheFolderOutOfReachIsNamed();
    void setOfAnotherProgramRemoved();
    void lockThatShutsTheUserOutIsNamed();
    void nameTakenByAnotherUserIsLeftAlone();

private:
    // Starts a copy that keeps its window in the tray and waits until its start-up writes to
    // its settings file have landed and its server listens.
    bool startFirst(ZavixProcess &first);
    // Waits until the copy's channel answers (which shows its window).
    bool answers(int waitMs = timeoutMs);
    // Prepares the folder for a copy run as "nobody"; false (with the test skipped) where
    // nobody cannot reach the build.
    bool openToNobody();

    XServer *x;
    QScopedPointer<ProgramFolder> folder;
    // The test's own temporary folder; each case has a folder of its own in it, which is the
    // temporary folder (TMPDIR) of the case and of the copies it starts.
    QString testTemp;
    int caseNumber = 0;
};

void TestSingleInstance::init()
{
    if (testTemp.isEmpty())
        testTemp = QDir::tempPath();
    // World-writable with the sticky bit, as /tmp is (a case runs a copy as another user).
    const QString caseTemp = testTemp + QStringLiteral("/case-%1").arg(++caseNumber);
    QVERIFY(QDir().mkpath(caseTemp));
    QCOMPARE(QProcess::execute(QStringLiteral("chmod"), { "1777", caseTemp }), 0);
    qputenv("TMPDIR", QFile::encodeName(caseTemp));
    folder.reset(new ProgramFolder);
    QString error;
    QVERIFY2(folder->prepare(&error), qPrintable(error));
    folder->setSetting(QStringLiteral("minimizeOnClose2"), QStringLiteral("false"));
    folder->setSetting(QStringLiteral("startMinimized"), true);
}

void TestSingleInstance::cleanup()
{
    folder.reset();
    QFile::remove(socketPath());
    qputenv("TMPDIR", QFile::encodeName(testTemp));
}

bool TestSingleInstance::startFirst(ZavixProcess &first)
{
    first.start();
    // The keys the start writes into a new folder's settings, the last of them a second after
    // the catalogue has come (the latency measurement's); and the server listens (its socket
    // file is linked into place once it does).
    const auto landed = [this] {
        const QByteArray settings = folder->read(QStringLiteral("zavix.conf"));
        for (const char *key :
            { "\nProtocol=", "\nfavorite=", "\nlastNotifiedNewsId=", "\ndebugping=" }) {
            if (!settings.contains(key))
                return false;
        }
        return QFileInfo::exists(socketPath());
    };
    if (QTest::qWaitFor(landed, timeoutMs))
        return true;
    qWarning().noquote() << first.console().right(3000);
    return false;
}

bool TestSingleInstance::answers(int waitMs)
{
    return QTest::qWaitFor([] { return readGreeting() == greeting; }, waitMs);
}

bool TestSingleInstance::openToNobody()
{
    const QString closed = TestNamespace::closedToOthers(QCoreApplication::applicationFilePath());
    if (!closed.isEmpty())
        return false;
    for (const QString &path : { folder->scratch(), folder->path(), folder->path("winsim"),
             folder->path("home"), folder->path("xdg"), folder->path("run") }) {
        if (QProcess::execute("chown", { "65534:65534", path }) != 0)
            return false;
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther);
    }
    for (const QString &file : QDir(folder->path("winsim")).entryList(QDir::Files))
        QProcess::execute("chown", { "65534:65534", folder->path("winsim/" + file) });
    return true;
}

void TestSingleInstance::secondCopyRaisesTheFirstAndEnds_data()
{
    // What a cleaner of the temporary folder, or the second start, did; whether the second copy
    // starts in another network namespace, which the socket file alone reaches.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("otherNetwork");
    QTest::newRow("nothing removed") << QString() << false;
    QTest::newRow("temporary folder emptied") << QStringLiteral("emptied") << false;
    QTest::newRow("temporary folder removed") << QStringLiteral("removed") << false;
    QTest::newRow("second copy with another temporary folder") << QStringLiteral("other") << false;
    // The first copy makes its socket file again, which the second copy waits for.
    QTest::newRow("socket file removed, second copy from another network namespace")
        << QStringLiteral("socket") << true;
    QTest::newRow("second copy at once") << QStringLiteral("at once") << false;
}

void TestSingleInstance::secondCopyRaisesTheFirstAndEnds()
{
    QFETCH(QString, change);
    QFETCH(bool, otherNetwork);
    ZavixProcess first(*folder);
    // At once: the second copy comes while the first one still starts, before its server
    // listens; what the first copy keeps changes under its own start then.
    const bool atOnce = change == QLatin1String("at once");
    QStringList kept;
    QMap<QString, QByteArray> before;
    QByteArray firstLog;
    if (atOnce) {
        first.start();
        // It holds the lock once it reads its folder (which a copy does only then), long
        // before its server listens.
        QTRY_VERIFY_WITH_TIMEOUT(first.console().contains("app params"), timeoutMs);
        QVERIFY(!QFileInfo::exists(socketPath()));
    } else {
        QVERIFY(startFirst(first));
        QVERIFY(x->waitForShownWindow(first.pid(), windowTitle, 300) == 0);
        // What the first copy keeps, and the stand-in system's state it changes.
        kept = QStringList { QStringLiteral("zavix.conf"), QStringLiteral("winsim/state.json") };
        for (const QString &name : kept)
            before.insert(name, folder->read(name));
        firstLog = folder->read("log.txt");
        // The settings store's lock file while the first copy writes its settings.
        folder->write("zavix.conf.lock", QByteArray::number(first.pid()));
    }

    const QString caseTemp = QDir::tempPath();
    if (change == QLatin1String("emptied") || change == QLatin1String("socket")) {
        const QStringList entries = QDir(caseTemp).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QVERIFY2(
            entries.contains(QStringLiteral("zavix.ipcServer")), qPrintable(entries.join(' ')));
        for (const QString &entry : entries) {
            if (change == QLatin1String("emptied") || entry == QLatin1String("zavix.ipcServer"))
                QVERIFY(QFileInfo(caseTemp + '/' + entry).isDir()
                        ? QDir(caseTemp + '/' + entry).removeRecursively()
                        : QFile::remove(caseTemp + '/' + entry));
        }
    } else if (change == QLatin1String("removed")) {
        // The first copy makes its socket file again as soon as it sees it gone, which may
        // come between the removal of the file and that of the folder: removed until it stays so.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(caseTemp).removeRecursively(), 10000);
    } else if (change == QLatin1String("other")) {
        QVERIFY(QDir().mkpath(testTemp + QStringLiteral("/other")));
        qputenv("TMPDIR", QFile::encodeName(testTemp + QStringLiteral("/other")));
    }
    // The second copy does not wait for the first copy's file to be made again: it waits for
    // the first copy's answer.

    ZavixProcess second(*folder, otherNetwork ? QStringLiteral("/usr/bin/unshare") : QString());
    qputenv("TMPDIR", QFile::encodeName(caseTemp));
    if (otherNetwork)
        second.start({ QStringLiteral("-n"), folder->program() });
    else
        second.start();
    QCOMPARE(second.exitCode(2 * timeoutMs), 0);
    const QByteArray said = second.console();
    QVERIFY2(said.contains("the running copy was asked to show its window over"), said.constData());
    QVERIFY2(said.contains("and answered: process " + QByteArray::number(first.pid())
                 + " of user root, program " + folder->program().toUtf8()),
        said.constData());
    // It ended as soon as it found the lock taken, before it read anything of the folder.
    QVERIFY2(!said.contains("app params"), said.constData());

    QVERIFY(x->waitForShownWindow(first.pid(), windowTitle, timeoutMs));
    QVERIFY(folder->waitForLog("void Model::ipcServerNewConnection()", timeoutMs));
    QVERIFY(folder->waitForLog("====================ALL APP Windows===============", timeoutMs));
    // The first copy's files are as it left them: its log goes on, its settings, its lock file
    // and the system's state are untouched.
    const QByteArray log = folder->read("log.txt");
    QVERIFY(log.startsWith(firstLog));
    QCOMPARE(log.count("] [D] app params: "), 1);
    QCOMPARE(log.count("systemEnvironment: "), 1);
    for (const QString &name : kept)
        QVERIFY2(folder->read(name) == before.value(name), qPrintable(name));
    QVERIFY(atOnce || QFile::exists(folder->path("zavix.conf.lock")));
    QVERIFY(first.isRunning());
    // Its channel is still its own, wherever its file can be.
    if (QFileInfo(caseTemp).isDir())
        QTRY_COMPARE_WITH_TIMEOUT(readGreeting().size(), 22, 10000);

    x->close(x->waitForShownWindow(first.pid(), windowTitle, timeoutMs));
    QCOMPARE(first.exitCode(timeoutMs), 0);
    QDir().mkpath(caseTemp);
}

void TestSingleInstance::greetingBlockForEveryConnection()
{
    ZavixProcess first(*folder);
    first.start();
    QCOMPARE(greeting.size(), 22);
    QVERIFY(answers());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readGreeting(), greeting);

    // Only its own user may connect (the socket file is the owner's alone).
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    // Made beside it and linked into place: nothing else of it is left in the folder.
    QCOMPARE(QDir::temp().entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("zavix.ipcServer") });
    first.kill();
}

void TestSingleInstance::killedCopyLocksNobodyOut()
{
    ZavixProcess first(*folder);
    first.start();
    QVERIFY(answers());
    first.kill();
    // What a killed copy leaves: its socket file (and the lock's set in this namespace).
    QVERIFY(QFileInfo::exists(socketPath()));
    QVERIFY(QFile::remove(folder->path("log.txt")));

    ZavixProcess next(*folder);
    next.start();
    QVERIFY(answers());
    const QByteArray text = folder->read("log.txt");
    QVERIFY2(text.contains("removed the stale socket " + socketPath().toUtf8()), text.constData());
    QVERIFY(!text.contains("not started"));
    QVERIFY(!text.contains("taken over"));

    // And it ends normally.
    ZavixProcess second(*folder);
    second.start();
    QCOMPARE(second.exitCode(timeoutMs), 0);
    x->close(x->waitForShownWindow(next.pid(), windowTitle, timeoutMs));
    QCOMPARE(next.exitCode(timeoutMs), 0);
}

void TestSingleInstance::copyOfTheFolderOutOfReachIsNamed()
{
    ZavixProcess first(*folder);
    QVERIFY(startFirst(first));
    const QByteArray settings = folder->read(QStringLiteral("zavix.conf"));
    const QByteArray firstLog = folder->read(QStringLiteral("log.txt"));

    // In another IPC and network namespace, with another temporary folder: neither the lock nor
    // the channel reaches the first copy; the program folder's lock does.
    const QString otherTemp = testTemp + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(otherTemp));
    const QByteArray caseTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(otherTemp));
    ZavixProcess second(*folder, QStringLiteral("/usr/bin/unshare"));
    qputenv("TMPDIR", caseTemp);
    second.start({ QStringLiteral("-i"), QStringLiteral("-n"), folder->program() });
    const quint32 box = x->waitForShownWindow(second.pid(), QStringLiteral("zavix"), timeoutMs);
    QVERIFY2(box, second.console().right(3000).constData());
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
            QStringLiteral("key"), QStringLiteral("Return") });
    QCOMPARE(second.exitCode(timeoutMs), 1);
    const QByteArray said = second.console();
    QVERIFY2(said.contains(folder->path("zavix.lock").toUtf8() + " is locked by process "
                 + QByteArray::number(first.pid())),
        said.constData());
    QVERIFY2(said.contains("Zavix is already running on this computer: process "
                 + QByteArray::number(first.pid()) + " of user root, program "
                 + folder->program().toUtf8()
                 + ". Only one copy can run at a time. This copy "
                   "cannot reach it"),
        said.constData());
    QVERIFY(!said.contains("app params"));
    // The first copy was not asked, and its files are as it left them.
    QVERIFY(first.isRunning());
    QVERIFY(folder->read(QStringLiteral("log.txt")).startsWith(firstLog));
    QVERIFY(!folder->read(QStringLiteral("log.txt")).contains("ipcServerNewConnection"));
    QCOMPARE(folder->read(QStringLiteral("zavix.conf")), settings);
    first.kill();
}

void TestSingleInstance::setOfAnotherProgramRemoved()
{
    // This test, which is no copy, makes a set at the lock's key open to every user and holds a
    // count on it (with the kernel's undo), as another program may before the first copy starts
    // (the set that earlier cases left goes first).
    InstancePeers::removeLockSet();
    const key_t key = key_t(InstanceLock::systemKey(InstancePeers::lockName(), ::geteuid()));
    const int id = ::semget(key, 1, IPC_CREAT | 0666);
    QVERIFY(id != -1);
    struct sembuf hold;
    std::memset(&hold, 0, sizeof hold);
    hold.sem_op = 1;
    hold.sem_flg = SEM_UNDO;
    QCOMPARE(::semop(id, &hold, 1), 0);

    ZavixProcess copy(*folder);
    QVERIFY(startFirst(copy));
    const QByteArray text = folder->read("log.txt");
    QVERIFY2(text.contains("single-instance lock: removed what was in its place: the lock (System "
                           "V semaphore key 0x"
                 + QByteArray::number(quint32(key), 16).rightJustified(8, '0') + "): set "
                 + QByteArray::number(id) + " of user root, mode 0666"),
        text.constData());
    // It holds the lock as a copy does: a second copy hands over to it.
    ZavixProcess second(*folder);
    second.start();
    QCOMPARE(second.exitCode(timeoutMs), 0);
    QVERIFY(second.console().contains(
        "single-instance lock not taken: held by process " + QByteArray::number(copy.pid())));
    QVERIFY(x->waitForShownWindow(copy.pid(), windowTitle, timeoutMs));
    x->close(x->waitForShownWindow(copy.pid(), windowTitle, timeoutMs));
    QCOMPARE(copy.exitCode(timeoutMs), 0);
}

void TestSingleInstance::lockThatShutsTheUserOutIsNamed()
{
    if (!openToNobody())
        QSKIP("user nobody cannot reach the build");
    // In an IPC namespace of the copy's own, root makes a set at nobody's key first, closed to
    // others; then the copy starts as "nobody", who may neither take nor remove it.
    ZavixProcess copy(*folder, QStringLiteral("/usr/bin/unshare"));
    copy.start({ "-i", "sh", "-c",
        "\"$0\" squat 600 0 noundo exit 65534 >/dev/null && exec /usr/bin/setpriv "
        "--reuid=65534 --regid=65534 --clear-groups \"$1\"",
        probe(), folder->program() });
    const quint32 box = x->waitForShownWindow(0, QStringLiteral("zavix"), timeoutMs);
    QVERIFY2(box, copy.console().right(3000).constData());
    // Answered as a user does.
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box),
            QStringLiteral("key"), QStringLiteral("Return") });
    QCOMPARE(copy.exitCode(timeoutMs), 1);
    const QByteArray said = copy.console();
    const QByteArray key
        = QByteArray::number(quint32(InstanceLock::systemKey(InstancePeers::lockName(), 65534)), 16)
              .rightJustified(8, '0');
    QVERIFY2(said.contains("Zavix cannot start: the lock (System V semaphore key 0x" + key
                 + ") is taken by another user's set "),
        said.constData());
    QVERIFY2(said.contains(" of user root, mode 0600, which this user may not remove; that user "
                           "or an administrator frees it with \"ipcrm -S 0x"
                 + key + "\"."),
        said.constData());
    // It read and wrote nothing of the folder.
    QVERIFY(!said.contains("app params"));
    QVERIFY(!QFileInfo::exists(folder->path("log.txt")));
}

void TestSingleInstance::nameTakenByAnotherUserIsLeftAlone()
{
    if (!openToNobody())
        QSKIP("user nobody cannot reach the build");
    // The name is taken by root in the sticky temporary folder; the copy runs as "nobody",
    // who may not remove another user's file there.
    QLocalServer squatter;
    QVERIFY(squatter.listen(QStringLiteral("zavix.ipcServer")));

    // The OpenVPN stand-in lists an adapter when it may open the tunnel device, which here
    // only root may: in this test's mount namespace, "nobody" may as well.
    const QByteArray tun = QFile::encodeName(QDir::tempPath()) + "/tun";
    QVERIFY(::mknod(tun.constData(), S_IFCHR | 0666, makedev(10, 200)) == 0);
    QVERIFY(::chmod(tun.constData(), 0666) == 0);
    QVERIFY(::mount(tun.constData(), "/dev/net/tun", nullptr, MS_BIND, nullptr) == 0);
    // In a fresh IPC namespace: the lock's set that earlier copies (root's) left in this one
    // is not what this case is about.
    ZavixProcess copy(*folder, QStringLiteral("/usr/bin/unshare"));
    copy.start({ "-i", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        folder->program() });
    // The last line the start of the channel writes.
    QVERIFY2(folder->waitForLog("ipcServer listens on", timeoutMs),
        copy.console().right(3000).constData());
    const QByteArray text = folder->read("log.txt");
    QVERIFY2(text.contains(socketPath().toUtf8() + " is held by user 0 and left alone"),
        text.constData());
    // It listens in a folder of its own and on the name that needs no file: not "not started".
    QVERIFY2(text.contains(socketPath().toUtf8() + ": the name is in use, listening in "
                 + socketPath().toUtf8() + "."),
        text.constData());
    QVERIFY(!text.contains("not started"));
    QVERIFY(squatter.isListening());
    // The copy runs on, reached over the name.
    QVERIFY(copy.isRunning());
    copy.kill();
    umount2("/dev/net/tun", MNT_DETACH);
}

ZAVIX_SHELL_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
