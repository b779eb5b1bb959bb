// The single-instance lock and channel between real processes (the instance probe), in
// network and IPC namespaces of this test's own: a second copy is refused while the first
// runs, whatever was removed from the file system meanwhile (the lock rests on no file); a
// killed copy locks nobody out; many copies started at once end with exactly one holder, also
// when they find a set at the key that is not the lock; the lock is each user's own: what
// another user put at a user's key (a set, a count, held or left) keeps no copy of root out,
// and a plain user's copy that may not remove it says so and names the command that frees it;
// a socket left by a killed copy is removed only under the lock, another user's never; a copy
// that the lock does not reach but whose channel answers is handed over to; the holder stays
// reachable over its channel whatever was removed or taken, from its own network namespace and
// from another, found through /proc where the names are taken, and its socket file means a
// server that listens; a process that holds the file or the name but is no copy of this user is
// told nothing and taken for no copy; the holder's exit removes only a socket file of its own;
// and only its own user gets in, with a bounded log of whom it turned away.

#include "instancepeers.h"
#include "platform/instance/instancelock.h"
#include "proberun.h"
#include "testnamespace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// As user "nobody": setpriv's arguments before the program.
const QStringList asNobody { "--reuid=65534", "--regid=65534", "--clear-groups" };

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
    void lockLeftByOthers_data();
    void lockLeftByOthers();
    void waitEndsWhenOldCopyEnds_data();
    void waitEndsWhenOldCopyEnds();
    void staleSocketRemovedOnlyUnderLock();
    void copyOutsideTheLockFoundByItsChannel();
    void socketOfAnotherUserIsLeftAlone();
    void secondCopyReachesTheHolder_data();
    void secondCopyReachesTheHolder();
    void socketFileMeansListening();
    void impostorIsNoRunningCopy_data();
    void impostorIsNoRunningCopy();
    void exitRemovesOnlyItsOwnSocketFile_data();
    void exitRemovesOnlyItsOwnSocketFile();
    void otherUsersKeptOffTheNameWithoutFile();

private:
    // Whether a copy would get the lock now (the probe's take, given up at once).
    bool lockIsFree();
    // The probe under another name: a program that is no copy. Empty (with the test skipped)
    // where user nobody cannot run it.
    QString otherProgram();

    QScopedPointer<QTemporaryDir> temp;
    // Another temporary folder, and the probes' error files (which no row removes).
    QScopedPointer<QTemporaryDir> other;
    QScopedPointer<QTemporaryDir> logs;
    // Where the probe lies under another name, open to every user.
    QTemporaryDir programs;
};

QString TestSingleInstanceLock::otherProgram()
{
    const QString closed = TestNamespace::closedToOthers(QCoreApplication::applicationFilePath());
    if (!closed.isEmpty())
        return QString();
    const QString path = programs.filePath(QStringLiteral("lockholder"));
    if (!QFileInfo::exists(path)) {
        QFile::setPermissions(programs.path(),
            QFile::permissions(programs.path()) | QFile::ExeOther | QFile::ReadOther);
        if (::link(QFile::encodeName(ProbeRun::builtProbe()).constData(),
                QFile::encodeName(path).constData())
            != 0)
            QFile::copy(ProbeRun::builtProbe(), path);
    }
    return path;
}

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
    // What the copies find: a free lock, a lock its killed holder left (taken back by the
    // kernel), or a set that is not the lock (another mode), with a count another program left
    // without the kernel's undo (removed by one copy only, which need not be the one that takes
    // the lock then).
    QTest::addColumn<QString>("before");
    QTest::newRow("free lock") << QStringLiteral("free");
    QTest::newRow("lock of a killed copy") << QStringLiteral("killed");
    QTest::newRow("set of another mode with a count left") << QStringLiteral("left");
}

