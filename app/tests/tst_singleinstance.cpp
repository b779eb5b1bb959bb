// One copy at a time, with the real program and its window (Xvfb): a second copy raises the
// first and ends without touching its files, also when the lock's key file was removed; the
// first copy's local server answers with the greeting block and lets only its own user in; a
// killed copy locks nobody out; a name taken by another user is reported.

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
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

const QString windowTitle = QStringLiteral("ZAVIX");
// In the test's own temporary folder (TMPDIR).
QString socketPath()
{
    return QDir::tempPath() + QStringLiteral("/zavix.ipcServer");
}
constexpr int timeoutMs = 30000;

// The server listens a moment after the window's scene is complete; the line comes once it does.
const QByteArray listening = "ipcServer socket options: QFlags<QLocalServer::SocketOption>("
                             "UserAccessOption)";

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
    void nameTakenByAnotherUserIsReported();

private:
    // Starts a copy that keeps its window in the tray and waits until its server listens.
    bool startFirst(ZavixProcess &first);

    XServer *x;
    QScopedPointer<ProgramFolder> folder;
};

void TestSingleInstance::init()
{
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
}

bool TestSingleInstance::startFirst(ZavixProcess &first)
{
    first.start();
    if (folder->waitForLog(listening, timeoutMs))
        return true;
    qWarning().noquote() << first.console().right(3000);
    return false;
}

void TestSingleInstance::secondCopyRaisesTheFirstAndEnds_data()
{
    QTest::addColumn<bool>("keyFileRemoved");
    QTest::newRow("lock held") << false;
    // A tidy-up of the temporary folder took the file by which Qt finds the lock: the second
    // copy gets a lock of its own, and finds the first by its answering server.
    QTest::newRow("lock's key file removed") << true;
}

void TestSingleInstance::secondCopyRaisesTheFirstAndEnds()
{
    QFETCH(bool, keyFileRemoved);
    ZavixProcess first(*folder);
    QVERIFY(startFirst(first));
    QVERIFY(x->waitForShownWindow(first.pid(), windowTitle, 300) == 0);
    if (keyFileRemoved) {
        const QStringList keyFiles = QDir::temp().entryList(
            { QStringLiteral("qipc_sharedmemory_*") }, QDir::Files | QDir::System | QDir::Hidden);
        QCOMPARE(keyFiles.size(), 1);
        QVERIFY(QDir::temp().remove(keyFiles.first()));
    }
    const QByteArray firstLog = folder->read("log.txt");
    // The settings store's lock file while the first copy writes its settings.
    folder->write("zavix.conf.lock", QByteArray::number(first.pid()));

    ZavixProcess second(*folder);
    second.start();
    QCOMPARE(second.exitCode(10000), 0);
    QVERIFY(second.console().contains("bringRunningApplicationToFront"));

    QVERIFY(x->waitForShownWindow(first.pid(), windowTitle, timeoutMs));
    QVERIFY(folder->waitForLog("void Model::ipcServerNewConnection()", timeoutMs));
    QVERIFY(folder->waitForLog("====================ALL APP Windows===============", timeoutMs));
    // The first copy's files are as it left them: its log goes on, its lock file stays. The
    // second copy's start-up lines went to its console only.
    const QByteArray log = folder->read("log.txt");
    QVERIFY(log.startsWith(firstLog));
    QCOMPARE(log.count("] [D] app params: "), 1);
    QCOMPARE(log.count("systemEnvironment: "), 1);
    QVERIFY(second.console().contains("]  [D]  app params: "));
    QVERIFY(QFile::exists(folder->path("zavix.conf.lock")));
    QVERIFY(first.isRunning());
    // Its channel is still its own.
    QCOMPARE(readGreeting().size(), 22);

    x->close(x->waitForShownWindow(first.pid(), windowTitle, timeoutMs));
    QCOMPARE(first.exitCode(timeoutMs), 0);
}

