// The single-instance lock and channel between real processes (the instance probe), in
// network and IPC namespaces of this test's own: a second copy is refused while the first
// runs, whatever was removed from the file system meanwhile (the lock rests on no file); a
// killed copy locks nobody out; many copies started at once end with exactly one holder; a
// socket left by a killed copy is removed only under the lock; a copy that the lock does not
// reach but whose channel answers is handed over to; the holder stays reachable over its
// channel whatever was removed, from its own network namespace and from another; its exit
// removes only a socket file of its own; and only its own user gets in.

#include "proberun.h"
#include "testnamespace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <cstdio>
#include <sys/stat.h>

namespace {

const QString channelName = QStringLiteral("zavix.ipcServer");

// What the programs made in a folder: everything but the probes' own error files.
QStringList programFiles(const QString &folder)
{
    QStringList files;
    const QStringList entries = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!(entry.startsWith(QLatin1String("probe-")) && entry.endsWith(QLatin1String(".err"))))
            files << entry;
    }
    return files;
}

void removeProgramFiles(const QString &folder)
{
    for (const QString &entry : programFiles(folder)) {
        const QString path = folder + QLatin1Char('/') + entry;
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

// The device and inode of a socket file, or an empty text when there is none.
QString socketIdentity(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return QString();
    return QStringLiteral("%1:%2").arg(info.st_dev).arg(info.st_ino);
}

} // namespace

class TestSingleInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runsInOwnNamespaces();
    void secondCopyRefusedWhileFirstRuns_data();
    void secondCopyRefusedWhileFirstRuns();
    void killedCopyLocksNobodyOut();
    void copiesStartedTogetherLeaveOneHolder_data();
    void copiesStartedTogetherLeaveOneHolder();
    void waitEndsWhenOldCopyEnds_data();
    void waitEndsWhenOldCopyEnds();
    void staleSocketRemovedOnlyUnderLock();
    void copyOutsideTheLockFoundByItsChannel();
    void socketOfAnotherUserIsReported();
    void secondCopyReachesTheHolder_data();
    void secondCopyReachesTheHolder();
    void exitRemovesOnlyItsOwnSocketFile_data();
    void exitRemovesOnlyItsOwnSocketFile();
    void otherUsersKeptOffTheNameWithoutFile();

private:
    // Whether a copy would get the lock now (the probe's take, given up at once).
    bool lockIsFree();

    QScopedPointer<QTemporaryDir> temp;
    // Another temporary folder, and the probes' error files (which no row removes).
    QScopedPointer<QTemporaryDir> other;
    QScopedPointer<QTemporaryDir> logs;
};

void TestSingleInstanceLock::init()
{
    temp.reset(new QTemporaryDir);
    other.reset(new QTemporaryDir);
    logs.reset(new QTemporaryDir);
    QVERIFY(temp->isValid() && other->isValid() && logs->isValid());
    // The probes' Qt keeps its run-time files there rather than in the temporary folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(logs->path()));
    QVERIFY(lockIsFree());
}

bool TestSingleInstanceLock::lockIsFree()
{
    ProbeRun probe(temp->path(), ProbeRun::builtProbe(), logs->path());
    probe.start({ QStringLiteral("lock") });
    const bool locked = probe.nextLine() == QLatin1String("locked");
    probe.closeInput();
    return locked && probe.exitCode() == 0;
}

void TestSingleInstanceLock::runsInOwnNamespaces()
{
    for (const char *kind : { "ipc", "net" }) {
        const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/") + kind);
        const QString init = QFile::symLinkTarget(QStringLiteral("/proc/1/ns/") + kind);
        QVERIFY2(!own.isEmpty() && own != init, kind);
    }
}

void TestSingleInstanceLock::secondCopyRefusedWhileFirstRuns_data()
{
    // What a cleaner of the temporary folder, or another start, did while the first copy ran.
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing removed") << QString();
    QTest::newRow("temporary folder emptied") << QStringLiteral("emptied");
    QTest::newRow("temporary folder removed") << QStringLiteral("removed");
    QTest::newRow("second copy with another temporary folder") << QStringLiteral("other");
}

