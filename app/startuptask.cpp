#include "startuptask.h"
#include "startuptask_p.h"

#include "core/constants.h"
#include "system/systemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextStream>

namespace {

const QString kProgram = QStringLiteral("schtasks.exe");
const QString kTimeLimit = QStringLiteral("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>");

// schtasks.exe normally answers within a second; a hung run must not hold the
// GUI thread (and the option's change) for ever.
int s_commandTimeoutMs = 30000;

// What schtasks.exe says of a task that does not exist.
const QString kTaskNotFound = QStringLiteral("ERROR: The system cannot find the file specified.");

// Runs schtasks.exe; its exit code, -1 when it did not end in time (the command
// runner logs the command and its answer unless `quiet`).
int runSchtasksFor(const QStringList &arguments, QString *output, bool quiet, QString *errors)
{
    QString text;
    const int rc = SystemHelper::execCommand(kProgram, arguments, text, s_commandTimeoutMs, quiet,
        /*kill*/ true, std::function<bool()>(), errors);
    if (output)
        *output = text;
    return rc;
}

// True when schtasks.exe ended in time with exit code 0.
bool runSchtasks(const QStringList &arguments, QString *output = nullptr, bool quiet = false)
{
    return runSchtasksFor(arguments, output, quiet, nullptr) == 0;
}

// Replaces every "<tag>true" (blanks allowed as the expression says) by
// "<tag>false", but only when the plain tag occurs in the text at all.
void setBatteryElementFalse(QString &text, const QString &tag)
{
    if (!text.contains(QLatin1Char('<') + tag + QLatin1Char('>'), Qt::CaseInsensitive))
        return;
    const QRegularExpression pattern(QStringLiteral("<\\s*%1\\s*>\\s*true").arg(tag));
    text.replace(pattern, QLatin1Char('<') + tag + QStringLiteral(">false"));
}

// Whether the XML is to be written as UTF-16: the Task Scheduler refuses a file
// whose bytes differ from the encoding its declaration names, and the XML it
// exports declares UTF-16 (a text without declaration is UTF-16 by its BOM).
bool declaresUtf16(const QString &xml)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const QRegularExpressionMatch match = declaration.match(xml);
    return !match.hasMatch()
        || match.captured(1).startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive);
}

enum class Import { Done, Failed, NoFile };

// Imports the patched XML as the task. The file lies in a folder of its own
// that only this user can enter (created exclusively, mode 0700) and is itself
// created exclusively with mode 0600, so no other process can put a task of
// its choice in its place before the import; both are removed afterwards.
// NoFile: no file could be written and nothing was changed; Failed: the
// import failed after the task had been deleted.
Import importPatchedXml(const QString &taskName, const QString &xml)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zavix-task-XXXXXX"));
    if (!folder.isValid()) {
        qWarning().noquote() << "launch at log-on: no private folder for the task XML:"
                             << folder.errorString();
        return Import::NoFile;
    }
    QTemporaryFile file(folder.filePath(QStringLiteral("task-XXXXXX.xml")));
    if (!file.open()) {
        qWarning().noquote() << "launch at log-on: cannot create the task XML file:"
                             << file.errorString();
        return Import::NoFile;
    }
    const bool utf16 = declaresUtf16(xml);
    QTextStream stream(&file);
    stream.setCodec(utf16 ? "UTF-16LE" : "UTF-8");
    stream.setGenerateByteOrderMark(utf16);
    stream << xml;
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush()) {
        qWarning().noquote() << "launch at log-on: cannot write the task XML file:"
                             << file.errorString();
        return Import::NoFile;
    }
    const QString path = file.fileName();
    file.close();

    StartupTask::deleteStartupTask(taskName);
    const bool imported = StartupTask::createStartupTaskFromXml(taskName, path);
    file.remove();
    folder.remove();
    return imported ? Import::Done : Import::Failed;
}

} // namespace

