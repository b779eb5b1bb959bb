// The update hand-over through the real program (Xvfb): a new copy started with "--update="
// and a scratch installation replaces it and starts its launcher through the shell stand-in,
// or refuses a folder that is no installation and touches nothing. (Every refusal and the
// root, home and system folders, which are only ever given to the folder check, are in
// services/tests/tst_updatehandover.)

#include "core/fileutils.h"
#include "programfolder.h"
#include "shelltestmain.h"
#include "treesnapshot.h"
#include "zavixprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

constexpr int timeoutMs = 30000;

} // namespace

class TestUpdateStart : public QObject
{
    Q_OBJECT

public:
    explicit TestUpdateStart(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void init();
    void handsOverIntoAnInstallation();
    void refusedFolderIsLeftAlone_data();
    void refusedFolderIsLeftAlone();

private:
    // Runs the new copy with `arguments`, answers the box it shows (its one button) and
    // returns the exit code; its console output in `console`. The copy ends before it holds
    // the single-instance lock, so its lines go to its console, never to a log file.
    int runHandOver(
        const QStringList &arguments, const QString &workingFolder, QByteArray *console);

    XServer *x;
    // The new copy: "<scratch>/new/data/zavix" with its launcher
    // "<scratch>/new/zavix-launcher.exe".
    QScopedPointer<ProgramFolder> folder;
};

void TestUpdateStart::init()
{
    folder.reset(new ProgramFolder);
    QString error;
    QVERIFY2(folder->prepare(&error, QStringLiteral("new/data")), qPrintable(error));
    qbytearray_to_file(folder->scratch("new/zavix-launcher.exe"), "new launcher");

    const QString old = folder->scratch("old");
    qbytearray_to_file(old + "/zavix-launcher.exe", "old launcher");
    qbytearray_to_file(old + "/data/zavix", "old program");
    qbytearray_to_file(old + "/data/zavix.conf", "[General]\nmarker=old\n");
    qbytearray_to_file(old + "/data/stale.bin", "old stale");
    for (const char *name : { "decoy/a.txt", "decoy/notes/b.txt" })
        qbytearray_to_file(folder->scratch(name), "ordinary");
}

int TestUpdateStart::runHandOver(
    const QStringList &arguments, const QString &workingFolder, QByteArray *console)
{
    ZavixProcess zavix(*folder);
    zavix.start(arguments, workingFolder);
    const quint32 box = x->waitForShownWindow(zavix.pid(), QString(), timeoutMs);
    if (!box) {
        qWarning().noquote() << "no box; console:" << zavix.console().right(3000);
        return -3;
    }
    x->close(box);
    const int code = zavix.exitCode(timeoutMs);
    *console = zavix.console();
    return code;
}

void TestUpdateStart::handsOverIntoAnInstallation()
{
    const QString old = folder->scratch("old");
    QByteArray log;
    QCOMPARE(runHandOver({ "--update=" + old }, folder->scratch(), &log), 0);

    // The new tree over the old folder, the old one in the backup archive beside it.
    QCOMPARE(QFileInfo(old + "/data/zavix").size(), QFileInfo(folder->program()).size());
    QCOMPARE(qbytearray_from_file(old + "/zavix-launcher.exe", false), QByteArray("new launcher"));
    QVERIFY(!QFileInfo::exists(old + "/data/stale.bin"));
    QCOMPARE(QDir(old).entryList({ QStringLiteral("backup-4.5-*.zip") }, QDir::Files).size(), 1);
    // The old settings became the new copy's own.
    QVERIFY(folder->read("zavix.conf").contains("marker=old"));

    // The updated installation's launcher, started through the shell on its own.
    const QList<QJsonObject> calls = folder->journal("shell32");
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().value("file").toString(), old + "/zavix-launcher.exe");
    QCOMPARE(calls.first().value("parameters").toString(), QString());

    QVERIFY(log.contains(
        "Begin update at start:  " + folder->scratch("new").toUtf8() + "  >>>>  " + old.toUtf8()));
    QVERIFY(log.contains("]  [W]  UpdateManager::erClose"));
    QVERIFY(!folder->read("log.txt").contains("Begin update at start"));
    // The hand-over ends the program before the view model exists.
    QVERIFY(!log.contains("Model::Model"));
}

void TestUpdateStart::refusedFolderIsLeftAlone_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QByteArray>("refusal");
    QTest::newRow("decoy of ordinary files") << "@decoy"
                                             << "" << QByteArray("no installation");
    QTest::newRow("relative path") << "old"
                                   << "" << QByteArray("not an absolute path");
    QTest::newRow("empty text from a decoy working folder")
        << ""
        << "decoy" << QByteArray("not an absolute path");
}

void TestUpdateStart::refusedFolderIsLeftAlone()
{
    QFETCH(QString, argument);
    QFETCH(QString, workingFolder);
    QFETCH(QByteArray, refusal);
    if (argument.startsWith('@'))
        argument = folder->scratch(argument.mid(1));
    // The new copy's own log, settings and stand-in state change with every run.
    const QStringList changing { "new/data/log.txt", "new/data/zavix.conf", "new/data/winsim",
        "new/data/run", "console-" };
    const QMap<QString, QByteArray> before = treeSnapshot(folder->scratch(), changing);

    QByteArray log;
    QCOMPARE(runHandOver({ "--update=" + argument }, folder->scratch(workingFolder), &log), 1);
    QCOMPARE(treeSnapshot(folder->scratch(), changing), before);
    QVERIFY(folder->journal("shell32").isEmpty());
    QVERIFY2(log.contains("update refused:  " + argument.toUtf8() + "  is  " + refusal),
        log.constData());
    QVERIFY(log.contains("]  [W]  UpdateManager::erClose"));
}

ZAVIX_SHELL_TEST_MAIN(TestUpdateStart)
#include "tst_updatestart.moc"