void TestSingleInstanceLock::secondCopyRefusedWhileFirstRuns()
{
    QFETCH(QString, change);
    ProbeRun first(temp->path(), ProbeRun::builtProbe(), logs->path());
    first.start({ QStringLiteral("lock") });
    QCOMPARE(first.nextLine(), QStringLiteral("locked"));
    // The lock rests on no file: there is nothing a cleaner could take.
    QVERIFY2(
        programFiles(temp->path()).isEmpty(), qPrintable(programFiles(temp->path()).join(' ')));

    QString secondTemp = temp->path();
    if (change == QLatin1String("emptied"))
        removeProgramFiles(temp->path());
    else if (change == QLatin1String("removed"))
        QVERIFY(QDir(temp->path()).removeRecursively());
    else if (change == QLatin1String("other"))
        secondTemp = other->path();

    ProbeRun second(secondTemp, ProbeRun::builtProbe(), logs->path());
    second.start({ QStringLiteral("lock") });
    QCOMPARE(second.nextLine(), QStringLiteral("busy"));
    QCOMPARE(second.exitCode(), 3);
    QVERIFY(second.errorOutput().contains(
        "single-instance lock not taken: held by process " + QByteArray::number(first.pid())));

    first.closeInput();
    QCOMPARE(first.exitCode(), 0);
    QDir().mkpath(temp->path());
    QVERIFY(lockIsFree());
}

void TestSingleInstanceLock::killedCopyLocksNobodyOut()
{
    ProbeRun killed(temp->path(), ProbeRun::builtProbe(), logs->path());
    killed.start({ QStringLiteral("lock") });
    QCOMPARE(killed.nextLine(), QStringLiteral("locked"));
    killed.kill();

    ProbeRun next(temp->path(), ProbeRun::builtProbe(), logs->path());
    next.start({ QStringLiteral("lock") });
    QCOMPARE(next.nextLine(), QStringLiteral("locked"));
    ProbeRun second(temp->path(), ProbeRun::builtProbe(), logs->path());
    second.start({ QStringLiteral("lock") });
    QCOMPARE(second.nextLine(), QStringLiteral("busy"));
    next.closeInput();
    QCOMPARE(next.exitCode(), 0);
}

void TestSingleInstanceLock::copiesStartedTogetherLeaveOneHolder_data()
{
    QTest::addColumn<bool>("killedHolder");
    QTest::newRow("free lock") << false;
    QTest::newRow("lock of a killed copy") << true;
}

void TestSingleInstanceLock::copiesStartedTogetherLeaveOneHolder()
{
    QFETCH(bool, killedHolder);
    for (int round = 0; round < 4; ++round) {
        if (killedHolder) {
            ProbeRun killed(temp->path(), ProbeRun::builtProbe(), logs->path());
            killed.start({ QStringLiteral("lock") });
            QCOMPARE(killed.nextLine(), QStringLiteral("locked"));
            killed.kill();
        }
        std::vector<std::unique_ptr<ProbeRun>> copies;
        for (int i = 0; i < 6; ++i)
            copies.push_back(
                std::make_unique<ProbeRun>(temp->path(), ProbeRun::builtProbe(), logs->path()));
        for (auto &copy : copies)
            copy->start({ QStringLiteral("lock") });
        int holders = 0;
        for (auto &copy : copies) {
            const QString answer = copy->nextLine();
            QVERIFY2(answer == QLatin1String("locked") || answer == QLatin1String("busy"),
                qPrintable(answer + QString::fromUtf8(copy->errorOutput())));
            holders += answer == QLatin1String("locked");
        }
        QCOMPARE(holders, 1);
        for (auto &copy : copies)
            copy->closeInput();
        for (auto &copy : copies)
            QVERIFY(copy->exitCode() == 0 || copy->exitCode() == 3);
        QVERIFY(lockIsFree());
    }
}

void TestSingleInstanceLock::waitEndsWhenOldCopyEnds_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("old copy quits") << false;
    QTest::newRow("old copy killed") << true;
}

void TestSingleInstanceLock::waitEndsWhenOldCopyEnds()
{
    QFETCH(bool, killed);
    ProbeRun old(temp->path(), ProbeRun::builtProbe(), logs->path());
    old.start({ QStringLiteral("lock") });
    QCOMPARE(old.nextLine(), QStringLiteral("locked"));

    ProbeRun waiting(temp->path(), ProbeRun::builtProbe(), logs->path());
    QElapsedTimer clock;
    clock.start();
    waiting.start({ QStringLiteral("wait") });
    // Still waiting while the old copy runs.
    QCOMPARE(waiting.exitCode(1500), -1);
    if (killed)
        old.kill();
    else
        old.closeInput();
    QCOMPARE(waiting.nextLine(), QStringLiteral("free"));
    QCOMPARE(waiting.exitCode(), 0);
    QVERIFY(clock.elapsed() >= 1500);
    // The wait let go of the lock again.
    QVERIFY(lockIsFree());
}

