// The single-instance lock between real processes (the instance probe), in an
// IPC namespace of this test's own: a second copy is refused while the first
// runs, a killed copy locks nobody out, many copies started at once end with
// exactly one holder, a socket left by a killed copy is removed only under the
// lock, and a copy that answers on its socket is handed over to even when the
// lock's key file is gone.

#include "ipcnstestmain.h"
#include "proberun.h"
#include "testnamespace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// The segments of this IPC namespace that have the lock's size, as
// "<size> <attachments>" per segment.
QStringList lockSegments()
{
    QFile table(QStringLiteral("/proc/sysvipc/shm"));
    if (!table.open(QIODevice::ReadOnly))
        return { QStringLiteral("unreadable") };
    QStringList segments;
    table.readLine(); // heading
    while (!table.atEnd()) {
        const QStringList fields
            = QString::fromLatin1(table.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() > 6 && fields.at(3) == QLatin1String("512"))
            segments << fields.at(3) + QLatin1Char(' ') + fields.at(6);
    }
    return segments;
}

} // namespace

class TestSingleInstanceLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void runsInOwnIpcNamespace();
    void secondCopyRefusedWhileFirstRuns();
    void killedCopyLocksNobodyOut();
    void copiesStartedTogetherLeaveOneHolder_data();
    void copiesStartedTogetherLeaveOneHolder();
    void waitEndsWhenOldCopyEnds_data();
    void waitEndsWhenOldCopyEnds();
    void staleSocketRemovedOnlyUnderLock();
    void runningCopyFoundWithoutTheLockKeyFile();
    void socketOfAnotherUserIsReported();

private:
    QScopedPointer<QTemporaryDir> temp;
};

void TestSingleInstanceLock::init()
{
    temp.reset(new QTemporaryDir);
    QVERIFY(temp->isValid());
    QVERIFY(lockSegments().isEmpty());
}

void TestSingleInstanceLock::runsInOwnIpcNamespace()
{
    const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/ipc"));
    const QString init = QFile::symLinkTarget(QStringLiteral("/proc/1/ns/ipc"));
    QVERIFY2(!own.isEmpty() && own != init, "lock tests must run in an IPC namespace of their own");
}

void TestSingleInstanceLock::secondCopyRefusedWhileFirstRuns()
{
    ProbeRun first(temp->path());
    first.start({ QStringLiteral("lock") });
    QCOMPARE(first.nextLine(), QStringLiteral("locked"));
    QCOMPARE(lockSegments(), QStringList { QStringLiteral("512 1") });

    ProbeRun second(temp->path());
    second.start({ QStringLiteral("lock") });
    QCOMPARE(second.nextLine(), QStringLiteral("busy"));
    QCOMPARE(second.exitCode(), 3);

    first.closeInput();
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(lockSegments().isEmpty());

    ProbeRun third(temp->path());
    third.start({ QStringLiteral("lock") });
    QCOMPARE(third.nextLine(), QStringLiteral("locked"));
    third.closeInput();
    QCOMPARE(third.exitCode(), 0);
}

void TestSingleInstanceLock::killedCopyLocksNobodyOut()
{
    ProbeRun killed(temp->path());
    killed.start({ QStringLiteral("lock") });
    QCOMPARE(killed.nextLine(), QStringLiteral("locked"));
    killed.kill();
    // The segment survives its holder with no attachment left.
    QCOMPARE(lockSegments(), QStringList { QStringLiteral("512 0") });

    ProbeRun next(temp->path());
    next.start({ QStringLiteral("lock") });
    QCOMPARE(next.nextLine(), QStringLiteral("locked"));
    QCOMPARE(lockSegments(), QStringList { QStringLiteral("512 1") });
    next.closeInput();
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(next.errorOutput().contains("removed the segment of a copy"));
}

void TestSingleInstanceLock::copiesStartedTogetherLeaveOneHolder_data()
{
    QTest::addColumn<bool>("staleSegment");
    QTest::newRow("free lock") << false;
    QTest::newRow("segment of a killed copy") << true;
}