void TestSingleInstanceLock::copiesStartedTogetherLeaveOneHolder()
{
    QFETCH(QString, before);
    for (int round = 0; round < 4; ++round) {
        if (before == QLatin1String("killed")) {
            ProbeRun killed(temp->path(), ProbeRun::builtProbe(), logs->path());
            killed.start({ QStringLiteral("lock") });
            QCOMPARE(killed.nextLine(), QStringLiteral("locked"));
            killed.kill();
        } else if (before == QLatin1String("left")) {
            // Made anew: a count added to the lock itself by a program of the same user is that
            // user's own doing, which the lock does not guard against.
            InstancePeers::removeLockSet();
            ProbeRun squatter(temp->path(), ProbeRun::builtProbe(), logs->path());
            squatter.start({ "squat", "666", "1", "noundo", "exit", "0" });
            QCOMPARE(squatter.nextLine(), QStringLiteral("squatted"));
            QCOMPARE(squatter.exitCode(), 0);
        }
        std::vector<std::unique_ptr<ProbeRun>> copies;
        for (int i = 0; i < 6; ++i)
            copies.push_back(
                std::make_unique<ProbeRun>(temp->path(), ProbeRun::builtProbe(), logs->path()));
        for (auto &copy : copies)
            copy->start({ QStringLiteral("lock") });
        int holders = 0;
        int takenOver = 0;
        for (auto &copy : copies) {
            const QString answer = copy->nextLine();
            QVERIFY2(answer == QLatin1String("locked") || answer == QLatin1String("busy"),
                qPrintable(answer + QString::fromUtf8(copy->errorOutput())));
            holders += answer == QLatin1String("locked");
            takenOver += copy->errorOutput().contains("single-instance lock: removed what was in "
                                                      "its place");
        }
        QCOMPARE(holders, 1);
        QCOMPARE(takenOver, before == QLatin1String("left") ? 1 : 0);
        for (auto &copy : copies)
            copy->closeInput();
        for (auto &copy : copies)
            QVERIFY(copy->exitCode() == 0 || copy->exitCode() == 3);
        QVERIFY(lockIsFree());
    }
}

void TestSingleInstanceLock::lockLeftByOthers_data()
{
    // What one user left or holds at the lock's key of a user (the squatter: a copy that runs,
    // "lock"; or another program's set with its mode, a count, with the kernel's undo or not,
    // running on or ended); then the start of a copy as that user: its answer, and what its log
    // says.
    QTest::addColumn<QString>("by");
    QTest::addColumn<QStringList>("squat");
    QTest::addColumn<QString>("starter");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("said");

    // %key, %set: the lock's key of the starter, and the set found there.
    const QString removed = QStringLiteral("single-instance lock: removed what was in its place: "
                                           "the lock (System V semaphore key 0x%key): set %set of "
                                           "user nobody, mode %1");
    const QString blocked = QStringLiteral("single-instance lock not taken: the lock (System V "
                                           "semaphore key 0x%key) is taken by another user's set "
                                           "%set of user root, mode %1, which this user may not "
                                           "remove; that user or an administrator frees it with "
                                           "\"ipcrm -S 0x%key\"");
    QTest::newRow("another user's program holds a count at root's key")
        << "nobody" << QStringList { "squat", "666", "1", "undo", "hold", "0" } << "root"
        << "locked" << removed.arg("0666");
    QTest::newRow("another user's closed set at root's key, its count left")
        << "nobody" << QStringList { "squat", "600", "1", "noundo", "exit", "0" } << "root"
        << "locked" << removed.arg("0600");
    QTest::newRow("another user's closed set at a plain user's key")
        << "root" << QStringList { "squat", "600", "0", "noundo", "exit", "65534" } << "nobody"
        << "blocked" << blocked.arg("0600");
    QTest::newRow("another user's open set at a plain user's key, its count held")
        << "root" << QStringList { "squat", "666", "1", "undo", "hold", "65534" } << "nobody"
        << "blocked" << blocked.arg("0666");
    QTest::newRow("another user's copy runs, as root")
        << "nobody" << QStringList { "lock" } << "root"
        << "locked"
        << "";
    QTest::newRow("another user's copy runs, as a plain user")
        << "root" << QStringList { "lock" } << "nobody"
        << "locked"
        << "";
}