void TestSingleInstanceLock::staleSocketRemovedOnlyUnderLock()
{
    const QString socketFile = temp->filePath(channelName);
    ProbeRun server(temp->path(), ProbeRun::builtProbe(), logs->path());
    server.start({ QStringLiteral("serve"), channelName });
    QCOMPARE(server.nextLine(), QStringLiteral("listening"));
    server.kill();
    QVERIFY(QFileInfo::exists(socketFile));

    // A copy without the lock (a second copy) leaves the file alone.
    ProbeRun holder(temp->path(), ProbeRun::builtProbe(), logs->path());
    holder.start({ QStringLiteral("lock") });
    QCOMPARE(holder.nextLine(), QStringLiteral("locked"));
    ProbeRun second(temp->path(), ProbeRun::builtProbe(), logs->path());
    second.start({ QStringLiteral("clean"), channelName, QStringLiteral("lock") });
    QCOMPARE(second.nextLine(), QStringLiteral("busy"));
    ProbeRun unlocked(temp->path(), ProbeRun::builtProbe(), logs->path());
    unlocked.start({ QStringLiteral("clean"), channelName });
    QCOMPARE(unlocked.allLines(), (QStringList { "kept", "not listening" }));
    QVERIFY(unlocked.errorOutput().contains("does not hold the single-instance lock"));
    QVERIFY(QFileInfo::exists(socketFile));
    holder.closeInput();
    QCOMPARE(holder.exitCode(), 0);

    ProbeRun next(temp->path(), ProbeRun::builtProbe(), logs->path());
    next.start({ QStringLiteral("clean"), channelName, QStringLiteral("lock") });
    QCOMPARE(next.allLines(), (QStringList { "removed", "listening" }));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(next.errorOutput().contains("removed the stale socket " + socketFile.toUtf8()));
}

void TestSingleInstanceLock::copyOutsideTheLockFoundByItsChannel()
{
    const QString socketFile = temp->filePath(channelName);
    // A copy whose lock this one does not reach (here: one of another IPC namespace, as an
    // older version's lock on files removed since is), serving the channel in this temporary
    // folder.
    ProbeRun first(temp->path(), QStringLiteral("/usr/bin/unshare"), logs->path());
    first.start({ "-i", ProbeRun::builtProbe(), "serve", channelName, "lock" });
    QCOMPARE(first.nextLine(), QStringLiteral("listening"));
    const auto endFirst = qScopeGuard([&first] {
        first.closeInput();
        first.exitCode();
    });

    // The next copy gets the lock, finds the first copy answering and hands over to it.
    ProbeRun second(temp->path(), ProbeRun::builtProbe(), logs->path());
    second.start({ QStringLiteral("clean"), channelName, QStringLiteral("lock") });
    QCOMPARE(second.allLines(), QStringList { QStringLiteral("running") });
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.errorOutput().contains("a running copy answers on " + socketFile.toUtf8()));
    QCOMPARE(first.nextLine(), QStringLiteral("connection"));

    // The first copy's socket is left to it, and it still answers.
    QLocalSocket client;
    client.connectToServer(socketFile);
    QVERIFY(client.waitForConnected(5000));
    QCOMPARE(first.nextLine(), QStringLiteral("connection"));
}

