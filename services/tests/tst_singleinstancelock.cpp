// The single-instance lock and channel between real processes (the instance probe), in
// network and IPC namespaces of this test's own: a second copy is refused while the first
// runs, whatever was removed from the file system meanwhile (the lock rests on no file); a
// killed copy locks nobody out; many copies started at once end with exactly one holder, also
// when they all find a lock left over; what another program or user left in the lock's place
// (a count, a closed set, a set of the earlier form) keeps no copy out when root starts it, nor
// a plain user where the mode lets it in, and is named where it does not; a socket left by a
// killed copy is removed only under the lock; a copy that the lock does not reach but whose
// channel answers is handed over to; the holder stays reachable over its channel whatever was
// removed, from its own network namespace and from another, and its socket file means a server
// that listens; a process that holds the file or the name but is no copy is told nothing and
// taken for no copy; the holder's exit removes only a socket file of its own; and only its own
// user gets in.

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
    void socketOfAnotherUserIsReported();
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
    // kernel), or a count another program left without the kernel's undo (taken over by one
    // copy only).
    QTest::addColumn<QString>("before");
    QTest::newRow("free lock") << QStringLiteral("free");
    QTest::newRow("lock of a killed copy") << QStringLiteral("killed");
    QTest::newRow("count left by a program that ended") << QStringLiteral("left");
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
            ProbeRun squatter(temp->path(), ProbeRun::builtProbe(), logs->path());
            squatter.start({ "squat", "666", "1", "noundo", "exit" });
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
            takenOver += copy->errorOutput().contains("single-instance lock taken over");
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
    // What another program (or a copy) left at the lock's key before a copy starts: run as
    // which user, which program ("other": no copy; "copy": a copy, as an earlier version's),
    // the set's mode, the count added (with the kernel's undo or not), whether it still runs,
    // and whether the set has the earlier form (one semaphore). Then the copy's start as root
    // or as nobody: its answer, and what its log says.
    QTest::addColumn<QString>("by");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("undo");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("old");
    QTest::addColumn<QString>("starter");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("said");

    // %pid: the squatter's process; %program: its program; %key, %set: the lock's.
    const QString ended = QStringLiteral("single-instance lock taken over (no running copy held "
                                         "it): a count of 1 left by process %pid, which has ended");
    QTest::newRow("count left by another user's program that ended")
        << "nobody"
        << "other"
        << "666" << 1 << false << false << false << "root"
        << "locked" << ended;
    QTest::newRow("count held by another user's program that runs")
        << "nobody"
        << "other"
        << "666" << 1 << true << true << false << "root"
        << "locked"
        << "single-instance lock taken over (no running copy held it): a count of 1 left by "
           "process %pid of user nobody, program %program";
    QTest::newRow("closed set of another user, its count left")
        << "nobody"
        << "other"
        << "600" << 1 << false << false << false << "root"
        << "locked" << ended;
    QTest::newRow("free set of the earlier form") << "nobody"
                                                  << "other"
                                                  << "644" << 0 << false << false << true << "root"
                                                  << "locked"
                                                  << "";
    QTest::newRow("set of the earlier form held by a running copy")
        << "nobody"
        << "copy"
        << "644" << 1 << true << true << true << "root"
        << "busy"
        << "single-instance lock not taken: held by process %pid of user nobody";
    QTest::newRow("set made by another user's copy, which ended")
        << "root"
        << "copy"
        << "" << 0 << false << false << false << "nobody"
        << "locked"
        << "";
    QTest::newRow("count left by another user's program that ended, as a plain user")
        << "root"
        << "other"
        << "666" << 1 << false << false << false << "nobody"
        << "locked" << ended;
    QTest::newRow("closed set of another user, as a plain user")
        << "root"
        << "other"
        << "600" << 0 << false << false << false << "nobody"
        << "blocked"
        << "single-instance lock not taken: the lock (System V semaphore key 0x%key, set %set of "
           "user root, mode 0600) shuts this user out";
    QTest::newRow("set of the earlier form of another user, as a plain user")
        << "root"
        << "other"
        << "644" << 0 << false << false << true << "nobody"
        << "blocked"
        << "of user root, mode 0644) is of another form and may not be removed by this user";
    QTest::newRow("another user's copy runs, as a plain user")
        << "root"
        << "copy"
        << "" << 1 << true << true << false << "nobody"
        << "busy"
        << "single-instance lock not taken: held by process %pid of user root";
}

