// The directory operations of an update on scratch trees: what each finds,
// packs, deletes and copies, their failures, and that no symbolic link takes
// them out of the folder they were given.

#include "core/fileutils.h"
#include "messagelog.h"
#include "services/directoryoperations.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtGui/private/qzipreader_p.h>
#include <QtTest>

namespace {

// Lists only archives in the folder's top level that match backup-*.zip.
QStringList backupArchives(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("backup-*.zip") }, QDir::Files);
}

} // namespace

// QtTest calls init before every test function, so each test gets a fresh temporary folder; reset
// deletes the previous one.
class TestDirectoryOperations : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void findFileTakesExactNamesOnly();
    void archivePacksTheFolderRelatively();
    void archiveWithBackslashesLandsInTheFolder();
    void archiveThatCannotBeOpened();
    void clearKeepsArchivesSettingsAndFolders();
    void copyReplacesAnInstallation();
    void copyStopsAtFirstFailureWhenAsked();
    void copyToMissingDestination();
    void linksAreNotFollowedOutOfTheFolder();
    void copyNeverWritesThroughAKeptLink();

private:
    QScopedPointer<QTemporaryDir> scratch;
    // Resolves a name inside the current scratch folder and is valid only after init.
    QString path(const QString &relative) const { return scratch->filePath(relative); }
};

void TestDirectoryOperations::init()
{
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
}

void TestDirectoryOperations::findFileTakesExactNamesOnly()
{
    // Decoys surround the three real matches: a differently cased name, names that merely contain
    // or extend the target, one in a hidden folder, and one outside the tree.
    for (const char *name : { "tree/zavix.conf", "tree/Zavix.conf", "tree/sub/zavix.conf",
             "tree/sub/deeper/zavix.conf", "tree/xzavix.conf", "tree/zavix.conf.bak",
             "tree/.hidden/zavix.conf", "outside/zavix.conf" })
        qbytearray_to_file(path(name), "x");
    QVERIFY(QDir().mkpath(path("tree/linked")));
    // A link to a matching file and a link to a folder outside the tree check that findFile
    // reports neither the linked file nor anything reached through the linked folder.
    QVERIFY(QFile::link(path("outside/zavix.conf"), path("tree/linked/zavix.conf")));
    QVERIFY(QFile::link(path("outside"), path("tree/outside-link")));

    MessageLog log;
    // The list starts non-empty to show that findFile appends to it rather than replacing it.
    QStringList found { QStringLiteral("before") };
    findFile(path("tree"), QStringLiteral("zavix.conf"), found);
    QCOMPARE(found.takeFirst(), QStringLiteral("before"));
    // Sorted because findFile's order is not asserted; the expected list is written in sorted
    // order.
    found.sort();
    QCOMPARE(found,
        (QStringList { path("tree/sub/deeper/zavix.conf"), path("tree/sub/zavix.conf"),
            path("tree/zavix.conf") }));
    QVERIFY(log.contains("findFile:  " + path("tree")));
}

void TestDirectoryOperations::archivePacksTheFolderRelatively()
{
    const QString folder = path("install");
    qbytearray_to_file(folder + "/program", "program bytes");
    // Owner-only bits let the archive show whether each entry keeps its own permissions.
    QFile::setPermissions(
        folder + "/program", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qbytearray_to_file(folder + "/X.ZIP", "upper-case zip");
    qbytearray_to_file(folder + "/a.Conf", "mixed-case conf");
    qbytearray_to_file(folder + "/zavix.conf", "settings");
    qbytearray_to_file(folder + "/older.zip", "an earlier archive");
    qbytearray_to_file(folder + "/.hidden", "hidden");
    // A larger file in a sub-folder; the log line checked below names it by file name alone.
    qbytearray_to_file(folder + "/sub/deep.txt", QByteArray(20000, 'a'));
    QVERIFY(QDir().mkpath(folder + "/empty"));

    MessageLog log;
    QVERIFY(archiveDirectory(folder));
    const QStringList archives = backupArchives(folder);
    QCOMPARE(archives.size(), 1);
    // The name has a fixed middle part and a stamp of eight digits, a dash and six digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^backup-4\\.5-\\d{8}-\\d{6}\\.zip$"))
                 .match(archives.first())
                 .hasMatch(),
        qPrintable(archives.first()));
    QVERIFY(log.contains("archiveDirectory:  " + folder));
    QVERIFY(log.contains("-zip file:  deep.txt"));

    QZipReader zip(folder + "/" + archives.first());
    QCOMPARE(zip.status(), QZipReader::NoError);
    QMap<QString, QZipReader::FileInfo> entries;
    const QVector<QZipReader::FileInfo> list = zip.fileInfoList();
    for (const QZipReader::FileInfo &entry : list)
        entries.insert(entry.filePath, entry);
    // The existing lower-case .zip and the hidden file are left out, while the upper-case X.ZIP,
    // a.Conf and the empty folder are packed.
    QCOMPARE(entries.keys(),
        (QStringList {
            "X.ZIP", "a.Conf", "empty", "program", "sub", "sub/deep.txt", "zavix.conf" }));
    // Sub-folders get their own folder entry, not just entries for their files.
    QVERIFY(entries.value("sub").isDir);
    QCOMPARE(zip.fileData("program"), QByteArray("program bytes"));
    QCOMPARE(zip.fileData("sub/deep.txt"), QByteArray(20000, 'a'));
    // Each entry has its file's permissions (Qt's writer keeps the read and
    // write bits).
    QVERIFY(!(entries.value("program").permissions & QFile::ReadOther));
    QVERIFY(entries.value("sub/deep.txt").permissions & QFile::ReadOther);
}