void TestSingleInstanceLock::copiesStartedTogetherLeaveOneHolder()
{
    QFETCH(bool, staleSegment);
    for (int round = 0; round < 4; ++round) {
        if (staleSegment) {
            ProbeRun killed(temp->path());
            killed.start({ QStringLiteral("lock") });
            QCOMPARE(killed.nextLine(), QStringLiteral("locked"));
            killed.kill();
        }
        std::vector<std::unique_ptr<ProbeRun>> copies;
        for (int i = 0; i < 6; ++i)
            copies.push_back(std::make_unique<ProbeRun>(temp->path()));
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
        QCOMPARE(lockSegments(), QStringList { QStringLiteral("512 1") });
        for (auto &copy : copies)
            copy->closeInput();
        for (auto &copy : copies)
            QVERIFY(copy->exitCode() == 0 || copy->exitCode() == 3);
        QVERIFY(lockSegments().isEmpty());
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
    ProbeRun old(temp->path());
    old.start({ QStringLiteral("lock") });
    QCOMPARE(old.nextLine(), QStringLiteral("locked"));

    ProbeRun waiting(temp->path());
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
    QVERIFY(lockSegments().isEmpty());
    ProbeRun next(temp->path());
    next.start({ QStringLiteral("lock") });
    QCOMPARE(next.nextLine(), QStringLiteral("locked"));
    next.closeInput();
    QCOMPARE(next.exitCode(), 0);
}

void TestSingleInstanceLock::staleSocketRemovedOnlyUnderLock()
{
    const QString name = QStringLiteral("zavix.ipcServer");
    const QString socketFile = temp->filePath(name);
    ProbeRun server(temp->path());
    server.start({ QStringLiteral("serve"), name });
    QCOMPARE(server.nextLine(), QStringLiteral("listening"));
    server.kill();
    QVERIFY(QFileInfo::exists(socketFile));

    // A copy without the lock (a second copy) leaves the file alone.
    ProbeRun holder(temp->path());
    holder.start({ QStringLiteral("lock") });
    QCOMPARE(holder.nextLine(), QStringLiteral("locked"));
    ProbeRun second(temp->path());
    second.start({ QStringLiteral("clean"), name, QStringLiteral("lock") });
    QCOMPARE(second.nextLine(), QStringLiteral("busy"));
    ProbeRun unlocked(temp->path());
    unlocked.start({ QStringLiteral("clean"), name });
    QCOMPARE(unlocked.allLines(), (QStringList { "kept", "not listening" }));
    QVERIFY(unlocked.errorOutput().contains("does not hold the single-instance lock"));
    QVERIFY(QFileInfo::exists(socketFile));
    holder.closeInput();
    QCOMPARE(holder.exitCode(), 0);

    ProbeRun next(temp->path());
    next.start({ QStringLiteral("clean"), name, QStringLiteral("lock") });
    QCOMPARE(next.allLines(), (QStringList { "removed", "listening" }));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(next.errorOutput().contains("removed the stale socket " + socketFile.toUtf8()));
}

void TestSingleInstanceLock::runningCopyFoundWithoutTheLockKeyFile()
{
    const QString name = QStringLiteral("zavix.ipcServer");
    const QString socketFile = temp->filePath(name);
    ProbeRun first(temp->path());
    first.start({ QStringLiteral("serve"), name, QStringLiteral("lock") });
    QCOMPARE(first.nextLine(), QStringLiteral("listening"));
    // Ended as a copy ends, also when a check fails: killed, it would leave its segment behind
    // with no key file to find it by.
    const auto endFirst = qScopeGuard([&first] {
        first.closeInput();
        first.exitCode();
    });

    // A tidy-up of the temporary folder takes the key file by which Qt finds the lock. Moved
    // aside rather than removed: a new key file that reused its file number would give the
    // old key, and the lock would simply hold.
    const QStringList keyFiles = QDir(temp->path())
                                     .entryList({ QStringLiteral("qipc_sharedmemory_*") },
                                         QDir::Files | QDir::System | QDir::Hidden);
    QCOMPARE(keyFiles.size(), 1);
    QDir().mkpath(temp->filePath(QStringLiteral("aside")));
    QVERIFY(QFile::rename(temp->filePath(keyFiles.first()), temp->filePath("aside/key")));

    // The next copy gets a lock of its own, finds the first copy answering and hands over to it.
    ProbeRun second(temp->path());
    second.start({ QStringLiteral("clean"), name, QStringLiteral("lock") });
    QCOMPARE(second.allLines(), QStringList { QStringLiteral("running") });
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.errorOutput().contains("a running copy answers on " + socketFile.toUtf8()));
    QCOMPARE(first.nextLine(), QStringLiteral("connection"));

    // The first copy's socket is left to it, and it still answers.
    QLocalSocket client;
    client.connectToServer(socketFile);
    QVERIFY(client.waitForConnected(5000));
    QCOMPARE(first.nextLine(), QStringLiteral("connection"));
    first.closeInput();
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(lockSegments().isEmpty());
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
    const QString name = QStringLiteral("zavix.ipcServer");
    qputenv("TMPDIR", temp->path().toUtf8());
    QLocalServer squatter;
    QVERIFY(squatter.listen(name));
    qunsetenv("TMPDIR");

    // In a fresh IPC namespace: the semaphores that earlier copies of this test
    // left (root's) may share a key with the new ones, since keys are made
    // from file numbers.
    ProbeRun copy(temp->path(), QStringLiteral("/usr/bin/unshare"));
    copy.start({ "-i", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
        ProbeRun::builtProbe(), QStringLiteral("clean"), name, QStringLiteral("lock") });
    const QStringList lines = copy.allLines();
    const QByteArray log = copy.errorOutput();
    QVERIFY2(lines == (QStringList { "kept", "not listening" }),
        qPrintable(lines.join('|') + QLatin1Char('\n') + QString::fromUtf8(log)));
    QVERIFY2(
        log.contains(temp->filePath(name).toUtf8() + " is taken by root and cannot be removed"),
        log.constData());
}

ZAVIX_IPCNS_TEST_MAIN(TestSingleInstanceLock)
#include "tst_singleinstancelock.moc"
