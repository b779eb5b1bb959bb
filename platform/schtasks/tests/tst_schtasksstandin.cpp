// The "schtasks.exe" stand-in: the commands the client uses, the task XML a
// create makes, the import's encoding and syntax checks, the messages and exit
// codes of the Windows program, and the journal of every run.
#include "taskstore.h"
#include "taskxml.h"

#include "platform/win/winsim.h"
#include "systemtestsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

namespace {

// TaskStore keys this name in lower case, so rows written with other casing still find the same
// file.
const QString kTask = QStringLiteral("zavix autostart");
// The exact standard-error text for both a missing task and a missing import file, CR LF included.
const QString kNotFound = QStringLiteral("ERROR: The system cannot find the file specified.\r\n");

// rc -1 with empty texts marks a run that did not start or finish in time; it fails any row that
// compares rc.
struct Run
{
    int rc = -1;
    QString out;
    QString err;
};

Run schtasks(const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(WinSim::resolveProgram(QStringLiteral("schtasks.exe")), args);
    if (!process.waitForStarted(10000))
        return Run();
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(20000))
        return Run();
    return Run { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError()) };
}

// The client's arguments: a quoted program path with a space, a logon schedule, the highest run
// level and the delay "0000:20", which the task XML shows as PT20S.
QStringList clientCreate(const QString &name = kTask)
{
    return { "/Create", "/tr", "\"C:\\Program Files\\Zavix\\zavix.exe\"", "/tn", name, "/sc",
        "onlogon", "/rl", "highest", "/delay", "0000:20" };
}

// A task made directly by TaskXml, used to seed the store or as an import file. It has no delay
// and no arguments, runs at LeastPrivilege, and names a quoted program that the import and denial
// tests look for afterwards.
QString sampleTaskXml()
{
    TaskXml::LogonTask task;
    task.name = kTask;
    task.taskToRun = QStringLiteral("\"C:\\Zavix\\zavix.exe\"");
    return TaskXml::forLogonTask(task);
}

} // namespace

class TestSchTasksStandIn : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void commands_data();
    void commands();
    void createMakesTheWindowsDefaultTask();
    void queryPrintsTheStoredXml();
    void importChecksEncodingAndForm_data();
    void importChecksEncodingAndForm();
    void importRecordsTheFileModes();
    void deniedOperations_data();
    void deniedOperations();
    void taskNamesAsOnWindows();
    void everyRunIsJournaled();

private:
    // One temporary folder serves the whole test object; init() resets the state inside it before
    // every test function and data row.
    QTemporaryDir m_dir;
};

void TestSchTasksStandIn::init()
{
    QVERIFY(m_dir.isValid());
    // A fresh state before each run, so no task or journal entry is carried over between rows.
    SystemTest::useFreshState(m_dir.path(), WinSim::defaultState());
}

