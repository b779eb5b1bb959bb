// Launch at log-on over the "schtasks.exe" stand-in: the commands each switch
// of the option runs on old and new Windows, the XML patch, the private file
// of the import, and failures that must not leave the option on.
#include "app/startuptask.h"
#include "app/startuptask_p.h"
#include "core/settings.h"
#include "platform/win/winkernel.h"
#include "systemtestsupport.h"
#include "taskstore.h"
#include "taskxml.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Tests StartupTask::apply and StartupTask::patchStartupTaskXml against the schtasks.exe runs that
// WinSim journals. Each case starts from a fresh WinSim state made in init. It may set the version
// or schtasks sections and seed the task through TaskStore, then calls apply. It compares the
// journal, as rendered by schtasksJournal, with the expected runs, and checks the stored task XML.
// The kDelete, kCreate, kQuery and kImport strings use the same normalized form that
// schtasksJournal writes, so rows are built from them. cleanup checks that the private temporary
// folder is empty after every case.
const QString kTask = QStringLiteral("zavix autostart");

// Builds the program argument as the test executable's path with backslashes, wrapped in double
// quotes; the journal normalization and the XML checks compare against this exact text.
QString programArgument()
{
    QString path = QCoreApplication::applicationFilePath();
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

// The stand-in journal of schtasks.exe as "args => rc" lines; the path of an
// imported file is shown as <xml>.
QStringList schtasksJournal()
{
    QStringList lines;
    for (const QJsonObject &entry : WinSim::journalEntries()) {
        if (entry.value("who").toString() != QLatin1String("schtasks"))
            continue;
        QStringList args;
        for (const QJsonValue &v : entry.value("args").toArray())
            args << v.toString();
        // Only a "/Create /XML <path>" run has its third argument replaced, because that path
        // names a temporary file that changes with each run; every other run keeps all its
        // arguments.
        if (args.size() > 2 && args.at(1) == QLatin1String("/XML") && args.at(0) == "/Create")
            args[2] = QStringLiteral("<xml>");
        // replaceInStrings swaps the quoted program path wherever it occurs inside an argument, so
        // the /tr argument becomes <program> and matches kCreate.
        args.replaceInStrings(programArgument(), QStringLiteral("<program>"));
        // A line reads like "/Delete /tn zavix autostart /F => 1": arguments joined by single
        // spaces, so a task name holding spaces cannot be told apart from separate arguments.
        lines << args.join(QLatin1Char(' ')) + QStringLiteral(" => ")
                + QString::number(entry.value("rc").toInt());
    }
    return lines;
}

void setSchtasksState(const QJsonObject &section)
{
    SystemTest::setSection(QStringLiteral("schtasks"), section);
}

// The Windows major version as the view model reads it: GetVersionExW over
// the stand-in state.
quint32 windowsMajor()
{
    // dwOSVersionInfoSize must be filled in before the call; on failure 0 is returned, which no
    // row uses as a major version.
    OSVERSIONINFOW info {};
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExW(&info) ? info.dwMajorVersion : 0;
}

// Builds, through TaskXml, a log-on task with the settings that kCreate passes (highest run level,
// 20-second delay), used to seed a task that exists before apply runs.
QString windowsDefaultTask()
{
    TaskXml::LogonTask task;
    task.name = kTask;
    task.taskToRun = programArgument();
    task.highest = true;
    task.delaySeconds = 20;
    return TaskXml::forLogonTask(task);
}

// Expected journal commands in the normalized form; rows append " => rc" to them.
const QString kDelete = QStringLiteral("/Delete /tn zavix autostart /F");
const QString kCreate = QStringLiteral(
    "/Create /tr <program> /tn zavix autostart /sc onlogon /rl highest /delay 0000:20");
const QString kQuery = QStringLiteral("/Query /XML /TN zavix autostart");
const QString kImport = QStringLiteral("/Create /XML <xml> /TN zavix autostart");

} // namespace

class TestStartupTask : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void majorVersionComesFromTheState_data();
    void majorVersionComesFromTheState();
    void commandsOfEachSwitch_data();
    void commandsOfEachSwitch();
    void patch_data();
    void patch();
    void importFileIsPrivateAndRemoved();
    void failuresReportFalse_data();
    void failuresReportFalse();
    void hungSchtasksIsBounded();

private:
    // Holds the folder given to useFreshState and, under tmp, the temporary folder of the import;
    // removing it at the end of the run deletes both.
    QTemporaryDir m_dir;
    QString m_tempDir;
};