void TestDirectoryOperations::archiveWithBackslashesLandsInTheFolder()
{
    qbytearray_to_file(path("a/b/file.txt"), "x");
    // The folder is given with a backslash before b, and the archive must still be written inside
    // a/b.
    QVERIFY(archiveDirectory(path("a") + QStringLiteral("\\b")));
    const QStringList archives = backupArchives(path("a/b"));
    QCOMPARE(archives.size(), 1);
    QZipReader zip(path("a/b/") + archives.first());
    QCOMPARE(zip.fileData("file.txt"), QByteArray("x"));
}

void TestDirectoryOperations::archiveThatCannotBeOpened()
{
    MessageLog log;
    // Packing a missing folder fails with zip error 2 and must not create the folder.
    QVERIFY(!archiveDirectory(path("missing")));
    QVERIFY(log.contains("zip error:  2"));
    QVERIFY(log.contains("-file open error"));
    QVERIFY(!QFileInfo::exists(path("missing")));
}

void TestDirectoryOperations::clearKeepsArchivesSettingsAndFolders()
{
    const QString folder = path("install");
    // settings.conf is a folder holding a file, not a settings file.
    for (const char *name : { "program", "X.ZIP", "a.Conf", "zavix.conf", "portable.conf",
             "older.zip", ".hidden", "sub/deep.txt", "settings.conf/inner.txt" })
        qbytearray_to_file(folder + "/" + name, "x");

    MessageLog log;
    QVERIFY(clearDirectory(folder));
    QStringList left;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(folder).relativeFilePath(it.next());
    left.sort();
    // Kept: the hidden file, the old archive, both .conf files and every folder. Gone: program,
    // X.ZIP, a.Conf and the files inside sub and settings.conf. X.ZIP and a.Conf show that the
    // kept suffixes match case-sensitively.
    QCOMPARE(left,
        (QStringList {
            ".hidden", "older.zip", "portable.conf", "settings.conf", "sub", "zavix.conf" }));
    QVERIFY(log.contains("-begin remove file:  " + folder + "/program"));
    QVERIFY(log.contains("-skip:  " + folder + "/sub"));
    QVERIFY(!log.contains("-skip:  " + folder + "/settings.conf"));
}

void TestDirectoryOperations::copyReplacesAnInstallation()
{
    const QString source = path("new");
    const QString destination = path("old");
    qbytearray_to_file(source + "/zavix.conf", "new settings");
    qbytearray_to_file(source + "/program", "new program");
    qbytearray_to_file(source + "/data/lib/part.bin", "new part");
    qbytearray_to_file(source + "/.hidden-new", "hidden");
    qbytearray_to_file(destination + "/zavix.conf", "old settings");
    qbytearray_to_file(destination + "/older.zip", "earlier");
    qbytearray_to_file(destination + "/program", "old program");
    qbytearray_to_file(destination + "/stale.bin", "stale");

    MessageLog log;
    QStringList failed;
    // false lets the copy go on past a failed file, and failed collects each destination path that
    // could not be written.
    QVERIFY(copyDirToDestination(source, destination, false, &failed));
    // Only the settings file fails and keeps its old content, so an existing settings file is not
    // overwritten.
    QCOMPARE(failed, QStringList { destination + "/zavix.conf" });
    QCOMPARE(qbytearray_from_file(destination + "/zavix.conf", false), QByteArray("old settings"));
    QCOMPARE(qbytearray_from_file(destination + "/older.zip", false), QByteArray("earlier"));
    QCOMPARE(qbytearray_from_file(destination + "/program", false), QByteArray("new program"));
    QCOMPARE(
        qbytearray_from_file(destination + "/data/lib/part.bin", false), QByteArray("new part"));
    // stale.bin is gone from the destination yet present in the new backup, so the destination was
    // archived and cleared before the copy. The source's hidden file is not copied.
    QVERIFY(!QFileInfo::exists(destination + "/stale.bin"));
    QVERIFY(!QFileInfo::exists(destination + "/.hidden-new"));
    QCOMPARE(backupArchives(destination).size(), 1);
    QZipReader zip(destination + "/" + backupArchives(destination).first());
    QCOMPARE(zip.fileData("stale.bin"), QByteArray("stale"));

    QVERIFY(log.contains("copyDirToDestination:  " + source + "  >>  " + destination));
    QVERIFY(log.contains(
        "- FAILED to copy file:  " + source + "/zavix.conf  >>>  " + destination + "/zavix.conf"));
    QVERIFY(log.contains("- copy file:  " + source + "/program  >>>  " + destination + "/program"));
}