// Rows: whether the task exists before, the arguments, the standard input (the
// answer to a question), the exit code, a text the output must contain (or an
// empty output), the exact error output, and whether the task exists after.
void TestSchTasksStandIn::commands_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("after");

    const QString created
        = QStringLiteral("SUCCESS: The scheduled task \"zavix autostart\" has successfully been "
                         "created.\r\n");
    const QString deleted = QStringLiteral(
        "SUCCESS: The scheduled task \"zavix autostart\" was successfully deleted.\r\n");
    const QString replace = QStringLiteral("WARNING: The task name \"zavix autostart\" already "
                                           "exists. Do you want to replace it (Y/N)? ");
    const QString createUsage = QStringLiteral("Type \"SCHTASKS /CREATE /?\" for usage.\r\n");

    QTest::newRow("create") << false << clientCreate() << QByteArray() << 0 << created << ""
                            << true;
    // With empty standard input, readLine returns empty, which counts as no. The output is the
    // prompt, the CR LF that ends it, and the INFO line; rc is 1 and the seeded task stays.
    QTest::newRow("create over a task, no answer")
        << true << clientCreate() << QByteArray() << 1
        << replace + "\r\nINFO: The task was not replaced.\r\n"
        << "" << true;
    // "y" confirms, so the output is the prompt, its CR LF, and then the same success line as a
    // plain create.
    QTest::newRow("create over a task, answer y") << true << clientCreate() << QByteArray("y\n")
                                                  << 0 << replace + "\r\n" + created << "" << true;
    // /F replaces the task without asking, so no prompt appears in the output.
    QTest::newRow("create /F over a task")
        << true << (clientCreate() << "/F") << QByteArray() << 0 << created << "" << true;
    QTest::newRow("delete") << true << QStringList { "/Delete", "/tn", kTask, "/F" } << QByteArray()
                            << 0 << deleted << "" << false;
    QTest::newRow("delete missing") << false << QStringList { "/Delete", "/tn", kTask, "/F" }
                                    << QByteArray() << 1 << "" << kNotFound << false;
    // The delete prompt is answered "n", so the task survives and rc is 1.
    QTest::newRow("delete without /F, answer n")
        << true << QStringList { "/Delete", "/tn", kTask } << QByteArray("n\n") << 1
        << "WARNING: Are you sure you want to remove the task \"zavix autostart\" (Y/N)? \r\n"
           "INFO: The task was not deleted.\r\n"
        << "" << true;
    // This out text does not end in CR LF, so commands() only checks that the output contains it.
    QTest::newRow("query") << true << QStringList { "/Query", "/XML", "/TN", kTask } << QByteArray()
                           << 0 << "<ExecutionTimeLimit>PT72H"
                           << "" << true;
    QTest::newRow("query missing") << false << QStringList { "/Query", "/XML", "/TN", kTask }
                                   << QByteArray() << 1 << "" << kNotFound << false;
    // "ONE" after /XML is taken as the switch's value and does not count as an extra argument.
    QTest::newRow("query /XML ONE") << true << QStringList { "/query", "/xml", "ONE", "/tn", kTask }
                                    << QByteArray() << 0 << "<Task "
                                    << "" << true;
    // With no operation, the usage hint is the general one, not one for a specific operation.
    QTest::newRow("no arguments") << false << QStringList() << QByteArray() << 1 << ""
                                  << "ERROR: Invalid syntax.\r\nType \"SCHTASKS /?\" for usage.\r\n"
                                  << false;
    QTest::newRow("unknown operation")
        << false << QStringList { "/Run", "/tn", kTask } << QByteArray() << 1 << ""
        << "ERROR: Invalid argument/option - '/Run'.\r\nType \"SCHTASKS /?\" for usage.\r\n"
        << false;
    // The usage hint names the operation, here /CREATE, and the rejected switch is quoted as
    // typed.
    QTest::newRow("unknown switch")
        << false << QStringList { "/Create", "/tn", kTask, "/zz" } << QByteArray() << 1 << ""
        << "ERROR: Invalid argument/option - '/zz'.\r\n" + createUsage << false;
    QTest::newRow("value missing")
        << false << QStringList { "/Create", "/sc", "onlogon", "/tn" } << QByteArray() << 1 << ""
        << "ERROR: Invalid syntax. Value expected for '/tn'.\r\n" + createUsage << false;
    // A switch repeated in another case is still a repeat, and the message quotes the second
    // spelling, '/TN'.
    QTest::newRow("switch twice")
        << false << QStringList { "/Create", "/tn", "a", "/TN", "b" } << QByteArray() << 1 << ""
        << "ERROR: Invalid syntax. Option '/TN' not allowed more than '1' time(s).\r\n"
            + createUsage
        << false;
    // The mandatory-option message spells the switch as '/tn' and points to the /DELETE usage.
    QTest::newRow("no task name") << false << QStringList { "/Delete", "/F" } << QByteArray() << 1
                                  << ""
                                  << "ERROR: Invalid syntax. Mandatory option '/tn' is missing.\r\n"
                                     "Type \"SCHTASKS /DELETE /?\" for usage.\r\n"
                                  << false;
    QTest::newRow("create without /tr")
        << false << QStringList { "/Create", "/tn", kTask, "/sc", "onlogon" } << QByteArray() << 1
        << ""
        << "ERROR: Invalid syntax. Mandatory option '/tr' is missing.\r\n" + createUsage << false;
    // A delay without the mmmm:ss form has its own message and no usage hint.
    QTest::newRow("bad delay") << false
                               << QStringList { "/Create", "/tr", "x.exe", "/tn", kTask, "/sc",
                                      "onlogon", "/delay", "20" }
                               << QByteArray() << 1 << ""
                               << "ERROR: Invalid delay time. The format is mmmm:ss.\r\n"
                               << false;
    // A missing import file gives the same error text as a missing task.
    QTest::newRow("import missing file")
        << false << QStringList { "/Create", "/XML", "/nonexistent/task.xml", "/TN", kTask }
        << QByteArray() << 1 << "" << kNotFound << false;
}