void TestStartupTask::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Removes the settings file before any case runs, so none from an earlier run is present.
    QFile::remove(Settings::fileName());
    // The import file's folder is made in the temporary folder: a private one
    // for this test, so that it can be seen to be empty afterwards.
    m_tempDir = m_dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(m_tempDir));
    // QDir::tempPath reads TMPDIR on Unix; the comparison proves the override took effect, since
    // the import-file checks and cleanup depend on the file landing there.
    qputenv("TMPDIR", QFile::encodeName(m_tempDir));
    QCOMPARE(QDir::tempPath(), m_tempDir);
}

void TestStartupTask::init()
{
    // Each case starts from WinSim's default state in the test folder, so the journal and the
    // stored task of one row never reach the next.
    SystemTest::useFreshState(m_dir.path(), WinSim::defaultState());
}

void TestStartupTask::cleanup()
{
    // Hidden entries are listed too, so a leftover dot file from the import also fails the case.
    QCOMPARE(QDir(m_tempDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

void TestStartupTask::majorVersionComesFromTheState_data()
{
    QTest::addColumn<int>("major");
    QTest::newRow("Windows XP") << 5;
    QTest::newRow("Windows 10") << 10;
}

void TestStartupTask::majorVersionComesFromTheState()
{
    QFETCH(int, major);
    SystemTest::setSection(QStringLiteral("version"),
        QJsonObject { { "major", major }, { "minor", 1 }, { "build", 2600 }, { "platform", 2 } });
    QCOMPARE(windowsMajor(), quint32(major));
}

// Rows: Windows major version, the option's new value, whether the task exists
// before; the schtasks.exe runs, the result, and the task's state after.
void TestStartupTask::commandsOfEachSwitch_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("before");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QString>("after"); // "none", "plain" (as created) or "patched"

    // Above major 5, enabling runs a delete (rc 1 when no task exists), the plain create, a query
    // for its XML, a delete, the import of the patched XML and a final query; the replacing
    // variant differs only in that first delete succeeding.
    const QStringList onAbove5 { kDelete + " => 1", kCreate + " => 0", kQuery + " => 0",
        kDelete + " => 0", kImport + " => 0", kQuery + " => 0" };
    QStringList onAbove5Replacing = onAbove5;
    onAbove5Replacing[0] = kDelete + " => 0";

    QTest::newRow("10 on") << 10 << true << false << onAbove5 << "patched";
    QTest::newRow("10 on, task there") << 10 << true << true << onAbove5Replacing << "patched";
    QTest::newRow("6 on") << 6 << true << false << onAbove5 << "patched";
    QTest::newRow("10 off") << 10 << false << true << QStringList { kDelete + " => 0" } << "none";
    // Disabling with no task: the delete fails, so apply queries, and a query failing with rc 1
    // counts as the task being gone, so apply still returns true.
    QTest::newRow("10 off, no task")
        << 10 << false << false << QStringList { kDelete + " => 1", kQuery + " => 1" } << "none";
    // On major 5 only the delete and the create run, with no query or import, so the stored task
    // stays unpatched.
    QTest::newRow("5 on") << 5 << true << false
                          << QStringList { kDelete + " => 1", kCreate + " => 0" } << "plain";
    QTest::newRow("5 off") << 5 << false << true << QStringList { kDelete + " => 0" } << "none";
}

void TestStartupTask::commandsOfEachSwitch()
{
    QFETCH(int, major);
    QFETCH(bool, enable);
    QFETCH(bool, before);
    QFETCH(QStringList, journal);
    QFETCH(QString, after);

    SystemTest::setSection(QStringLiteral("version"),
        QJsonObject { { "major", major }, { "minor", 0 }, { "build", 1 }, { "platform", 2 } });
    const TaskStore store;
    if (before)
        QVERIFY(store.write(kTask, windowsDefaultTask()));

    // Every row here expects success; refusals are checked in failuresReportFalse.
    QCOMPARE(StartupTask::apply(enable, windowsMajor()), true);
    QCOMPARE(schtasksJournal(), journal);

    const QString xml = store.read(kTask);
    // An empty read means no stored task, which must hold exactly for the "none" rows.
    QCOMPARE(xml.isEmpty(), after == QLatin1String("none"));
    if (after == QLatin1String("none"))
        return;
    QVERIFY(xml.contains(QLatin1String("<Command>") + programArgument() + "</Command>"));
    QVERIFY(xml.contains(QLatin1String("<Delay>PT20S</Delay>")));
    QVERIFY(xml.contains(QLatin1String("<RunLevel>HighestAvailable</RunLevel>")));
    const bool patched = after == QLatin1String("patched");
    QCOMPARE(xml.contains(QLatin1String("<StopIfGoingOnBatteries>false<")), patched);
    QCOMPARE(xml.contains(QLatin1String("<DisallowStartIfOnBatteries>false<")), patched);
    // Exactly one limit element in both plain and patched XML: the patch replaces the existing
    // element rather than adding a second.
    QCOMPARE(xml.count(QLatin1String("<ExecutionTimeLimit>")), 1);
    QCOMPARE(xml.contains(QLatin1String("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>")), patched);
    QString again;
    // Patching the XML again reports a change only for a plain task; an already patched one comes
    // back unchanged.
    QCOMPARE(StartupTask::patchStartupTaskXml(xml, again), !patched);
}

void TestStartupTask::patch_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("output");

    const QString limit = QStringLiteral("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>");
    // Where no limit element exists, the limit is put on its own line right after the opening
    // Settings tag. The rows show battery elements set to false with their surrounding blanks
    // dropped, battery tags matched only with exact case and no blanks, and the limit matched in
    // any case.
    const QString inserted = QStringLiteral("<Settings>\n") + limit + QStringLiteral("\n");

    QTest::newRow("blanks before true")
        << "<Settings><StopIfGoingOnBatteries>  true</StopIfGoingOnBatteries></Settings>" << true
        << inserted + "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries></Settings>";
    QTest::newRow("both battery elements, every match")
        << "<Settings><DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>"
           "<StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>"
           "<StopIfGoingOnBatteries>\r\n true</StopIfGoingOnBatteries>"
            + limit + "</Settings>"
        << true
        << "<Settings><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
            + limit + "</Settings>";
    QTest::newRow("blanks inside the brackets only")
        << "< StopIfGoingOnBatteries >true</StopIfGoingOnBatteries>" << false
        << "< StopIfGoingOnBatteries >true</StopIfGoingOnBatteries>";
    QTest::newRow("blanks inside the brackets, exact tag elsewhere")
        << "< StopIfGoingOnBatteries >true<StopIfGoingOnBatteries>false" << true
        << "<StopIfGoingOnBatteries>false<StopIfGoingOnBatteries>false";
    QTest::newRow("lower-case element stays true")
        << "<stopifgoingonbatteries>true</stopifgoingonbatteries>" << false
        << "<stopifgoingonbatteries>true</stopifgoingonbatteries>";
    QTest::newRow("lower-case Disallow stays true")
        << "<disallowstartifonbatteries>true</disallowstartifonbatteries>" << false
        << "<disallowstartifonbatteries>true</disallowstartifonbatteries>";
    QTest::newRow("no limit, Settings: inserted on its own line")
        << "<Task><Settings><Enabled>true</Enabled></Settings></Task>" << true
        << "<Task>" + inserted + "<Enabled>true</Enabled></Settings></Task>";
    QTest::newRow("Settings in another case")
        << "<settings></settings>" << true << "<settings>\n" + limit + "\n</settings>";
    QTest::newRow("neither limit nor Settings: only the battery")
        << "<DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>" << true
        << "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>";
    QTest::newRow("already patched")
        << "<Settings><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
            + limit + "</Settings>"
        << false
        << "<Settings><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"
            + limit + "</Settings>";
    QTest::newRow("limit replaced whatever its case and value")
        << "<Settings><executiontimelimit>PT72H</EXECUTIONTIMELIMIT></Settings>" << true
        << "<Settings>" + limit + "</Settings>";
    QTest::newRow("only the first limit")
        << "<ExecutionTimeLimit>PT1H</ExecutionTimeLimit><ExecutionTimeLimit>PT2H</"
           "ExecutionTimeLimit>"
        << true << limit + "<ExecutionTimeLimit>PT2H</ExecutionTimeLimit>";
    // An opening limit tag with no closing tag is not taken as a limit, so a new one is inserted
    // after Settings.
    QTest::newRow("opening tag without closing tag")
        << "<Settings><ExecutionTimeLimit>PT72H" << true << inserted + "<ExecutionTimeLimit>PT72H";
    // A closing tag before the first opening one is skipped; only the pair of an opening tag and a
    // later closing tag is replaced.
    QTest::newRow("stray closing tag in front")
        << "</ExecutionTimeLimit><Settings><ExecutionTimeLimit>PT72H</ExecutionTimeLimit></"
           "Settings>"
        << true << "</ExecutionTimeLimit><Settings>" + limit + "</Settings>";
    QTest::newRow("empty") << "" << false << "";
}

void TestStartupTask::patch()
{
    QFETCH(QString, input);
    QFETCH(bool, changed);
    QFETCH(QString, output);
    // result is preset to a marker no row expects, so every row shows that the output is written
    // even when nothing changed.
    QString result = QStringLiteral("not written");
    QCOMPARE(StartupTask::patchStartupTaskXml(input, result), changed);
    QCOMPARE(result, output);
}

void TestStartupTask::importFileIsPrivateAndRemoved()
{
    QVERIFY(StartupTask::apply(true, 10));
    QJsonObject import;
    // The last entry carrying xmlFile is kept; WinSim records in it the file's mode, the mode of
    // its folder and whether it was UTF-16.
    for (const QJsonObject &entry : WinSim::journalEntries()) {
        if (entry.contains(QLatin1String("xmlFile")))
            import = entry;
    }
    QCOMPARE(import.value("rc").toInt(), 0);
    const QJsonObject file = import.value("xmlFile").toObject();
    QCOMPARE(file.value("mode").toString(), QStringLiteral("0600"));
    QCOMPARE(file.value("folderMode").toString(), QStringLiteral("0700"));
    QCOMPARE(file.value("utf16").toBool(), true); // the encoding its declaration names

    const QString path = import.value("args").toArray().at(2).toString();
    const QFileInfo info(path);
    // The file sits in a folder of its own directly under the temporary folder; both must be gone
    // once apply returns.
    QCOMPARE(QFileInfo(info.absolutePath()).absolutePath(), m_tempDir);
    QVERIFY(!info.exists());
    QVERIFY(!QFileInfo::exists(info.absolutePath()));
}

// Rows: the operation the Task Scheduler refuses, the option's new value,
// whether the task exists before; the runs and whether the task exists after.
void TestStartupTask::failuresReportFalse_data()
{
    QTest::addColumn<QString>("denied");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("before");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<bool>("after");

    // A refused import leaves no task: the delete that precedes the import has already removed the
    // plain one, so nothing is installed and apply reports false.
    QTest::newRow("import refused") << "import" << true << false
                                    << QStringList { kDelete + " => 1", kCreate + " => 0",
                                           kQuery + " => 0", kDelete + " => 0", kImport + " => 1" }
                                    << false;
    QTest::newRow("create refused")
        << "create" << true << false << QStringList { kDelete + " => 1", kCreate + " => 1" }
        << false;
    // A refused query after a successful create stops the sequence, leaving the unpatched task in
    // place while apply reports false.
    QTest::newRow("query refused after create")
        << "query" << true << false
        << QStringList { kDelete + " => 1", kCreate + " => 0", kQuery + " => 1" } << true;
    // With the delete refused, apply queries, finds the task (rc 0) and reports false.
    QTest::newRow("delete refused, task stays")
        << "delete" << false << true << QStringList { kDelete + " => 1", kQuery + " => 0" } << true;
    // A refused query says nothing about the task: it is not taken for gone.
    QTest::newRow("delete and query refused, task stays")
        << "delete,query" << false << true << QStringList { kDelete + " => 1", kQuery + " => 1" }
        << true;
}

void TestStartupTask::failuresReportFalse()
{
    QFETCH(QString, denied);
    QFETCH(bool, enable);
    QFETCH(bool, before);
    QFETCH(QStringList, journal);
    QFETCH(bool, after);

    if (before)
        QVERIFY(TaskStore().write(kTask, windowsDefaultTask()));
    // The deny list names the operations the scheduler refuses; a row can refuse several,
    // separated by commas.
    setSchtasksState(
        QJsonObject { { "deny", QJsonArray::fromStringList(denied.split(QLatin1Char(','))) } });
    QCOMPARE(StartupTask::apply(enable, 10), false);
    QCOMPARE(schtasksJournal(), journal);
    QCOMPARE(TaskStore().exists(kTask), after);
}

void TestStartupTask::hungSchtasksIsBounded()
{
    // Each schtasks run is made to take 20 seconds; with a 300 ms command timeout apply must
    // report false and leave no task, and the 10-second bound shows it did not wait for the runs
    // to end.
    setSchtasksState(QJsonObject { { "delayMs", 20000 } });
    const int saved = StartupTask::commandTimeoutMs();
    StartupTask::setCommandTimeoutMs(300);
    QElapsedTimer timer;
    timer.start();
    const bool applied = StartupTask::apply(true, 10);
    // Restored before any check, because a failing QCOMPARE returns at once and would otherwise
    // leave the short timeout for later cases.
    StartupTask::setCommandTimeoutMs(saved);
    QCOMPARE(applied, false);
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!TaskStore().exists(kTask));
}

QTEST_GUILESS_MAIN(TestStartupTask)
#include "tst_startuptask.moc"