void TestSingleInstanceLock::socketOfAnotherUserIsReported()
{
    // "nobody" runs the build's programs and libraries.
    const QString closed = TestNamespace::closedToOthers(QCoreApplication::applicationFilePath());
    if (!closed.isEmpty())
        QSKIP(
            qPrintable(QStringLiteral("user nobody cannot reach the build: %1 is closed to others")
                           .arg(closed)));
    // A world-writable temporary folder with the sticky bit, as /tmp is: a
    // file there can be removed by its owner only. The squatter is this test
    // (root); the copy runs as "nobody".
    QVERIFY(QFile::setPermissions(temp->path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
            | QFile::ExeOther));
    QCOMPARE(QProcess::execute(QStringLiteral("chmod"), { "+t", temp->path() }), 0);
    qputenv("TMPDIR", temp->path().toUtf8());
    QLocalServer squatter;
    QVERIFY(squatter.listen(channelName));
    qunsetenv("TMPDIR");

    // In a fresh IPC namespace: the lock there is not root's.
    ProbeRun copy(temp->path(), QStringLiteral("/usr/bin/unshare"));
    copy.start({ "-i", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        ProbeRun::builtProbe(), QStringLiteral("clean"), channelName, QStringLiteral("lock") });
    const QStringList lines = copy.allLines();
    const QByteArray log = copy.errorOutput();
    QVERIFY2(lines == (QStringList { "kept", "not listening" }),
        qPrintable(lines.join('|') + QLatin1Char('\n') + QString::fromUtf8(log)));
    QVERIFY2(log.contains(
                 temp->filePath(channelName).toUtf8() + " is taken by root and cannot be removed"),
        log.constData());
}

void TestSingleInstanceLock::secondCopyReachesTheHolder_data()
{
    // What happened to the holder's temporary folder, whether the second copy has another one,
    // whether it runs in another network namespace (where only the socket file reaches the
    // holder), and the way it reaches it.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("otherTemporaryFolder");
    QTest::addColumn<bool>("otherNetwork");
    QTest::addColumn<QString>("way");

    QTest::newRow("nothing removed") << QString() << false << false << "file";
    QTest::newRow("nothing removed, from another network namespace")
        << QString() << false << true << "file";
    // Made again by the holder: waited for before the second copy starts.
    QTest::newRow("socket file removed, from another network namespace")
        << "socket" << false << true << "file";
    QTest::newRow("temporary folder emptied, from another network namespace")
        << "emptied" << false << true << "file";
    QTest::newRow("socket file removed, at once") << "socket, at once" << false << false << "any";
    QTest::newRow("temporary folder removed") << "removed" << false << false << "abstract";
    QTest::newRow("second copy with another temporary folder")
        << QString() << true << false << "abstract";
}

void TestSingleInstanceLock::secondCopyReachesTheHolder()
{
    QFETCH(QString, change);
    QFETCH(bool, otherTemporaryFolder);
    QFETCH(bool, otherNetwork);
    QFETCH(QString, way);
    const QString socketFile = temp->filePath(channelName);
    ProbeRun holder(temp->path(), ProbeRun::builtProbe(), logs->path());
    holder.start({ QStringLiteral("serve"), channelName, QStringLiteral("lock") });
    QCOMPARE(holder.nextLine(), QStringLiteral("listening"));
    QVERIFY(!socketIdentity(socketFile).isEmpty());

    if (change.startsWith(QLatin1String("socket"))) {
        QVERIFY(QFile::remove(socketFile));
    } else if (change == QLatin1String("emptied")) {
        removeProgramFiles(temp->path());
    } else if (change == QLatin1String("removed")) {
        // The holder makes its socket file again as soon as it sees it gone, which may come
        // between the removal of the file and that of the folder: removed until it stays so.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(temp->path()).removeRecursively(), 10000);
    }
    if (change == QLatin1String("socket") || change == QLatin1String("emptied")) {
        // The holder makes its file again as soon as it sees it gone.
        QTRY_VERIFY_WITH_TIMEOUT(!socketIdentity(socketFile).isEmpty(), 10000);
        QVERIFY2(holder.errorOutput().contains(socketFile.toUtf8()
                     + " was removed and is made"
                       " again"),
            holder.errorOutput().constData());
    }

    ProbeRun second(otherTemporaryFolder ? other->path() : temp->path(),
        otherNetwork ? QStringLiteral("/usr/bin/unshare") : ProbeRun::builtProbe(), logs->path());
    QStringList arguments { QStringLiteral("knock"), channelName };
    if (otherNetwork)
        arguments = QStringList { QStringLiteral("-n"), ProbeRun::builtProbe() } + arguments;
    second.start(arguments);
    const QString reached = second.nextLine();
    if (way == QLatin1String("any"))
        QVERIFY2(reached == QLatin1String("file") || reached == QLatin1String("abstract"),
            qPrintable(reached));
    else
        QCOMPARE(reached, way);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
    holder.closeInput();
    QCOMPARE(holder.exitCode(), 0);
}