void TestSchTasksStandIn::commands()
{
    QFETCH(bool, before);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, rc);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, after);

    // The default folder resolves to the fresh state set up by init().
    const TaskStore store;
    if (before)
        QVERIFY(store.write(kTask, sampleTaskXml()));
    const Run run = schtasks(args, input);
    QCOMPARE(run.err, err);
    QCOMPARE(run.rc, rc);
    // An empty out means no output at all, a trailing CR LF means an exact match, and any other
    // text must be contained. The full output is printed on failure.
    if (out.isEmpty())
        QCOMPARE(run.out, QString());
    else if (out.endsWith(QLatin1String("\r\n")))
        QCOMPARE(run.out, out);
    else
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
    QCOMPARE(store.exists(kTask), after);
}

void TestSchTasksStandIn::createMakesTheWindowsDefaultTask()
{
    // The task is created through the process, and the test then reads the stored file directly.
    QCOMPARE(schtasks(clientCreate()).rc, 0);
    const QString xml = TaskStore().read(kTask);
    QVERIFY(xml.startsWith(QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n")));
    const QStringList expected {
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">",
        "<URI>\\zavix autostart</URI>",
        "<LogonTrigger>\r\n      <Enabled>true</Enabled>\r\n      <Delay>PT20S</Delay>",
        "<RunLevel>HighestAvailable</RunLevel>",
        "<DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>",
        "<StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>",
        "<Settings>\r\n    <MultipleInstancesPolicy>",
        "<ExecutionTimeLimit>PT72H</ExecutionTimeLimit>",
        "<Command>\"C:\\Program Files\\Zavix\\zavix.exe\"</Command>",
    };
    // Each part is matched literally, indentation and CR LF included, so the template's layout is
    // part of what is tested.
    for (const QString &part : expected)
        QVERIFY2(xml.contains(part), qPrintable(part));
    // The quoted program has nothing after it, so no Arguments element may appear.
    QVERIFY(!xml.contains(QLatin1String("<Arguments>")));
    QString text;
    QString error;
    // The generated text, in its stored form, must also pass the import checks.
    QVERIFY2(TaskXml::decodeFile(TaskXml::toUtf16File(xml), &text, &error), qPrintable(error));

    // The task file is UTF-16LE with a byte-order mark, as Windows keeps it.
    QFile file(TaskStore().filePath(kTask));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The first four bytes are the FF FE mark followed by '<' as a little-endian 16-bit unit.
    QCOMPARE(file.read(4), QByteArray("\xFF\xFE<\0", 4));

    // Plain level and arguments after a quoted program.
    const QStringList other { "/Create", "/tr", "\"C:\\a b\\x.exe\" --y", "/tn", "other", "/sc",
        "ONLOGON" };
    QCOMPARE(schtasks(other).rc, 0);
    const QString second = TaskStore().read(QStringLiteral("other"));
    QVERIFY(second.contains(QLatin1String("<Command>\"C:\\a b\\x.exe\"</Command>")));
    QVERIFY(second.contains(QLatin1String("<Arguments>--y</Arguments>")));
    QVERIFY(second.contains(QLatin1String("<RunLevel>LeastPrivilege</RunLevel>")));
    QVERIFY(!second.contains(QLatin1String("<Delay>")));
}

void TestSchTasksStandIn::queryPrintsTheStoredXml()
{
    QCOMPARE(schtasks(clientCreate()).rc, 0);
    const Run run = schtasks({ "/Query", "/XML", "/TN", kTask });
    QCOMPARE(run.rc, 0);
    // Standard output read as UTF-8 must equal the text decoded from the UTF-16 file.
    QCOMPARE(run.out, TaskStore().read(kTask)); // UTF-8 on standard output, text unchanged
    QCOMPARE(run.err, QString());
}

void TestSchTasksStandIn::importChecksEncodingAndForm_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rc");
    QTest::addColumn<QString>("err");

    const QString xml = sampleTaskXml();
    QString utf8Declared = xml;
    // Relabels the declaration as UTF-8 while the rest of the document stays the same.
    utf8Declared.replace(QLatin1String("UTF-16"), QLatin1String("UTF-8"));
    // Cuts everything before "<Task", removing the declaration and its line end.
    QString undeclared = xml.mid(xml.indexOf(QLatin1String("<Task")));
    const QString malformed = QStringLiteral("ERROR: The task XML is malformed.\r\n");

    QTest::newRow("UTF-16LE with BOM") << TaskXml::toUtf16File(xml) << 0 << "";
    QTest::newRow("UTF-16BE with BOM")
        << QTextCodec::codecForName("UTF-16BE")->fromUnicode(xml).prepend("\xFE\xFF") << 0 << "";
    QTest::newRow("UTF-8 declared UTF-8") << utf8Declared.toUtf8() << 0 << "";
    QTest::newRow("UTF-8 without declaration") << undeclared.toUtf8() << 0 << "";
    // UTF-8 bytes without a mark start with "<?", so detection says UTF-8 while the declaration
    // says UTF-16. Column 31 is where the encoding name starts.
    QTest::newRow("UTF-8 bytes declared UTF-16") << xml.toUtf8() << 1
                                                 << malformed
            + "(1,31)::ERROR: switch from current encoding to specified encoding not "
              "supported\r\n";
    // The reverse case: the UTF-16LE mark wins over the declared "UTF-8", and the error position
    // is the same.
    QTest::newRow("UTF-16 bytes declared UTF-8") << TaskXml::toUtf16File(utf8Declared) << 1
                                                 << malformed
            + "(1,31)::ERROR: switch from current encoding to specified encoding not "
              "supported\r\n";
    // The document is well-formed, but its root is not Task.
    QTest::newRow("not a task") << QByteArray("<Other/>") << 1
                                << malformed + "(1,1)::ERROR: the root element is not a Task\r\n";
    // The position and message come from the XML reader after it stops at the closing "</Task>"
    // that does not match "<Settings>".
    QTest::newRow("not well-formed")
        << QByteArray("<Task><Settings></Task>") << 1
        << malformed + "(1,23)::ERROR: Opening and ending tag mismatch.\r\n";
}

void TestSchTasksStandIn::importChecksEncodingAndForm()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rc);
    QFETCH(QString, err);

    // The import file sits in the state folder and is overwritten by each row.
    const QString path = WinSim::stateDir() + QStringLiteral("/import.xml");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const Run run = schtasks({ "/Create", "/XML", path, "/TN", kTask });
    QCOMPARE(run.err, err);
    QCOMPARE(run.rc, rc);
    // The task must exist exactly when the import succeeded, so a failed import leaves nothing
    // behind.
    QCOMPARE(TaskStore().exists(kTask), rc == 0);
    if (rc == 0)
        QVERIFY(
            TaskStore().read(kTask).contains(QLatin1String("<Command>\"C:\\Zavix\\zavix.exe\"")));
}

