// The update hand-over, run for real: the instance probe, copied into a
// scratch new copy as its program "data/zavix", is started with "--update="
// and a scratch installation. Checked: the replaced installation, its backup
// archive (read back), the taken-over settings, the launcher start through
// the shell stand-in, the wait for an old copy, and refused folders with
// nothing touched. Root, home and system folders are checked on the folder
// check alone, in this process: a hand-over is never run against them.

#include "core/fileutils.h"
#include "ipcnstestmain.h"
#include "platform/win/winsim.h"
#include "proberun.h"
#include "services/updatemanager.h"
#include "treesnapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QtGui/private/qzipreader_p.h>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>

namespace {

const QString successText = QStringLiteral(
    "box: Update successful. Older version archived (you can remove the backup archive manually).");

// A launcher stand-in: records its working folder and argument count beside itself.
void writeLauncher(const QString &path, const QByteArray &marker)
{
    qbytearray_to_file(
        path, "#!/bin/sh\n{ pwd; echo \"$#\"; } > \"$(dirname \"$0\")/" + marker + "\"\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

} // namespace

class TestUpdateHandOver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void handsOverIntoAnInstallation();
    void waitsForTheOldCopyToEnd();
    void oldCopyThatNeverEndsStopsTheHandOver();
    void refusedFolderIsLeftAlone_data();
    void refusedFolderIsLeftAlone();
    void folderCheckRefusesRootHomeAndSystemFolders_data();
    void folderCheckRefusesRootHomeAndSystemFolders();

private:
    QString path(const QString &relative) const { return scratch->filePath(relative); }
    void makeNewCopy();
    void makeInstallation(const QString &folder, const QByteArray &programName = "zavix");
    QMap<QString, QByteArray> scratchSnapshot() const;
    QList<QJsonObject> shellCalls() const;

    QScopedPointer<QTemporaryDir> scratch;
    // The probes' temporary folder (the lock's key files), apart from the
    // scratch tree so that it is never one of the folders handed over.
    QScopedPointer<QTemporaryDir> temp;
};

void TestUpdateHandOver::init()
{
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
    temp.reset(new QTemporaryDir);
    QVERIFY(temp->isValid());
    WinSim::setStateDir(path("winsim"));
    // The shell stand-in starts what it is asked to start.
    WinSim::updateState([](QJsonObject &state) {
        state.insert("shell", QJsonObject { { "result", 0 }, { "spawn", true } });
        return true;
    });
    makeNewCopy();
}

void TestUpdateHandOver::makeNewCopy()
{
    QVERIFY(QDir().mkpath(path("new/data")));
    QVERIFY(QFile::copy(ProbeRun::builtProbe(), path("new/data/zavix")));
    QFile::setPermissions(path("new/data/zavix"), QFile::permissions(ProbeRun::builtProbe()));
    qbytearray_to_file(path("new/data/readme.txt"), "new readme");
    qbytearray_to_file(path("new/plugins/plugin.so"), "new plugin");
    writeLauncher(path("new/zavix-launcher.exe"), "launched");
}

void TestUpdateHandOver::makeInstallation(const QString &folder, const QByteArray &programName)
{
    writeLauncher(folder + "/zavix-launcher.exe", "old-launched");
    qbytearray_to_file(folder + "/data/" + programName, "old program");
    qbytearray_to_file(folder + "/data/zavix.conf", "[General]\nmarker=old\n");
    qbytearray_to_file(folder + "/data/log.txt", "old log");
    for (const char *name :
        { "stale.bin", "X.ZIP", "a.Conf", "older.zip", ".hidden", "keep.conf", "sub/deep.txt" })
        qbytearray_to_file(folder + "/" + name, QByteArray("old ") + name);
}

QMap<QString, QByteArray> TestUpdateHandOver::scratchSnapshot() const
{
    // The probe's own log, settings and the stand-in state change on every run.
    return treeSnapshot(scratch->path(), { "winsim", "new/data/log.txt", "new/data/zavix.conf" });
}

QList<QJsonObject> TestUpdateHandOver::shellCalls() const
{
    QList<QJsonObject> calls;
    const QList<QJsonObject> entries = WinSim::journalEntries();
    for (const QJsonObject &entry : entries)
        if (entry.value("call").toString() == QLatin1String("ShellExecuteExW"))
            calls << entry;
    return calls;
}

void TestUpdateHandOver::handsOverIntoAnInstallation()
{
    const QString old = path("old");
    makeInstallation(old);
    qbytearray_to_file(path("outside/secret.txt"), "secret");
    qbytearray_to_file(path("outside/dir/inner.txt"), "inner");
    QVERIFY(QFile::link(path("outside/secret.txt"), old + "/secret-link"));
    QVERIFY(QFile::link(path("outside/dir"), old + "/plugins"));
    const QMap<QString, QByteArray> outside = treeSnapshot(path("outside"), {});

    ProbeRun handOver(temp->path(), path("new/data/zavix"));
    handOver.start({ "--update=" + old }, scratch->path());
    QCOMPARE(handOver.exitCode(), 0);
    QCOMPARE(handOver.allLines(), (QStringList { successText, "result: done" }));

    // The new tree over the old folder; settings and archives kept.
    QCOMPARE(qbytearray_from_file(old + "/data/zavix", false),
        qbytearray_from_file(path("new/data/zavix"), false));
    QCOMPARE(qbytearray_from_file(old + "/data/readme.txt", false), QByteArray("new readme"));
    QCOMPARE(qbytearray_from_file(old + "/plugins/plugin.so", false), QByteArray("new plugin"));
    QCOMPARE(qbytearray_from_file(old + "/zavix-launcher.exe", false),
        qbytearray_from_file(path("new/zavix-launcher.exe"), false));
    QCOMPARE(qbytearray_from_file(old + "/data/zavix.conf", false),
        QByteArray("[General]\nmarker=old\n"));
    QCOMPARE(qbytearray_from_file(old + "/keep.conf", false), QByteArray("old keep.conf"));
    QCOMPARE(qbytearray_from_file(old + "/older.zip", false), QByteArray("old older.zip"));
    QCOMPARE(qbytearray_from_file(old + "/.hidden", false), QByteArray("old .hidden"));
    for (const char *gone : { "stale.bin", "X.ZIP", "a.Conf", "sub/deep.txt", "secret-link" })
        QVERIFY2(
            !QFileInfo(old + "/" + gone).isSymLink() && !QFileInfo::exists(old + "/" + gone), gone);
    QVERIFY(!QFileInfo(old + "/plugins").isSymLink());
    // Nothing outside the folder was read, deleted or written through a link.
    QCOMPARE(treeSnapshot(path("outside"), {}), outside);

    // The backup archive, read back.
    const QStringList archives
        = QDir(old).entryList({ QStringLiteral("backup-4.5-*.zip") }, QDir::Files);
    QCOMPARE(archives.size(), 1);
    QZipReader zip(old + "/" + archives.first());
    QCOMPARE(zip.status(), QZipReader::NoError);
    QStringList names;
    const QVector<QZipReader::FileInfo> entries = zip.fileInfoList();
    for (const QZipReader::FileInfo &entry : entries) {
        names << entry.filePath;
        if (entry.filePath == QLatin1String("secret-link")
            || entry.filePath == QLatin1String("plugins"))
            QVERIFY(entry.isSymLink);
    }
    names.sort();
    QCOMPARE(names,
        (QStringList { "X.ZIP", "a.Conf", "data", "data/log.txt", "data/zavix", "data/zavix.conf",
            "keep.conf", "plugins", "secret-link", "stale.bin", "sub", "sub/deep.txt",
            "zavix-launcher.exe" }));
    QCOMPARE(zip.fileData("data/zavix"), QByteArray("old program"));
    QCOMPARE(zip.fileData("sub/deep.txt"), QByteArray("old sub/deep.txt"));

    // The old settings became the new copy's own.
    QVERIFY(qbytearray_from_file(path("new/data/zavix.conf"), false).contains("marker=old"));

    // The updated installation's launcher, started through the shell, on its
    // own and without arguments.
    const QList<QJsonObject> calls = shellCalls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().value("file").toString(), old + "/zavix-launcher.exe");
    QCOMPARE(calls.first().value("parameters").toString(), QString());
    QCOMPARE(calls.first().value("argv").toArray().size(), 0);
    QTRY_VERIFY(QFileInfo::exists(old + "/launched"));
    QTRY_COMPARE(
        qbytearray_from_file(old + "/launched", false).split('\n').value(1), QByteArray("0"));
    QVERIFY(!QFileInfo::exists(old + "/old-launched"));