void TestSingleInstanceLock::lockLeftByOthers()
{
    QFETCH(QString, by);
    QFETCH(QString, program);
    QFETCH(QString, mode);
    QFETCH(int, count);
    QFETCH(bool, undo);
    QFETCH(bool, holds);
    QFETCH(bool, old);
    QFETCH(QString, starter);
    QFETCH(QString, answer);
    QFETCH(QString, said);
    const QString other = otherProgram();
    if (other.isEmpty())
        QSKIP("user nobody cannot reach the build");
    // Every row starts without a set, and leaves none.
    const auto removeSet = [] {
        const int id = InstancePeers::lockSet();
        if (id != -1)
            ::semctl(id, 0, IPC_RMID);
    };
    removeSet();
    const auto cleanUp = qScopeGuard(removeSet);

    const QString probe = program == QLatin1String("copy") ? ProbeRun::builtProbe() : other;
    const auto command = [](const QString &user, const QString &path, const QStringList &args) {
        return user == QLatin1String("nobody") ? QStringList { QStringLiteral("/usr/bin/setpriv") }
                + asNobody + QStringList { path } + args
                                               : QStringList { path } + args;
    };
    // A copy that held the lock and ended (mode "" and count 0), or the squatter.
    QStringList squatArguments = mode.isEmpty()
        ? QStringList { QStringLiteral("lock") }
        : QStringList { "squat", mode, QString::number(count), undo ? "undo" : "noundo",
              holds ? "hold" : "exit" };
    if (old)
        squatArguments << QStringLiteral("old");
    const QStringList squatCommand = command(by, probe, squatArguments);
    ProbeRun squatter(temp->path(), squatCommand.first(), logs->path());
    squatter.start(squatCommand.mid(1));
    const QString first = squatter.nextLine();
    QVERIFY2(first == QLatin1String("squatted") || first == QLatin1String("locked"),
        qPrintable(first + QString::fromUtf8(squatter.errorOutput())));
    const qint64 squatterPid = squatter.pid();
    if (!holds) {
        squatter.closeInput();
        QCOMPARE(squatter.exitCode(), 0);
    }
    const int id = InstancePeers::lockSet();
    QVERIFY(id != -1);

    const QStringList startCommand
        = command(starter, ProbeRun::builtProbe(), { QStringLiteral("lock") });
    ProbeRun copy(temp->path(), startCommand.first(), logs->path());
    copy.start(startCommand.mid(1));
    QCOMPARE(copy.nextLine(), answer);
    const QByteArray log = copy.errorOutput();
    const QString expected
        = QString(said)
              .replace(QLatin1String("%pid"), QString::number(squatterPid))
              .replace(QLatin1String("%program"), probe)
              .replace(QLatin1String("%key"),
                  QStringLiteral("%1").arg(
                      quint32(InstanceLock::systemKey(QStringLiteral("212e89b8-404a-"
                                                                     "4f1f-a798-50dcf04396eb"))),
                      8, 16, QLatin1Char('0')))
              .replace(QLatin1String("%set"), QString::number(id));
    QVERIFY2(log.contains(expected.toUtf8()), qPrintable(expected + "\n" + QString::fromUtf8(log)));
    if (said.isEmpty() || !said.contains(QLatin1String("taken over")))
        QVERIFY2(!log.contains("taken over"), log.constData());

    if (answer == QLatin1String("locked") && holds) {
        // The program that held the count ends: its undo no longer takes the copy's hold away.
        squatter.closeInput();
        QCOMPARE(squatter.exitCode(), 0);
        ProbeRun second(temp->path(), ProbeRun::builtProbe(), logs->path());
        second.start({ QStringLiteral("lock") });
        QCOMPARE(second.nextLine(), QStringLiteral("busy"));
        QVERIFY(second.errorOutput().contains(
            "held by process " + QByteArray::number(copy.pid()) + " of user root"));
    }
    copy.closeInput();
    QCOMPARE(copy.exitCode(), answer == QLatin1String("locked") ? 0 : answer == "busy" ? 3 : 4);
    if (holds) {
        squatter.closeInput();
        QCOMPARE(squatter.exitCode(), 0);
    }
    // Given back at the copy's end, whoever started it.
    if (answer == QLatin1String("locked"))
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
    QVERIFY2(second.errorOutput().contains("a running copy serves " + socketFile.toUtf8()
                 + " although the single-instance lock was free: process "
                 + QByteArray::number(first.pid())),
        second.errorOutput().constData());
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

    QTest::newRow("nothing removed") << QString() << false << false << "answered file";
    QTest::newRow("nothing removed, from another network namespace")
        << QString() << false << true << "answered file";
    // Made again by the holder: waited for before the second copy starts.
    QTest::newRow("socket file removed, from another network namespace")
        << "socket" << false << true << "answered file";
    QTest::newRow("temporary folder emptied, from another network namespace")
        << "emptied" << false << true << "answered file";
    QTest::newRow("socket file removed, at once") << "socket, at once" << false << false << "any";
    QTest::newRow("temporary folder removed") << "removed" << false << false << "answered abstract";
    QTest::newRow("second copy with another temporary folder")
        << QString() << true << false << "answered abstract";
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
    // holder's temporary folder or another, its network namespace or another); what it meets.
    QTest::addColumn<QString>("impostor");
    QTest::addColumn<bool>("otherTemporaryFolder");
    QTest::addColumn<bool>("otherNetwork");
    QTest::addColumn<QString>("met");

    QTest::newRow("impostor on the file") << "file" << false << false << "answered abstract";
    QTest::newRow("impostor on the file, from another network namespace")
        << "file" << false << true << "foreign file";
    QTest::newRow("impostor on the file put in place of the holder's")
        << "file, in its place" << false << false << "answered abstract";
    QTest::newRow("impostor on the file put in place of the holder's, from another network "
                  "namespace")
        << "file, in its place" << false << true << "foreign file";
    QTest::newRow("impostor on the name") << "name" << false << false << "answered file";
    QTest::newRow("impostor on the name, from another temporary folder")
        << "name" << true << false << "foreign abstract";
}

