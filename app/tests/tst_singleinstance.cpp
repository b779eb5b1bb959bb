// One copy at a time, with the real program and its window (Xvfb): a second copy raises the
// first and ends without touching its log, its settings or the system's state, whatever was
// removed from the temporary folder meanwhile (the lock rests on no file, and the first copy
// stays reachable); the first copy's local server answers with the greeting block and lets only
// its own user in; a killed copy locks nobody out; a name taken by another user is reported.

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
// In the temporary folder of the case (TMPDIR).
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
    if (folder->waitForLog(listening, timeoutMs))
        return true;
    qWarning().noquote() << first.console().right(3000);
    return false;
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
    // The first copy makes its socket file again (waited for before the second copy starts).
    QTest::newRow("socket file removed, second copy from another network namespace")
        << QStringLiteral("socket") << true;
}

void TestSingleInstance::secondCopyRaisesTheFirstAndEnds()
{
    QFETCH(QString, change);
    QFETCH(bool, otherNetwork);
    ZavixProcess first(*folder);
    QVERIFY(startFirst(first));
    QVERIFY(x->waitForShownWindow(first.pid(), windowTitle, 300) == 0);
    // What the first copy keeps, and the stand-in system's state it changes.
    const QStringList kept { QStringLiteral("zavix.conf"), QStringLiteral("winsim/state.json") };
    QMap<QString, QByteArray> before;
    for (const QString &name : kept)
        before.insert(name, folder->read(name));
    const QByteArray firstLog = folder->read("log.txt");
    // The settings store's lock file while the first copy writes its settings.
    folder->write("zavix.conf.lock", QByteArray::number(first.pid()));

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
    if (otherNetwork) {
        // Made again by the first copy as soon as it sees it gone.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(socketPath()).exists(), 10000);
    }

    ZavixProcess second(*folder, otherNetwork ? QStringLiteral("/usr/bin/unshare") : QString());
    qputenv("TMPDIR", QFile::encodeName(caseTemp));
    if (otherNetwork)
        second.start({ QStringLiteral("-n"), folder->program() });
    else
        second.start();
    QCOMPARE(second.exitCode(10000), 0);
    const QByteArray said = second.console();
    QVERIFY2(said.contains("the running copy was asked to show its window over"), said.constData());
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
    QVERIFY(QFile::exists(folder->path("zavix.conf.lock")));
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