    const QByteArray log = qbytearray_from_file(path("new/data/log.txt"), false);
    QVERIFY(log.contains(
        "Begin update at start:  " + path("new").toUtf8() + "  >>>>  " + old.toUtf8()));
    QVERIFY(log.contains("will be used:  " + old.toUtf8() + "/data/zavix.conf"));
    QVERIFY(
        log.contains("START PROCESS from updated path:  " + old.toUtf8() + "/zavix-launcher.exe"));
}

void TestUpdateHandOver::waitsForTheOldCopyToEnd()
{
    const QString old = path("old");
    makeInstallation(old);
    // A copy of the program (the lock counts only while a copy of the same program holds it).
    ProbeRun oldCopy(temp->path(), path("new/data/zavix"));
    oldCopy.start({ QStringLiteral("lock") });
    QCOMPARE(oldCopy.nextLine(), QStringLiteral("locked"));

    ProbeRun handOver(temp->path(), path("new/data/zavix"));
    handOver.start({ "--update=" + old }, scratch->path());
    QCOMPARE(handOver.exitCode(1500), -1);
    QVERIFY(QDir(old).entryList({ QStringLiteral("backup-*") }).isEmpty());
    QVERIFY(QFileInfo::exists(old + "/stale.bin"));

    oldCopy.closeInput();
    QCOMPARE(oldCopy.exitCode(), 0);
    QCOMPARE(handOver.exitCode(), 0);
    QCOMPARE(handOver.allLines(), (QStringList { successText, "result: done" }));
    QVERIFY(!QFileInfo::exists(old + "/stale.bin"));
    QCOMPARE(QDir(old).entryList({ QStringLiteral("backup-*.zip") }).size(), 1);
}

