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
#include <QTextCodec>
#include <QTextStream>

namespace {

const QString kProgram = QStringLiteral("schtasks.exe");
const QString kTimeLimit = QStringLiteral("<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>");

// schtasks.exe normally answers within a second; a hung run must not hold the
// GUI thread (and the option's change) for ever.
int s_commandTimeoutMs = 30000;

int runSchtasks(const QStringList &arguments, QString &output, bool quiet)
{
    const int rc = SystemHelper::execCommand(
        kProgram, arguments, output, s_commandTimeoutMs, quiet, /*kill*/ true);
    if (rc != 0)
        qWarning().noquote() << "schtasks.exe" << arguments.first() << "failed, result" << rc;
    return rc;
}

int runSchtasks(const QStringList &arguments)
{
    QString output;
    return runSchtasks(arguments, output, false);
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

// The text goes into the file in the encoding its declaration names: the Task
// Scheduler refuses a file whose bytes differ from the declared encoding, and
// the exported XML declares UTF-16.
QTextCodec *codecForDeclaration(const QString &xml)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const QRegularExpressionMatch match = declaration.match(xml);
    if (match.hasMatch()
        && !match.captured(1).startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive))
        return QTextCodec::codecForName("UTF-8");
    return QTextCodec::codecForName("UTF-16LE");
}

// Imports the patched XML as the task. The file lies in a folder of its own
// that only this user can enter (created exclusively, mode 0700) and is itself
// created exclusively with mode 0600, so no other process can put a task of
// its choice in its place before the import; both are removed afterwards.
// Returns 1 when imported, 0 when the import failed (the task is gone then),
// -1 when no file could be written (nothing was changed).
int importPatchedXml(const QString &taskName, const QString &xml)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/zavix-task-XXXXXX"));
    if (!folder.isValid()) {
        qWarning().noquote() << "launch at log-on: no private folder for the task XML:"
                             << folder.errorString();
        return -1;
    }
    QTemporaryFile file(folder.filePath(QStringLiteral("task-XXXXXX.xml")));
    if (!file.open()) {
        qWarning().noquote() << "launch at log-on: cannot create the task XML file:"
                             << file.errorString();
        return -1;
    }
    QTextStream stream(&file);
    QTextCodec *codec = codecForDeclaration(xml);
    stream.setCodec(codec);
    stream.setGenerateByteOrderMark(codec->mibEnum() != 106); // a BOM for UTF-16 only
    stream << xml;
    stream.flush();
    if (stream.status() != QTextStream::Ok || !file.flush()) {
        qWarning().noquote() << "launch at log-on: cannot write the task XML file:"
                             << file.errorString();
        return -1;
    }
    const QString path = file.fileName();
    file.close();

    StartupTask::deleteStartupTask(taskName);
    const bool imported = StartupTask::createStartupTaskFromXml(taskName, path);
    file.remove();
    folder.remove();
    return imported ? 1 : 0;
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
               QStringLiteral("highest"), QStringLiteral("/delay"), QStringLiteral("0000:20") })
        == 0;
}

bool createStartupTaskFromXml(const QString &taskName, const QString &xmlFilePath)
{
    return runSchtasks({ QStringLiteral("/Create"), QStringLiteral("/XML"), xmlFilePath,
               QStringLiteral("/TN"), taskName })
        == 0;
}

bool deleteStartupTask(const QString &taskName)
{
    return runSchtasks(
               { QStringLiteral("/Delete"), QStringLiteral("/tn"), taskName, QStringLiteral("/F") })
        == 0;
}

QString queryStartupTaskXml(const QString &taskName)
{
    QString output;
    // A missing task is the usual answer here: not worth a warning.
    const int rc = SystemHelper::execCommand(kProgram,
        { QStringLiteral("/Query"), QStringLiteral("/XML"), QStringLiteral("/TN"), taskName },
        output, s_commandTimeoutMs, /*quiet*/ true, /*kill*/ true);
    return rc == 0 ? output : QString();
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
        if (deleteStartupTask(taskName) || queryStartupTaskXml(taskName).isEmpty())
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
    case -1:
        return true; // the task stays as the plain create made it
    case 0:
        qWarning().noquote() << "launch at log-on: the patched task was not imported";
        return false;
    default:
        break;
    }
    if (queryStartupTaskXml(taskName).isEmpty()) {
        qWarning().noquote() << "launch at log-on: the task is missing after its import";
        return false;
    }
    return true;
}

} // namespace StartupTask
