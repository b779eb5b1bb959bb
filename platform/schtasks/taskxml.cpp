/*
 * Builds the XML of a logon-triggered task and checks the task files given for import.
 * forLogonTask splits the run text into program and arguments. It then fills a fixed schema 1.2
 * template with the current time, a host-and-user author, an optional delay and the run level, and
 * joins the lines with CR LF; toUtf16File turns that text into stored bytes. decodeFile goes the
 * other way: detect picks the encoding from a byte-order mark or the first character, the body is
 * decoded, and then the declared encoding, well-formedness and root element are checked in that
 * order.
 */
#include "taskxml.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextCodec>
#include <QXmlStreamReader>
#include <QtEndian>

namespace {

// Only &, < and > are replaced, and every use here is element text. '&' is handled first so the
// entities added for < and > are not escaped a second time.
QString escaped(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

// Splits the /TR text as schtasks does: a quoted program keeps its quotes.
void splitTaskToRun(const QString &taskToRun, QString *command, QString *arguments)
{
    const QString text = taskToRun.trimmed();
    int end = -1;
    // Quoted example: "\"C:\\a b\\x.exe\" --y" ends just past the closing quote, giving command
    // "\"C:\\a b\\x.exe\"" and arguments "--y". An unclosed quote makes the whole text the
    // command, and unquoted text splits at its first space.
    if (text.startsWith(QLatin1Char('"'))) {
        end = text.indexOf(QLatin1Char('"'), 1);
        end = end < 0 ? text.size() : end + 1;
    } else {
        end = text.indexOf(QLatin1Char(' '));
        if (end < 0)
            end = text.size();
    }
    *command = text.left(end);
    *arguments = text.mid(end).trimmed();
}

QString userName()
{
    // Falls back to "User" when USER is unset or empty.
    const QString user = QString::fromLocal8Bit(qgetenv("USER"));
    return user.isEmpty() ? QStringLiteral("User") : user;
}

enum class Encoding { Utf8, Utf16LE, Utf16BE };

// For a byte-order mark, bomLength is set so decodeFile skips the mark; the 3-byte UTF-8 mark
// still yields Utf8. Without a mark, '<' next to a zero byte reveals the UTF-16 byte order of the
// first character. Anything else, including empty input, counts as UTF-8.
Encoding detect(const QByteArray &bytes, int *bomLength)
{
    *bomLength = 0;
    if (bytes.startsWith("\xFF\xFE")) {
        *bomLength = 2;
        return Encoding::Utf16LE;
    }
    if (bytes.startsWith("\xFE\xFF")) {
        *bomLength = 2;
        return Encoding::Utf16BE;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        *bomLength = 3;
    else if (bytes.size() >= 2 && bytes.at(0) == '<' && bytes.at(1) == '\0')
        return Encoding::Utf16LE;
    else if (bytes.size() >= 2 && bytes.at(0) == '\0' && bytes.at(1) == '<')
        return Encoding::Utf16BE;
    return Encoding::Utf8;
}

} // namespace

namespace TaskXml {

QString duration(int seconds)
{
    // Example: 3725 gives "PT1H2M5S", 3600 gives "PT1H" and 20 gives "PT20S". Zero gives "PT0S",
    // so the result is never a bare "PT".
    QString text = QStringLiteral("PT");
    if (seconds >= 3600)
        text += QStringLiteral("%1H").arg(seconds / 3600);
    if (seconds % 3600 >= 60)
        text += QStringLiteral("%1M").arg(seconds % 3600 / 60);
    if (seconds % 60 != 0 || seconds == 0)
        text += QStringLiteral("%1S").arg(seconds % 60);
    return text;
}

QString forLogonTask(const LogonTask &task)
{
    QString command;
    QString arguments;
    splitTaskToRun(task.taskToRun, &command, &arguments);
    // The URI always starts with exactly one backslash, the root folder, e.g. "\other".
    QString uri = task.name;
    if (!uri.startsWith(QLatin1Char('\\')))
        uri.prepend(QLatin1Char('\\'));
    // The upper-case host name, a backslash and the user name; the same value also becomes the
    // principal's UserId.
    const QString author = QSysInfo::machineHostName().toUpper() + QLatin1Char('\\') + userName();

    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>")
          << QStringLiteral("<Task version=\"1.2\" "
                            "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">")
          << QStringLiteral("  <RegistrationInfo>")
          << QStringLiteral("    <Date>%1</Date>")
                 .arg(
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss")))
          << QStringLiteral("    <Author>%1</Author>").arg(escaped(author))
          << QStringLiteral("    <URI>%1</URI>").arg(escaped(uri))
          << QStringLiteral("  </RegistrationInfo>") << QStringLiteral("  <Triggers>")
          << QStringLiteral("    <LogonTrigger>")
          << QStringLiteral("      <Enabled>true</Enabled>");
    // Only a positive delay adds the element, e.g. 20 seconds gives "<Delay>PT20S</Delay>".
    if (task.delaySeconds > 0)
        lines << QStringLiteral("      <Delay>%1</Delay>").arg(duration(task.delaySeconds));
    lines << QStringLiteral("    </LogonTrigger>") << QStringLiteral("  </Triggers>")
          << QStringLiteral("  <Principals>") << QStringLiteral("    <Principal id=\"Author\">")
          << QStringLiteral("      <UserId>%1</UserId>").arg(escaped(author))
          << QStringLiteral("      <LogonType>InteractiveToken</LogonType>")
          << QStringLiteral("      <RunLevel>%1</RunLevel>")
                 .arg(task.highest ? QStringLiteral("HighestAvailable")
                                   : QStringLiteral("LeastPrivilege"))
          << QStringLiteral("    </Principal>") << QStringLiteral("  </Principals>")
          << QStringLiteral("  <Settings>")
          << QStringLiteral("    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>")
          << QStringLiteral("    <DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>")
          << QStringLiteral("    <StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>")
          << QStringLiteral("    <AllowHardTerminate>true</AllowHardTerminate>")
          << QStringLiteral("    <StartWhenAvailable>false</StartWhenAvailable>")
          << QStringLiteral("    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>")
          << QStringLiteral("    <IdleSettings>")
          << QStringLiteral("      <Duration>PT10M</Duration>")
          << QStringLiteral("      <WaitTimeout>PT1H</WaitTimeout>")
          << QStringLiteral("      <StopOnIdleEnd>true</StopOnIdleEnd>")
          << QStringLiteral("      <RestartOnIdle>false</RestartOnIdle>")
          << QStringLiteral("    </IdleSettings>")
          << QStringLiteral("    <AllowStartOnDemand>true</AllowStartOnDemand>")
          << QStringLiteral("    <Enabled>true</Enabled>")
          << QStringLiteral("    <Hidden>false</Hidden>")
          << QStringLiteral("    <RunOnlyIfIdle>false</RunOnlyIfIdle>")
          << QStringLiteral("    <WakeToRun>false</WakeToRun>")
          << QStringLiteral("    <ExecutionTimeLimit>PT72H</ExecutionTimeLimit>")
          << QStringLiteral("    <Priority>7</Priority>") << QStringLiteral("  </Settings>")
          << QStringLiteral("  <Actions Context=\"Author\">") << QStringLiteral("    <Exec>")
          << QStringLiteral("      <Command>%1</Command>").arg(escaped(command));
    // A program without arguments gets no Arguments element at all.
    if (!arguments.isEmpty())
        lines << QStringLiteral("      <Arguments>%1</Arguments>").arg(escaped(arguments));
    lines << QStringLiteral("    </Exec>") << QStringLiteral("  </Actions>")
          << QStringLiteral("</Task>");
    // The last line, "</Task>", also ends in CR LF.
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

bool decodeFile(const QByteArray &bytes, QString *text, QString *error)
{
    int bomLength = 0;
    const Encoding encoding = detect(bytes, &bomLength);
    // *text is filled before any check, so callers also get the decoded text when false is
    // returned.
    const QByteArray body = bytes.mid(bomLength);
    if (encoding == Encoding::Utf8)
        *text = QString::fromUtf8(body);
    else
        *text = QTextCodec::codecForName(encoding == Encoding::Utf16LE ? "UTF-16LE" : "UTF-16BE")
                    ->toUnicode(body);

    // The declaration must name the encoding the bytes are in: the Task
    // Scheduler's parser cannot switch from the detected one to another.
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const QRegularExpressionMatch match = declaration.match(*text);
    // Without a declaration nothing is compared, so undeclared UTF-8 and BOM-marked UTF-16 both
    // pass this step.
    if (match.hasMatch()) {
        // Any label starting with "UTF-16" in any case, e.g. "utf-16le", counts as UTF-16 and
        // every other label as 8-bit. A mismatch in either direction fails.
        const bool declaredUtf16
            = match.captured(1).startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive);
        if (declaredUtf16 != (encoding != Encoding::Utf8)) {
            *error = QStringLiteral("(1,%1)::ERROR: switch from current encoding to specified "
                                    "encoding not supported")
                         .arg(match.capturedStart(1) + 1);
            return false;
        }
    }

    QXmlStreamReader reader(*text);
    QString root;
    // The loop reads to the end so errors anywhere are found; root keeps the name of the first
    // start element only.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && root.isEmpty())
            root = reader.name().toString();
    }
    // The position and message come from QXmlStreamReader, e.g. "Opening and ending tag mismatch."
    if (reader.hasError()) {
        *error = QStringLiteral("(%1,%2)::ERROR: %3")
                     .arg(reader.lineNumber())
                     .arg(reader.columnNumber())
                     .arg(reader.errorString());
        return false;
    }
    // A well-formed document with another root, e.g. "<Other/>", still fails.
    if (root != QLatin1String("Task")) {
        *error = QStringLiteral("(1,1)::ERROR: the root element is not a Task");
        return false;
    }
    return true;
}

QByteArray toUtf16File(const QString &text)
{
    // The output is the FF FE mark followed by each QChar as one little-endian 16-bit unit, so
    // surrogate pairs pass through as two units. Its size is always 2 + 2 × text.size().
    QByteArray bytes("\xFF\xFE", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : text) {
        char pair[2];
        qToLittleEndian<quint16>(c.unicode(), pair);
        bytes.append(pair, 2);
    }
    return bytes;
}

} // namespace TaskXml