void TestUpdateHandOver::oldCopyThatNeverEndsStopsTheHandOver()
{
    makeInstallation(path("old"));
    // A copy of the program (the lock counts only while a copy of the same program holds it).
    ProbeRun oldCopy(temp->path(), path("new/data/zavix"));
    oldCopy.start({ QStringLiteral("lock") });
    QCOMPARE(oldCopy.nextLine(), QStringLiteral("locked"));
    const QMap<QString, QByteArray> before = scratchSnapshot();

    QElapsedTimer clock;
    clock.start();
    ProbeRun handOver(temp->path(), path("new/data/zavix"));
    handOver.start({ "--update=" + path("old") }, scratch->path());
    QCOMPARE(handOver.exitCode(), 1);
    QVERIFY(clock.elapsed() >= 9000);
    QCOMPARE(handOver.allLines(),
        (QStringList { "box: Update failed. Application not finished.", "result: failed" }));
    QCOMPARE(scratchSnapshot(), before);
    QVERIFY(shellCalls().isEmpty());
    oldCopy.closeInput();
}

void TestUpdateHandOver::refusedFolderIsLeftAlone_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("refusal");
    // Paths relative to the scratch folder; an absolute one is made below.
    QTest::newRow("decoy of ordinary files") << "@decoy"
                                             << ""
                                             << "no installation";
    QTest::newRow("settings file without program") << "@conf-only"
                                                   << ""
                                                   << "no installation";
    QTest::newRow("program without settings file") << "@program-only"
                                                   << ""
                                                   << "no installation";
    QTest::newRow("relative path") << "old"
                                   << ""
                                   << "not an absolute path";
    QTest::newRow("empty text from a decoy working folder") << ""
                                                            << "decoy"
                                                            << "not an absolute path";
    QTest::newRow("missing folder") << "@missing"
                                    << ""
                                    << "no such folder";
    QTest::newRow("inside the new copy") << "@new/inner"
                                         << ""
                                         << "the new copy's own folder";
    QTest::newRow("link to the new copy") << "@new-link"
                                          << ""
                                          << "the new copy's own folder";
    QTest::newRow("around the new copy") << "@"
                                         << ""
                                         << "the new copy's own folder";
}