void TestSingleInstance::greetingBlockForEveryConnection()
{
    ZavixProcess first(*folder);
    QVERIFY(startFirst(first));
    const QByteArray expected = QByteArray::fromHex("0014"
                                                    "00000010"
                                                    "0049"
                                                    "0027"
                                                    "006d"
                                                    "0020"
                                                    "0068"
                                                    "0065"
                                                    "0061"
                                                    "0072");
    QCOMPARE(expected.size(), 22);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readGreeting(), expected);

    // Only its own user may connect (the socket file is the owner's alone).
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(socketPath()).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    first.kill();
}

void TestSingleInstance::killedCopyLocksNobodyOut()
{
    ZavixProcess first(*folder);
    QVERIFY(startFirst(first));
    first.kill();
    // What a killed copy leaves: its socket file (and the lock's segment in this namespace).
    QVERIFY(QFileInfo::exists(socketPath()));
    QVERIFY(QFile::remove(folder->path("log.txt")));

    ZavixProcess next(*folder);
    next.start();
    QVERIFY(folder->waitForLog(listening, timeoutMs));
    const QByteArray text = folder->read("log.txt");
    QVERIFY(text.contains("single-instance lock: removed the segment of a copy that ended"));
    QVERIFY(text.contains("removed the stale socket " + socketPath().toUtf8()));
    QVERIFY(!text.contains("not started"));
    QCOMPARE(readGreeting().size(), 22);

    // And it ends normally.
    ZavixProcess second(*folder);
    second.start();
    QCOMPARE(second.exitCode(10000), 0);
    x->close(x->waitForShownWindow(next.pid(), windowTitle, timeoutMs));
    QCOMPARE(next.exitCode(timeoutMs), 0);
}

void TestSingleInstance::nameTakenByAnotherUserIsReported()
{
    // "nobody" runs the build's programs and libraries.
    const QString closed = TestNamespace::closedToOthers(QCoreApplication::applicationFilePath());
    if (!closed.isEmpty())
        QSKIP(
            qPrintable(QStringLiteral("user nobody cannot reach the build: %1 is closed to others")
                           .arg(closed)));
    // The name is taken by root in the sticky temporary folder; the copy runs as "nobody",
    // who may not remove another user's file there.
    QLocalServer squatter;
    QVERIFY(squatter.listen(QStringLiteral("zavix.ipcServer")));
    for (const QString &path : { folder->scratch(), folder->path(), folder->path("winsim"),
             folder->path("home"), folder->path("xdg"), folder->path("run") }) {
        QVERIFY(QProcess::execute("chown", { "65534:65534", path }) == 0);
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOther | QFile::ReadOther);
    }
    for (const QString &file : QDir(folder->path("winsim")).entryList(QDir::Files))
        QProcess::execute("chown", { "65534:65534", folder->path("winsim/" + file) });

    // The OpenVPN stand-in lists an adapter when it may open the tunnel device, which here
    // only root may: in this test's mount namespace, "nobody" may as well.
    const QByteArray tun = QFile::encodeName(QDir::tempPath()) + "/tun";
    QVERIFY(::mknod(tun.constData(), S_IFCHR | 0666, makedev(10, 200)) == 0);
    QVERIFY(::chmod(tun.constData(), 0666) == 0);
    QVERIFY(::mount(tun.constData(), "/dev/net/tun", nullptr, MS_BIND, nullptr) == 0);
    // In a fresh IPC namespace: the semaphores of the lock that earlier copies (root's) left
    // in this one would refuse "nobody".
    ZavixProcess copy(*folder, QStringLiteral("/usr/bin/unshare"));
    copy.start({ "-i", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        folder->program() });
    // The last line the failed start of the channel writes.
    QVERIFY2(folder->waitForLog(socketPath().toUtf8() + " is held by root", timeoutMs),
        copy.console().right(3000).constData());
    const QByteArray text = folder->read("log.txt");
    QVERIFY2(text.contains(socketPath().toUtf8() + " is taken by root and cannot be removed"),
        text.constData());
    QVERIFY(text.contains("zavix.ipcServer not started"));
    // The copy runs on without the channel.
    QVERIFY(copy.isRunning());
    copy.kill();
    umount2("/dev/net/tun", MNT_DETACH);
}

ZAVIX_SHELL_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