void TestSingleInstanceLock::lockLeftByOthers()
{
    QFETCH(QString, by);
    QFETCH(QStringList, squat);
    QFETCH(QString, starter);
    QFETCH(QString, answer);
    QFETCH(QString, said);
    const QString other = otherProgram();
    if (other.isEmpty())
        QSKIP("user nobody cannot reach the build");
    // Every row starts without a set at either user's key, and leaves none.
    const auto setOf = [](uint user) {
        return ::semget(key_t(InstanceLock::systemKey(InstancePeers::lockName(), user)), 0, 0);
    };
    const auto removeSets = [&setOf] {
        for (const uint user : { 0u, 65534u }) {
            if (setOf(user) != -1)
                ::semctl(setOf(user), 0, IPC_RMID);
        }
    };
    removeSets();
    const auto cleanUp = qScopeGuard(removeSets);

    const auto command = [](const QString &user, const QString &path, const QStringList &args) {
        return user == QLatin1String("nobody") ? QStringList { QStringLiteral("/usr/bin/setpriv") }
                + asNobody + QStringList { path } + args
                                               : QStringList { path } + args;
    };
    // The squatter is no copy (a program of another name), unless it takes the lock as one.
    const bool copySquats = squat.first() == QLatin1String("lock");
    const QStringList squatCommand
        = command(by, copySquats ? ProbeRun::builtProbe() : other, squat);
    ProbeRun squatter(temp->path(), squatCommand.first(), logs->path());
    squatter.start(squatCommand.mid(1));
    const QString first = squatter.nextLine();
    QVERIFY2(first == QLatin1String("squatted") || first == QLatin1String("locked"),
        qPrintable(first + QString::fromUtf8(squatter.errorOutput())));
    const bool holds = copySquats || squat.value(4) == QLatin1String("hold");
    if (!holds) {
        squatter.closeInput();
        QCOMPARE(squatter.exitCode(), 0);
    }
    const uint starterId = starter == QLatin1String("nobody") ? 65534u : 0u;
    const int id = setOf(starterId);

    const QStringList startCommand
        = command(starter, ProbeRun::builtProbe(), { QStringLiteral("lock") });
    ProbeRun copy(temp->path(), startCommand.first(), logs->path());
    copy.start(startCommand.mid(1));
    QCOMPARE(copy.nextLine(), answer);
    const QByteArray log = copy.errorOutput();
    const QString expected
        = QString(said)
              .replace(QLatin1String("%key"),
                  QStringLiteral("%1").arg(
                      quint32(InstanceLock::systemKey(InstancePeers::lockName(), starterId)), 8, 16,
                      QLatin1Char('0')))
              .replace(QLatin1String("%set"), QString::number(id));
    QVERIFY2(log.contains(expected.toUtf8()), qPrintable(expected + "\n" + QString::fromUtf8(log)));
    if (said.isEmpty())
        QVERIFY2(!log.contains("removed what"), log.constData());

    if (answer == QLatin1String("locked")) {
        // It holds the lock as a copy does, whatever the squatter does next: a second copy of
        // the same user is refused, naming it.
        if (holds) {
            squatter.closeInput();
            QCOMPARE(squatter.exitCode(), 0);
        }
        const QStringList secondCommand
            = command(starter, ProbeRun::builtProbe(), { QStringLiteral("lock") });
        ProbeRun second(temp->path(), secondCommand.first(), logs->path());
        second.start(secondCommand.mid(1));
        QCOMPARE(second.nextLine(), QStringLiteral("busy"));
        QVERIFY2(second.errorOutput().contains("held by process " + QByteArray::number(copy.pid())),
            second.errorOutput().constData());
    }
    copy.closeInput();
    QCOMPARE(copy.exitCode(), answer == QLatin1String("locked") ? 0 : 4);
    if (holds && answer != QLatin1String("locked")) {
        squatter.closeInput();
        QCOMPARE(squatter.exitCode(), 0);
    }
    // Given back at the copy's end.
    if (answer == QLatin1String("locked") && starterId == 0)
        QVERIFY(lockIsFree());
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
    // Its server listens in a folder of its own beside the file it leaves alone.
    QCOMPARE(unlocked.allLines(), (QStringList { "kept", "own folder" }));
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
    QVERIFY2(second.errorOutput().contains(
                 socketFile.toUtf8() + ": answered by process " + QByteArray::number(first.pid())),
        second.errorOutput().constData());
    QCOMPARE(first.nextLine(), QStringLiteral("connection"));

    // The first copy's socket is left to it, and it still answers.
    QLocalSocket client;
    client.connectToServer(socketFile);
    QVERIFY(client.waitForConnected(5000));
    QCOMPARE(first.nextLine(), QStringLiteral("connection"));
}