void TestDirectoryOperations::copyStopsAtFirstFailureWhenAsked()
{
    qbytearray_to_file(path("new/zavix.conf"), "new");
    qbytearray_to_file(path("old/zavix.conf"), "old");
    QStringList failed;
    // With the third argument true, the same refused settings file makes the whole copy return
    // false.
    QVERIFY(!copyDirToDestination(path("new"), path("old"), true, &failed));
    QCOMPARE(failed, QStringList { path("old/zavix.conf") });
}

void TestDirectoryOperations::copyToMissingDestination()
{
    qbytearray_to_file(path("new/program"), "new");
    MessageLog log;
    // A missing destination fails the copy without creating it.
    QVERIFY(!copyDirToDestination(path("new"), path("old"), false));
    QVERIFY(log.contains("- target not exist:  " + path("old")));
    QVERIFY(!QFileInfo::exists(path("old")));
}

void TestDirectoryOperations::linksAreNotFollowedOutOfTheFolder()
{
    qbytearray_to_file(path("outside/secret.txt"), "secret");
    qbytearray_to_file(path("outside/dir/inner.txt"), "inner");
    qbytearray_to_file(path("old/program"), "old");
    // Three links lead out of old: a file link, a folder link named like a folder the new tree
    // brings, and another folder link.
    QVERIFY(QFile::link(path("outside/secret.txt"), path("old/secret-link")));
    QVERIFY(QFile::link(path("outside/dir"), path("old/plugins")));
    QVERIFY(QFile::link(path("outside/dir"), path("old/other-dir-link")));
    qbytearray_to_file(path("new/program"), "new");
    qbytearray_to_file(path("new/plugins/plugin.so"), "plugin");

    QVERIFY(copyDirToDestination(path("new"), path("old"), true));

    // Nothing outside was read into the archive, deleted or written.
    QCOMPARE(qbytearray_from_file(path("outside/secret.txt"), false), QByteArray("secret"));
    QCOMPARE(QDir(path("outside/dir")).entryList(QDir::Files), QStringList { "inner.txt" });
    QCOMPARE(qbytearray_from_file(path("outside/dir/inner.txt"), false), QByteArray("inner"));
    // The links themselves are gone; the new tree's folder is a real one.
    QVERIFY(!QFileInfo(path("old/secret-link")).isSymLink());
    QVERIFY(!QFileInfo::exists(path("old/secret-link")));
    QVERIFY(!QFileInfo(path("old/other-dir-link")).isSymLink());
    QVERIFY(!QFileInfo(path("old/plugins")).isSymLink());
    // plugins is now a real folder holding the new file, so the copy replaced the link instead of
    // writing into outside/dir.
    QCOMPARE(qbytearray_from_file(path("old/plugins/plugin.so"), false), QByteArray("plugin"));

    QZipReader zip(path("old/") + backupArchives(path("old")).first());
    bool sawLink = false;
    const QVector<QZipReader::FileInfo> entries = zip.fileInfoList();
    for (const QZipReader::FileInfo &entry : entries) {
        // No entry may come from outside/dir, so linked folders are not descended into while
        // packing.
        QVERIFY2(!entry.filePath.contains("inner"), qPrintable(entry.filePath));
        if (entry.filePath == QLatin1String("secret-link")) {
            sawLink = true;
            QVERIFY(entry.isSymLink);
            // The file link is stored as a link entry whose data is not the target's content.
            QVERIFY(zip.fileData(entry.filePath) != "secret");
        }
    }
    QVERIFY(sawLink);
}

void TestDirectoryOperations::copyNeverWritesThroughAKeptLink()
{
    // A link whose name has a kept suffix survives the clear; the copy must
    // not make folders or files through it.
    QVERIFY(QDir().mkpath(path("outside")));
    qbytearray_to_file(path("old/program"), "old");
    QVERIFY(QFile::link(path("outside"), path("old/extra.conf")));
    qbytearray_to_file(path("new/extra.conf/file.txt"), "new");

    MessageLog log;
    // The copy returns false at the folder it cannot make where the link stands, and the empty
    // outside folder shows nothing was written through it.
    QVERIFY(!copyDirToDestination(path("new"), path("old"), false));
    QVERIFY(log.contains("- failed to create directory: " + path("old/extra.conf")));
    QVERIFY(QDir(path("outside")).isEmpty());
}

QTEST_GUILESS_MAIN(TestDirectoryOperations)
#include "tst_directoryoperations.moc"
