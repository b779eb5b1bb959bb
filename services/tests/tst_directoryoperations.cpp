// The directory operations of an update on scratch trees: what each finds,
// packs, deletes and copies, their failures, and that no symbolic link takes
// them out of the folder they were given.

#include "messagelog.h"
#include "services/directoryoperations.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtGui/private/qzipreader_p.h>
#include <QtTest>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList backupArchives(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("backup-*.zip") }, QDir::Files);
}

} // namespace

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
    QString path(const QString &relative) const { return scratch->filePath(relative); }
};

void TestDirectoryOperations::init()
{
    scratch.reset(new QTemporaryDir);
    QVERIFY(scratch->isValid());
}

void TestDirectoryOperations::findFileTakesExactNamesOnly()
{
    for (const char *name : { "tree/zavix.conf", "tree/Zavix.conf", "tree/sub/zavix.conf",
             "tree/sub/deeper/zavix.conf", "tree/xzavix.conf", "tree/zavix.conf.bak",
             "tree/.hidden/zavix.conf", "outside/zavix.conf" })
        writeFile(path(name), "x");
    QVERIFY(QDir().mkpath(path("tree/linked")));
    QVERIFY(QFile::link(path("outside/zavix.conf"), path("tree/linked/zavix.conf")));
    QVERIFY(QFile::link(path("outside"), path("tree/outside-link")));

    MessageLog log;
    QStringList found { QStringLiteral("before") };
    findFile(path("tree"), QStringLiteral("zavix.conf"), found);
    QCOMPARE(found.takeFirst(), QStringLiteral("before"));
    found.sort();
    QCOMPARE(found,
        (QStringList { path("tree/sub/deeper/zavix.conf"), path("tree/sub/zavix.conf"),
            path("tree/zavix.conf") }));
    QVERIFY(log.contains("findFile:  " + path("tree")));
}