void TestSingleInstanceLock::socketOfAnotherUserIsLeftAlone()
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
    // It listens in a folder of its own, where a second copy of its user finds it.
    QVERIFY2(lines == (QStringList { "kept", "own folder" }),
        qPrintable(lines.join('|') + QLatin1Char('\n') + QString::fromUtf8(log)));
    QVERIFY2(
        log.contains(temp->filePath(channelName).toUtf8() + " is held by user 0 and left alone"),
        log.constData());
    QVERIFY(squatter.isListening());
}

void TestSingleInstanceLock::secondCopyReachesTheHolder_data()
{
    // What happened to the holder's temporary folder, whether the second copy has another one,
    // the namespaces it runs in of its own (unshare's options: in another network namespace only
    // the socket file reaches the holder; in a child PID namespace the holder has no number),
    // and the way it reaches it.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("otherTemporaryFolder");
    QTest::addColumn<QString>("unshare");
    QTest::addColumn<QString>("way");

    QTest::newRow("nothing removed") << QString() << false << ""
                                     << "answered file";
    QTest::newRow("nothing removed, from another network namespace") << QString() << false << "-n"
                                                                     << "answered file";
    // Made again by the holder: waited for before the second copy starts.
    QTest::newRow("socket file removed, from another network namespace")
        << "socket" << false << "-n"
        << "answered file";
    QTest::newRow("temporary folder emptied, from another network namespace")
        << "emptied" << false << "-n"
        << "answered file";
    QTest::newRow("socket file removed, at once") << "socket, at once" << false << ""
                                                  << "any";
    QTest::newRow("temporary folder removed") << "removed" << false << ""
                                              << "answered abstract";
    QTest::newRow("second copy with another temporary folder") << QString() << true << ""
                                                               << "answered abstract";
    QTest::newRow("second copy in a child PID namespace") << QString() << false << "-p -f"
                                                          << "answered file";
}

void TestSingleInstanceLock::secondCopyReachesTheHolder()
{
    QFETCH(QString, change);
    QFETCH(bool, otherTemporaryFolder);
    QFETCH(QString, unshare);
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
        unshare.isEmpty() ? ProbeRun::builtProbe() : QStringLiteral("/usr/bin/unshare"),
        logs->path());
    QStringList arguments { QStringLiteral("knock"), channelName };
    if (!unshare.isEmpty())
        arguments = unshare.split(' ') + QStringList { ProbeRun::builtProbe() } + arguments;
    second.start(arguments);
    const QString reached = second.nextLine();
    if (way == QLatin1String("any"))
        QVERIFY2(reached == QLatin1String("answered file")
                || reached == QLatin1String("answered abstract"),
            qPrintable(reached));
    else
        QCOMPARE(reached, way);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
    holder.closeInput();
    QCOMPARE(holder.exitCode(), 0);
}