void TestSingleInstanceLock::impostorIsNoRunningCopy()
{
    QFETCH(QString, impostor);
    QFETCH(bool, otherTemporaryFolder);
    QFETCH(bool, otherNetwork);
    QFETCH(QString, met);
    const QString socketFile = temp->filePath(channelName);
    QLocalServer onFile;
    int onName = -1;
    const auto closeName = qScopeGuard([&onName] {
        if (onName != -1)
            ::close(onName);
    });
    if (impostor == QLatin1String("file"))
        QVERIFY(onFile.listen(socketFile));
    if (impostor == QLatin1String("name"))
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
    if (otherNetwork)
        arguments = QStringList { QStringLiteral("-n"), ProbeRun::builtProbe() } + arguments;
    second.start(arguments);
    QCOMPARE(second.nextLine(), met);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray log = second.errorOutput();
    if (met.startsWith(QLatin1String("foreign")))
        QVERIFY2(
            log.contains("held by process " + QByteArray::number(QCoreApplication::applicationPid())
                + " of user root, program "
                + QFile::encodeName(QCoreApplication::applicationFilePath())
                + ", which is no copy of this program"),
            log.constData());
    if (met.startsWith(QLatin1String("answered")))
        QCOMPARE(holder.nextLine(), QStringLiteral("connection"));
    // The impostor on the file was told nothing: a connection without a byte, closed at once.
    if (impostor.startsWith(QLatin1String("file")) && met.startsWith(QLatin1String("foreign"))) {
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
    // mode guards: "nobody" is let in by the system, and turned away by the holder without an
    // answer.
    ProbeRun stranger(other->path(), QStringLiteral("/usr/bin/setpriv"), logs->path());
    stranger.start({ "--reuid=65534", "--regid=65534", "--clear-groups", ProbeRun::builtProbe(),
        "knock", channelName });
    QCOMPARE(stranger.nextLine(), QStringLiteral("unanswered abstract"));
    QCOMPARE(stranger.exitCode(), 0);
    QVERIFY2(stranger.errorOutput().contains(
                 "turned away by process " + QByteArray::number(holder.pid())),
        stranger.errorOutput().constData());
    ProbeRun owner(other->path(), ProbeRun::builtProbe(), logs->path());
    owner.start({ QStringLiteral("knock"), channelName });
    QCOMPARE(owner.nextLine(), QStringLiteral("answered abstract"));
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