void TestSchTasksStandIn::importRecordsTheFileModes()
{
    const QString folder = WinSim::stateDir() + QStringLiteral("/private");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile file(folder + QStringLiteral("/task.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(TaskXml::toUtf16File(sampleTaskXml()));
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(schtasks({ "/Create", "/XML", file.fileName(), "/TN", kTask }).rc, 0);
    // The last journal entry belongs to the run just made.
    const QJsonObject recorded = WinSim::journalEntries().last().value("xmlFile").toObject();
    QCOMPARE(recorded.value("mode").toString(), QStringLiteral("0600"));
    QCOMPARE(recorded.value("folderMode").toString(), QStringLiteral("0700"));
    QCOMPARE(recorded.value("utf16").toBool(), true);
}

void TestSchTasksStandIn::deniedOperations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("create") << "create" << clientCreate();
    QTest::newRow("delete") << "delete" << QStringList { "/Delete", "/tn", kTask, "/F" };
    QTest::newRow("query") << "query" << QStringList { "/Query", "/XML", "/TN", kTask };
}

void TestSchTasksStandIn::deniedOperations()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, args);
    QVERIFY(TaskStore().write(kTask, sampleTaskXml()));
    // Each row denies only its own operation through the "deny" list of the "schtasks" section.
    SystemTest::setSection(
        QStringLiteral("schtasks"), QJsonObject { { "deny", QJsonArray { operation } } });
    const Run run = schtasks(args);
    QCOMPARE(run.rc, 1);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QStringLiteral("ERROR: Access is denied.\r\n"));
    // The seeded task must still hold its original content, so a denied create or delete changes
    // nothing.
    QVERIFY(TaskStore().read(kTask).contains(QLatin1String("C:\\Zavix\\zavix.exe")));
}