void TestSingleInstanceLock::socketFileMeansListening()
{
    // Whenever the file is at the path, its server listens: as the holder starts, and as it
    // makes its file again after a removal.
    const QString socketFile = temp->filePath(channelName);
    const QByteArray path = QFile::encodeName(socketFile);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Connects as soon as the file is there; false when it was there but refused.
    const auto connectsOnceThere = [&address](int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        struct stat info;
        while (::lstat(address.sun_path, &info) != 0) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QThread::usleep(200);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool connected
            = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    };
    for (int round = 0; round < 3; ++round) {
        ProbeRun holder(temp->path(), ProbeRun::builtProbe(), logs->path());
        holder.start({ QStringLiteral("serve"), channelName, QStringLiteral("lock") });
        QVERIFY2(connectsOnceThere(30000), "the file came before its server listened");
        QCOMPARE(holder.nextLine(), QStringLiteral("listening"));
        QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
        QVERIFY(QFile::remove(socketFile));
        QVERIFY2(connectsOnceThere(30000), "the file came back before its server listened");
        QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
        // Nothing of the making is left beside it.
        QCOMPARE(programFiles(temp->path()), QStringList { channelName });
        holder.closeInput();
        QCOMPARE(holder.exitCode(), 0);
    }
}

void TestSingleInstanceLock::impostorIsNoRunningCopy_data()
{
    // Where a process that is no copy (this test) holds the channel's names, before the holder
    // starts or, for the file, in its place afterwards; where the second copy knocks from (the
    // holder's temporary folder or another, its network namespace or another); whether it knows
    // the holder (the lock names it); what it meets.
    QTest::addColumn<QString>("impostor");
    QTest::addColumn<bool>("otherTemporaryFolder");
    QTest::addColumn<bool>("otherNetwork");
    QTest::addColumn<bool>("holderKnown");
    QTest::addColumn<QString>("met");

    QTest::newRow("impostor on the file")
        << "file" << false << false << false << "answered abstract";
    QTest::newRow("impostor on the file, from another network namespace")
        << "file" << false << true << false << "none";
    QTest::newRow("impostor on the file put in place of the holder's")
        << "file, in its place" << false << false << false << "answered abstract";
    QTest::newRow("impostor on the file put in place of the holder's, from another network "
                  "namespace")
        << "file, in its place" << false << true << false << "none";
    QTest::newRow("impostor on the name") << "name" << false << false << false << "answered file";
    QTest::newRow("impostor on the name, from another temporary folder")
        << "name" << true << false << false << "none";
    // The holder listens in a folder of its own, which /proc names: found from anywhere.
    QTest::newRow("impostor on both, holder known")
        << "both" << false << false << true << "answered file";
    QTest::newRow("impostor on both, holder known, from another network namespace and "
                  "temporary folder")
        << "both" << true << true << true << "answered file";
    QTest::newRow("impostor on the file put in place of the holder's, holder known, from "
                  "another network namespace")
        << "file, in its place" << false << true << true << "none";
}