namespace StartupTask {

int commandTimeoutMs()
{
    return s_commandTimeoutMs;
}

void setCommandTimeoutMs(int milliseconds)
{
    s_commandTimeoutMs = milliseconds;
}

bool createStartupTask(const QString &taskName)
{
    QString program = QCoreApplication::applicationFilePath();
    program.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return runSchtasks({ QStringLiteral("/Create"), QStringLiteral("/tr"),
        QLatin1Char('"') + program + QLatin1Char('"'), QStringLiteral("/tn"), taskName,
        QStringLiteral("/sc"), QStringLiteral("onlogon"), QStringLiteral("/rl"),
        QStringLiteral("highest"), QStringLiteral("/delay"), QStringLiteral("0000:20") });
}

bool createStartupTaskFromXml(const QString &taskName, const QString &xmlFilePath)
{
    return runSchtasks({ QStringLiteral("/Create"), QStringLiteral("/XML"), xmlFilePath,
        QStringLiteral("/TN"), taskName });
}

bool deleteStartupTask(const QString &taskName)
{
    return runSchtasks(
        { QStringLiteral("/Delete"), QStringLiteral("/tn"), taskName, QStringLiteral("/F") });
}

QString queryStartupTaskXml(const QString &taskName)
{
    QString xml;
    queryStartupTask(taskName, &xml);
    return xml;
}

TaskQuery queryStartupTask(const QString &taskName, QString *xml)
{
    QString output;
    QString errors;
    const int rc = runSchtasksFor(
        { QStringLiteral("/Query"), QStringLiteral("/XML"), QStringLiteral("/TN"), taskName },
        &output, /*quiet*/ true, &errors);
    if (xml)
        xml->clear();
    if (rc == 0 && !output.trimmed().isEmpty()) {
        if (xml)
            *xml = output;
        return TaskQuery::Exists;
    }
    // Only the Task Scheduler's own "not found" says that there is no task. A refusal, a
    // time-out or a program that did not start says nothing about it.
    if (rc == 1 && errors.contains(kTaskNotFound))
        return TaskQuery::Missing;
    qWarning().noquote() << "launch at log-on: the task query failed, exit code" << rc
                         << errors.trimmed();
    return TaskQuery::Failed;
}

bool patchStartupTaskXml(const QString &input, QString &output)
{
    QString text = input;
    setBatteryElementFalse(text, QStringLiteral("StopIfGoingOnBatteries"));
    setBatteryElementFalse(text, QStringLiteral("DisallowStartIfOnBatteries"));

    const QString openTag = QStringLiteral("<ExecutionTimeLimit>");
    const QString closeTag = QStringLiteral("</ExecutionTimeLimit>");
    const int open = text.indexOf(openTag, 0, Qt::CaseInsensitive);
    // The closing tag is looked for behind the opening one, so that a stray
    // closing tag in front of it cannot make the stretch negative.
    const int close = open < 0 ? -1 : text.indexOf(closeTag, open, Qt::CaseInsensitive);
    if (open >= 0 && close >= 0) {
        text.replace(open, close + closeTag.size() - open, kTimeLimit);
    } else {
        const QString settings = QStringLiteral("<Settings>");
        const int at = text.indexOf(settings, 0, Qt::CaseInsensitive);
        if (at >= 0)
            text.insert(at + settings.size(), QLatin1Char('\n') + kTimeLimit + QLatin1Char('\n'));
    }
    output = text;
    return text != input;
}

bool apply(bool enable, quint32 windowsMajorVersion)
{
    const QString &taskName = startupTaskName;
    if (!enable) {
        // A failed delete only matters when the task is still there.
        if (deleteStartupTask(taskName) || queryStartupTask(taskName) == TaskQuery::Missing)
            return true;
        qWarning().noquote() << "launch at log-on: the task could not be deleted";
        return false;
    }

    deleteStartupTask(taskName);
    if (!createStartupTask(taskName)) {
        qWarning().noquote() << "launch at log-on: the task could not be created";
        return false;
    }
    if (windowsMajorVersion <= 5)
        return true;

    const QString xml = queryStartupTaskXml(taskName);
    if (xml.isEmpty()) {
        qWarning().noquote() << "launch at log-on: the task is missing after its creation";
        return false;
    }
    QString patched;
    if (!patchStartupTaskXml(xml, patched))
        return true;
    switch (importPatchedXml(taskName, patched)) {
    case Import::NoFile:
        return true; // the task stays as the plain create made it
    case Import::Failed:
        qWarning().noquote() << "launch at log-on: the patched task was not imported";
        return false;
    case Import::Done:
        break;
    }
    if (queryStartupTaskXml(taskName).isEmpty()) {
        qWarning().noquote() << "launch at log-on: the task is missing after its import";
        return false;
    }
    return true;
}

} // namespace StartupTask