void TestSingleInstanceLock::exitRemovesOnlyItsOwnSocketFile_data()
{
    // The file at the channel's path when the holder ends.
    QTest::addColumn<QString>("atTheEnd");
    QTest::newRow("its own file") << QStringLiteral("own");
    QTest::newRow("its own file, made again after a removal") << QStringLiteral("made again");
    QTest::newRow("someone else's file in its place") << QStringLiteral("foreign");
}

void TestSingleInstanceLock::exitRemovesOnlyItsOwnSocketFile()
{
    QFETCH(QString, atTheEnd);
    const QString socketFile = temp->filePath(channelName);
    ProbeRun holder(temp->path(), ProbeRun::builtProbe(), logs->path());
    holder.start({ QStringLiteral("serve"), channelName, QStringLiteral("lock") });
    QCOMPARE(holder.nextLine(), QStringLiteral("listening"));

    QLocalServer foreign;
    if (atTheEnd == QLatin1String("made again")) {
        QVERIFY(QFile::remove(socketFile));
        QTRY_VERIFY_WITH_TIMEOUT(!socketIdentity(socketFile).isEmpty(), 10000);
    } else if (atTheEnd == QLatin1String("foreign")) {
        // Put in its place in one step, as a rename over it does: there is no moment without
        // a file at the path.
        QVERIFY(foreign.listen(temp->filePath(QStringLiteral("foreign"))));
        QVERIFY(QFile::rename(temp->filePath(QStringLiteral("foreign")), socketFile)
            || ::rename(QFile::encodeName(temp->filePath(QStringLiteral("foreign"))).constData(),
                   QFile::encodeName(socketFile).constData())
                == 0);
    }
    const QString before = socketIdentity(socketFile);
    holder.closeInput();
    QCOMPARE(holder.exitCode(), 0);
    if (atTheEnd == QLatin1String("foreign")) {
        QCOMPARE(socketIdentity(socketFile), before);
        // And it is still the other server's.
        QLocalSocket client;
        client.connectToServer(socketFile);
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(foreign.waitForNewConnection(5000));
    } else {
        QVERIFY(!QFileInfo::exists(socketFile));
    }
}

void TestSingleInstanceLock::otherUsersKeptOffTheNameWithoutFile()
{
    const QString closed = TestNamespace::closedToOthers(QCoreApplication::applicationFilePath());
    if (!closed.isEmpty())
        QSKIP(
            qPrintable(QStringLiteral("user nobody cannot reach the build: %1 is closed to others")
                           .arg(closed)));
    ProbeRun holder(temp->path(), ProbeRun::builtProbe(), logs->path());
    holder.start({ QStringLiteral("serve"), channelName, QStringLiteral("lock") });
    QCOMPARE(holder.nextLine(), QStringLiteral("listening"));

    // From another temporary folder both knock on the name that needs no file, which no file
    // mode guards: "nobody" is let in by the system, and turned away by the holder.
    ProbeRun stranger(other->path(), QStringLiteral("/usr/bin/setpriv"), logs->path());
    stranger.start({ "--reuid=65534", "--regid=65534", "--clear-groups", ProbeRun::builtProbe(),
        "knock", channelName });
    QCOMPARE(stranger.nextLine(), QStringLiteral("abstract"));
    QCOMPARE(stranger.exitCode(), 0);
    ProbeRun owner(other->path(), ProbeRun::builtProbe(), logs->path());
    owner.start({ QStringLiteral("knock"), channelName });
    QCOMPARE(owner.nextLine(), QStringLiteral("abstract"));
    // Connections are taken in the order they came: the stranger's was turned away before.
    QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
    QVERIFY2(
        holder.errorOutput().contains(channelName.toUtf8() + " refused a connection of user 65534"),
        holder.errorOutput().constData());
    holder.closeInput();
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(holder.allLines().count(QStringLiteral("connection")), 1);
}

// In network and IPC namespaces of its own, entered before Qt starts any thread: the lock and
// the channel's name without a file meet nothing else on the machine. Skipped without the
// rights for them.
int main(int argc, char **argv)
{
    QString error;
    bool unavailable = false;
    if (!TestNamespace::enter(&error, &unavailable) || !TestNamespace::enterIpc(&error)) {
        std::fprintf(stderr, "SKIPPED: %s\n", qPrintable(error));
        return testSkippedExitCode;
    }
    QApplication app(argc, argv);
    TestSingleInstanceLock tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_singleinstancelock.moc"