void TestSingleInstanceLock::impostorIsNoRunningCopy()
{
    QFETCH(QString, impostor);
    QFETCH(bool, otherTemporaryFolder);
    QFETCH(bool, otherNetwork);
    QFETCH(bool, holderKnown);
    QFETCH(QString, met);
    const QString socketFile = temp->filePath(channelName);
    QLocalServer onFile;
    int onName = -1;
    const auto closeName = qScopeGuard([&onName] {
        if (onName != -1)
            ::close(onName);
    });
    if (impostor == QLatin1String("file") || impostor == QLatin1String("both"))
        QVERIFY(onFile.listen(socketFile));
    if (impostor == QLatin1String("name") || impostor == QLatin1String("both"))
        QVERIFY((onName = InstancePeers::listenOnAbstractName(channelName)) != -1);

    ProbeRun holder(temp->path(), ProbeRun::builtProbe(), logs->path());
    holder.start({ QStringLiteral("serve"), channelName, QStringLiteral("lock") });
    QCOMPARE(holder.nextLine(), QStringLiteral("listening"));
    if (impostor == QLatin1String("file, in its place")) {
        // Put in its place in one step (a rename over it).
        QVERIFY(onFile.listen(temp->filePath(QStringLiteral("foreign"))));
        QCOMPARE(::rename(QFile::encodeName(temp->filePath(QStringLiteral("foreign"))).constData(),
                     QFile::encodeName(socketFile).constData()),
            0);
    }

    ProbeRun second(otherTemporaryFolder ? other->path() : temp->path(),
        otherNetwork ? QStringLiteral("/usr/bin/unshare") : ProbeRun::builtProbe(), logs->path());
    QStringList arguments { QStringLiteral("knock"), channelName };
    if (holderKnown)
        arguments << QString::number(holder.pid());
    if (otherNetwork)
        arguments = QStringList { QStringLiteral("-n"), ProbeRun::builtProbe() } + arguments;
    second.start(arguments);
    QCOMPARE(second.nextLine(), met);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray log = second.errorOutput();
    if (impostor != QLatin1String("name") && !met.startsWith(QLatin1String("answered")))
        QVERIFY2(
            log.contains("held by process " + QByteArray::number(QCoreApplication::applicationPid())
                + " of user root, program "
                + QFile::encodeName(QCoreApplication::applicationFilePath())
                + ", which is no running copy of this user"),
            log.constData());
    if (met.startsWith(QLatin1String("answered")))
        QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
    // The impostor on the file was told nothing: a connection without a byte, closed at once.
    if (impostor.startsWith(QLatin1String("file")) && met == QLatin1String("none")) {
        QVERIFY(onFile.waitForNewConnection(5000) || onFile.hasPendingConnections());
        QLocalSocket *request = onFile.nextPendingConnection();
        QVERIFY(request);
        QTRY_COMPARE(request->state(), QLocalSocket::UnconnectedState);
        QCOMPARE(request->readAll(), QByteArray());
    }
    holder.closeInput();
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(
        holder.allLines().count(QStringLiteral("connection")), met.startsWith("answered") ? 1 : 0);
    // Its folder of its own went with it.
    QCOMPARE(programFiles(temp->path()),
        impostor == QLatin1String("name") ? QStringList() : QStringList { channelName });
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
    // mode guards: "nobody" is let in by the system and turned away by the holder without an
    // answer, and meets no copy of its own user there.
    ProbeRun stranger(other->path(), QStringLiteral("/usr/bin/setpriv"), logs->path());
    stranger.start({ "--reuid=65534", "--regid=65534", "--clear-groups", ProbeRun::builtProbe(),
        "knock", channelName });
    QCOMPARE(stranger.nextLine(), QStringLiteral("none"));
    QCOMPARE(stranger.exitCode(), 0);
    QVERIFY2(stranger.errorOutput().contains(
                 "held by process " + QByteArray::number(holder.pid()) + " of user root"),
        stranger.errorOutput().constData());
    // A flood of such connections: each is turned away, and the holder's log of them stays
    // short (the first few, then a count at 10, 100, 1000, ...).
    ProbeRun flood(other->path(), QStringLiteral("/usr/bin/setpriv"), logs->path());
    flood.start({ "--reuid=65534", "--regid=65534", "--clear-groups", ProbeRun::builtProbe(),
        "flood", channelName, "3000" });
    QCOMPARE(flood.nextLine(), QStringLiteral("flooded 3000"));
    ProbeRun owner(other->path(), ProbeRun::builtProbe(), logs->path());
    owner.start({ QStringLiteral("knock"), channelName });
    QCOMPARE(owner.nextLine(), QStringLiteral("answered abstract"));
    // Connections are taken in the order they came: the strangers' were turned away before.
    QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
    const QByteArray log = holder.errorOutput();
    QVERIFY2(log.contains(channelName.toUtf8() + " refused a connection of user 65534, process "),
        log.constData());
    QVERIFY2(log.contains("(1 refused so far)"), log.constData());
    QVERIFY2(log.contains("(1000 refused so far)"), log.constData());
    QVERIFY2(log.count("refused a connection") == 6, log.constData());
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