void TestSchTasksStandIn::taskNamesAsOnWindows()
{
    // A mixed-case create, a query with a leading backslash and an upper-case delete all reach one
    // task, and afterwards no file is left.
    QCOMPARE(schtasks(clientCreate(QStringLiteral("Zavix Autostart"))).rc, 0);
    QCOMPARE(schtasks({ "/Query", "/XML", "/TN", "\\zavix autostart" }).rc, 0);
    QCOMPARE(schtasks({ "/Delete", "/TN", "ZAVIX AUTOSTART", "/F" }).rc, 0);
    QCOMPARE(TaskStore().names(), QStringList());

    // No name leaves the task folder.
    for (const QString name : { "../outside", "a/b", "..", "x\\y" }) {
        QCOMPARE(schtasks(clientCreate(name)).rc, 0);
        QCOMPARE(QFileInfo(TaskStore().filePath(name)).absolutePath(), TaskStore().folder());
    }
    // names() decodes the files back to the keys, sorted.
    QCOMPARE(TaskStore().names(), (QStringList { "..", "../outside", "a/b", "x\\y" }));
    // Only the journal, the state files and the tasks folder exist, so no name wrote outside the
    // task folder.
    QCOMPARE(QDir(WinSim::stateDir()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
        (QStringList { "journal.log", "state.json", "state.lock", "tasks" }));
}

void TestSchTasksStandIn::everyRunIsJournaled()
{
    // The journal is cleared so the three runs below are its only entries.
    WinSim::clearJournal();
    // A failing delete is journaled too, with rc 1 and its error text.
    schtasks({ "/Delete", "/tn", kTask, "/F" });
    schtasks(clientCreate());
    schtasks({ "/Query", "/XML", "/TN", kTask });
    const QList<QJsonObject> entries = WinSim::journalEntries();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0).value("who").toString(), QStringLiteral("schtasks"));
    QCOMPARE(entries.at(0).value("args").toArray(),
        QJsonArray::fromStringList({ "/Delete", "/tn", kTask, "/F" }));
    QCOMPARE(entries.at(0).value("rc").toInt(), 1);
    QCOMPARE(entries.at(0).value("err").toString(), kNotFound);
    QCOMPARE(entries.at(1).value("args").toArray(), QJsonArray::fromStringList(clientCreate()));
    QCOMPARE(entries.at(1).value("rc").toInt(), 0);
    // The journaled output of the query equals the stored XML text.
    QCOMPARE(entries.at(2).value("out").toString(), TaskStore().read(kTask));
}

QTEST_GUILESS_MAIN(TestSchTasksStandIn)
#include "tst_schtasksstandin.moc"