void TestUpdateHandOver::refusedFolderIsLeftAlone()
{
    QFETCH(QString, folder);
    QFETCH(QString, workingFolder);
    QFETCH(QString, refusal);
    makeInstallation(path("old"));
    makeInstallation(path("new/inner"));
    for (const char *name : { "decoy/a.txt", "decoy/notes/b.txt", "decoy/c.doc" })
        qbytearray_to_file(path(name), "ordinary");
    qbytearray_to_file(path("conf-only/data/zavix.conf"), "[General]\n");
    qbytearray_to_file(path("program-only/data/zavix"), "program");
    QVERIFY(QFile::link(path("new"), path("new-link")));
    const QString argument
        = folder.startsWith('@') ? QDir::cleanPath(scratch->path() + "/" + folder.mid(1)) : folder;
    const QMap<QString, QByteArray> before = scratchSnapshot();

    ProbeRun handOver(temp->path(), path("new/data/zavix"));
    handOver.start({ "--update=" + argument }, path(workingFolder));
    QCOMPARE(handOver.exitCode(), 1);
    QCOMPARE(handOver.allLines(), (QStringList { "box: Update failed.", "result: failed" }));
    QCOMPARE(scratchSnapshot(), before);
    QVERIFY(shellCalls().isEmpty());
    const QByteArray log = qbytearray_from_file(path("new/data/log.txt"), false);
    QVERIFY2(log.contains("update refused:  " + argument.toUtf8() + "  is  " + refusal.toUtf8()),
        log.constData());
    QVERIFY(!log.contains("Begin update at start"));
}

void TestUpdateHandOver::folderCheckRefusesRootHomeAndSystemFolders_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("scratchHome");
    QTest::addColumn<int>("expected");
    const int system = UpdateManager::UpdateFolder_SystemFolder;
    const int notAccepted = -1;
    QTest::newRow("/") << "/" << false << system;
    QTest::newRow("/usr") << "/usr" << false << system;
    QTest::newRow("/etc") << "/etc" << false << system;
    // Refused by the list of system folders where one lies inside, else by the installation
    // check: never accepted.
    QTest::newRow("/var") << "/var" << false << notAccepted;
    QTest::newRow("/usr/bin") << "/usr/bin" << false << system;
    QTest::newRow("/usr/lib") << "/usr/lib" << false << system;
    QTest::newRow("Qt's libraries")
        << QLibraryInfo::location(QLibraryInfo::LibrariesPath) << false << system;
    QTest::newRow("this user's home") << QDir::homePath() << false << system;
    QTest::newRow("a home folder") << "@home/user" << true << system;
    QTest::newRow("the folder of the homes") << "@home" << true << system;
    QTest::newRow("an installation of this program")
        << "@installed" << false << int(UpdateManager::UpdateFolder_Accepted);
    QTest::newRow("an installation directly below the root")
        << "/mnt" << false << int(UpdateManager::UpdateFolder_Accepted);
}

void TestUpdateHandOver::folderCheckRefusesRootHomeAndSystemFolders()
{
    QFETCH(QString, folder);
    QFETCH(bool, scratchHome);
    QFETCH(int, expected);
    // The positive case: an installation laid out like this test program's
    // own folder (the program's file name and a settings file).
    const QString own = QCoreApplication::applicationDirPath();
    qbytearray_to_file(
        path("installed/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
        "program");
    qbytearray_to_file(path("installed/zavix.conf"), "[General]\n");
    QVERIFY(QDir().mkpath(path("home/user")));
    const QByteArray home = qgetenv("HOME");
    if (scratchHome)
        qputenv("HOME", path("home/user").toUtf8());
    const QString checked = folder.startsWith('@') ? scratch->filePath(folder.mid(1)) : folder;
    // The installation below the root lies on a tmpfs over /mnt in a mount namespace of this
    // thread's own, made private first so that nothing reaches the machine's mounts.
    const bool belowRoot = expected == UpdateManager::UpdateFolder_Accepted && folder == "/mnt";
    if (belowRoot) {
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0)
            QSKIP("no private mount namespace for a folder below the root");
        qbytearray_to_file(
            "/mnt/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(), "program");
        qbytearray_to_file("/mnt/zavix.conf", "[General]\n");
    }
    const int result = UpdateManager::checkUpdateFolder(checked, UpdateManager::installRootOf(own));
    qputenv("HOME", home);
    if (belowRoot)
        ::umount2("/mnt", MNT_DETACH);
    if (expected < 0)
        QVERIFY2(result != UpdateManager::UpdateFolder_Accepted, qPrintable(checked));
    else
        QCOMPARE(result, expected);
}

ZAVIX_IPCNS_TEST_MAIN(TestUpdateHandOver)
#include "tst_updatehandover.moc"