void TestDirectoryOperations::archivePacksTheFolderRelatively()
{
    const QString folder = path("install");
    writeFile(folder + "/program", "program bytes");
    QFile::setPermissions(
        folder + "/program", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(folder + "/X.ZIP", "upper-case zip");
    writeFile(folder + "/a.Conf", "mixed-case conf");
    writeFile(folder + "/zavix.conf", "settings");
    writeFile(folder + "/older.zip", "an earlier archive");
    writeFile(folder + "/.hidden", "hidden");
    writeFile(folder + "/sub/deep.txt", QByteArray(20000, 'a'));
    QVERIFY(QDir().mkpath(folder + "/empty"));

    MessageLog log;
    QVERIFY(archiveDirectory(folder));
    const QStringList archives = backupArchives(folder);
    QCOMPARE(archives.size(), 1);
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
    QCOMPARE(entries.keys(),
        (QStringList {
            "X.ZIP", "a.Conf", "empty", "program", "sub", "sub/deep.txt", "zavix.conf" }));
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
    writeFile(path("a/b/file.txt"), "x");
    QVERIFY(archiveDirectory(path("a") + QStringLiteral("\\b")));
    const QStringList archives = backupArchives(path("a/b"));
    QCOMPARE(archives.size(), 1);
    QZipReader zip(path("a/b/") + archives.first());
    QCOMPARE(zip.fileData("file.txt"), QByteArray("x"));
}

void TestDirectoryOperations::archiveThatCannotBeOpened()
{
    MessageLog log;
    QVERIFY(!archiveDirectory(path("missing")));
    QVERIFY(log.contains("zip error:  2"));
    QVERIFY(log.contains("-file open error"));
    QVERIFY(!QFileInfo::exists(path("missing")));
}

void TestDirectoryOperations::clearKeepsArchivesSettingsAndFolders()
{
    const QString folder = path("install");
    for (const char *name : { "program", "X.ZIP", "a.Conf", "zavix.conf", "portable.conf",
             "older.zip", ".hidden", "sub/deep.txt", "settings.conf/inner.txt" })
        writeFile(folder + "/" + name, "x");

    MessageLog log;
    QVERIFY(clearDirectory(folder));
    QStringList left;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(folder).relativeFilePath(it.next());
    left.sort();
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
    writeFile(source + "/zavix.conf", "new settings");
    writeFile(source + "/program", "new program");
    writeFile(source + "/data/lib/part.bin", "new part");
    writeFile(source + "/.hidden-new", "hidden");
    writeFile(destination + "/zavix.conf", "old settings");
    writeFile(destination + "/older.zip", "earlier");
    writeFile(destination + "/program", "old program");
    writeFile(destination + "/stale.bin", "stale");

    MessageLog log;
    QStringList failed;
    QVERIFY(copyDirToDestination(source, destination, false, &failed));
    QCOMPARE(failed, QStringList { destination + "/zavix.conf" });
    QCOMPARE(readFile(destination + "/zavix.conf"), QByteArray("old settings"));
    QCOMPARE(readFile(destination + "/older.zip"), QByteArray("earlier"));
    QCOMPARE(readFile(destination + "/program"), QByteArray("new program"));
    QCOMPARE(readFile(destination + "/data/lib/part.bin"), QByteArray("new part"));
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
    writeFile(path("new/zavix.conf"), "new");
    writeFile(path("old/zavix.conf"), "old");
    QStringList failed;
    QVERIFY(!copyDirToDestination(path("new"), path("old"), true, &failed));
    QCOMPARE(failed, QStringList { path("old/zavix.conf") });
}

void TestDirectoryOperations::copyToMissingDestination()
{
    writeFile(path("new/program"), "new");
    MessageLog log;
    QVERIFY(!copyDirToDestination(path("new"), path("old"), false));
    QVERIFY(log.contains("- target not exist:  " + path("old")));
    QVERIFY(!QFileInfo::exists(path("old")));
}

void TestDirectoryOperations::linksAreNotFollowedOutOfTheFolder()
{
    writeFile(path("outside/secret.txt"), "secret");
    writeFile(path("outside/dir/inner.txt"), "inner");
    writeFile(path("old/program"), "old");
    QVERIFY(QFile::link(path("outside/secret.txt"), path("old/secret-link")));
    QVERIFY(QFile::link(path("outside/dir"), path("old/plugins")));
    QVERIFY(QFile::link(path("outside/dir"), path("old/other-dir-link")));
    writeFile(path("new/program"), "new");
    writeFile(path("new/plugins/plugin.so"), "plugin");

    QVERIFY(copyDirToDestination(path("new"), path("old"), true));

    // Nothing outside was read into the archive, deleted or written.
    QCOMPARE(readFile(path("outside/secret.txt")), QByteArray("secret"));
    QCOMPARE(QDir(path("outside/dir")).entryList(QDir::Files), QStringList { "inner.txt" });
    QCOMPARE(readFile(path("outside/dir/inner.txt")), QByteArray("inner"));
    // The links themselves are gone; the new tree's folder is a real one.
    QVERIFY(!QFileInfo(path("old/secret-link")).isSymLink());
    QVERIFY(!QFileInfo::exists(path("old/secret-link")));
    QVERIFY(!QFileInfo(path("old/other-dir-link")).isSymLink());
    QVERIFY(!QFileInfo(path("old/plugins")).isSymLink());
    QCOMPARE(readFile(path("old/plugins/plugin.so")), QByteArray("plugin"));

    QZipReader zip(path("old/") + backupArchives(path("old")).first());
    bool sawLink = false;
    const QVector<QZipReader::FileInfo> entries = zip.fileInfoList();
    for (const QZipReader::FileInfo &entry : entries) {
        QVERIFY2(!entry.filePath.contains("inner"), qPrintable(entry.filePath));
        if (entry.filePath == QLatin1String("secret-link")) {
            sawLink = true;
            QVERIFY(entry.isSymLink);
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
    writeFile(path("old/program"), "old");
    QVERIFY(QFile::link(path("outside"), path("old/extra.conf")));
    writeFile(path("new/extra.conf/file.txt"), "new");

    MessageLog log;
    QVERIFY(!copyDirToDestination(path("new"), path("old"), false));
    QVERIFY(log.contains("- failed to create directory: " + path("old/extra.conf")));
    QVERIFY(QDir(path("outside")).isEmpty());
}

QTEST_GUILESS_MAIN(TestDirectoryOperations)
#include "tst_directoryoperations.moc"
