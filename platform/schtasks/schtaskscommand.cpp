/*
 * Implements the schtasks command line for /Create, /Delete and /Query. parse takes the first
 * argument as the operation and checks each further switch against that operation's table, storing
 * the values in m_options; run then dispatches. Every printed text goes both to the console
 * callbacks and into m_out or m_err, and every failure returns exit code 1. Tasks are read and
 * written through TaskStore and TaskXml. The "deny" list in the shared state's schtasks object can
 * refuse an operation after its own input checks pass, and createFromXml records the file's modes
 * and byte-order mark in m_details.
 */
#include "schtaskscommand.h"

#include "taskstore.h"
#include "taskxml.h"

#include "platform/win/winsim.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// Answer for a missing task or a missing XML file.
const QString kNotFound = QStringLiteral("ERROR: The system cannot find the file specified.");

// Switches of each operation; true: the switch takes a value.
const QHash<QString, QHash<QString, bool>> &switchesByOperation()
{
    // Keys are lower-case, and parse lower-cases each switch name before the lookup, so /TN and
    // -tn both match "tn".
    static const QHash<QString, QHash<QString, bool>> table {
        { QStringLiteral("create"),
            { { "sc", true }, { "tn", true }, { "tr", true }, { "rl", true }, { "delay", true },
                { "xml", true }, { "f", false } } },
        { QStringLiteral("delete"), { { "tn", true }, { "f", false } } },
        { QStringLiteral("query"), { { "tn", true }, { "xml", false } } },
    };
    return table;
}

bool isSwitch(const QString &text)
{
    // A lone "/" or "-" is not a switch, because at least one character must follow it.
    return text.size() > 1
        && (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('-')));
}

QString modeText(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return QStringLiteral("0%1").arg(info.st_mode & 07777, 3, 8, QLatin1Char('0'));
}

} // namespace

SchTasksCommand::SchTasksCommand(
    const QStringList &arguments, const TaskStore &store, Console console)
    : m_arguments(arguments)
    , m_store(store)
    , m_console(std::move(console))
{ }

void SchTasksCommand::print(const QString &text)
{
    m_out += text;
    m_console.out(text);
}

int SchTasksCommand::fail(const QString &message)
{
    // Each error line ends in CRLF, like the other output.
    const QString line = message + QStringLiteral("\r\n");
    m_err += line;
    m_console.err(line);
    return 1;
}

int SchTasksCommand::syntaxError(const QString &message)
{
    // The usage hint names the operation once it is known: "/create" gives "SCHTASKS /CREATE /?".
    // The second fail supplies the return value 1.
    const QString usage = m_operation.isEmpty()
        ? QStringLiteral("Type \"SCHTASKS /?\" for usage.")
        : QStringLiteral("Type \"SCHTASKS /%1 /?\" for usage.").arg(m_operation.toUpper());
    fail(message);
    return fail(usage);
}

bool SchTasksCommand::parse()
{
    // The first argument must be a switch that names the operation.
    if (m_arguments.isEmpty() || !isSwitch(m_arguments.first())) {
        syntaxError(m_arguments.isEmpty() ? QStringLiteral("ERROR: Invalid syntax.")
                                          : QStringLiteral("ERROR: Invalid argument/option - '%1'.")
                                                .arg(m_arguments.first()));
        return false;
    }
    // mid(1) strips the "/" or "-": "/Create" becomes "create".
    const QString operation = m_arguments.first().mid(1).toLower();
    if (!switchesByOperation().contains(operation)) {
        syntaxError(
            QStringLiteral("ERROR: Invalid argument/option - '%1'.").arg(m_arguments.first()));
        return false;
    }
    m_operation = operation;
    const QHash<QString, bool> &known = switchesByOperation().value(operation);
    for (int i = 1; i < m_arguments.size(); ++i) {
        const QString &given = m_arguments.at(i);
        const QString name = given.mid(1).toLower();
        if (!isSwitch(given) || !known.contains(name)) {
            syntaxError(QStringLiteral("ERROR: Invalid argument/option - '%1'.").arg(given));
            return false;
        }
        // Names are lower-cased, so /tn and /TN together count as a repeat.
        if (m_options.contains(name)) {
            syntaxError(QStringLiteral("ERROR: Invalid syntax. Option '%1' not allowed more than "
                                       "'1' time(s).")
                            .arg(given));
            return false;
        }
        QString value;
        if (known.value(name)) {
            // A value may begin with "/" (a Linux path), but not be a switch of the operation.
            if (i + 1 >= m_arguments.size()
                || (isSwitch(m_arguments.at(i + 1))
                    && known.contains(m_arguments.at(i + 1).mid(1).toLower()))) {
                syntaxError(
                    QStringLiteral("ERROR: Invalid syntax. Value expected for '%1'.").arg(given));
                return false;
            }
            // The value is consumed, so the loop continues after it. Example: "/tr /usr/bin/app"
            // is accepted, while "/tn /f" on /Create reports that a value is expected.
            value = m_arguments.at(++i);
        } else if (operation == QLatin1String("query") && name == QLatin1String("xml")
            && i + 1 < m_arguments.size() && !isSwitch(m_arguments.at(i + 1))) {
            value = m_arguments.at(++i); // "/XML ONE": the optional form of the output
        }
        m_options.insert(name, value);
    }
    // /tn is mandatory for all three operations.
    if (!m_options.contains(QStringLiteral("tn"))) {
        syntaxError(QStringLiteral("ERROR: Invalid syntax. Mandatory option '/tn' is missing."));
        return false;
    }
    return true;
}

bool SchTasksCommand::denied(const char *operation) const
{
    // The state is read afresh on each check. The names passed are "create", "import", "delete"
    // and "query".
    const QJsonArray deny
        = WinSim::readState().value("schtasks").toObject().value("deny").toArray();
    return deny.contains(QJsonValue(QString::fromLatin1(operation)));
}

bool SchTasksCommand::confirm(const QString &question)
{
    print(question);
    const QString answer = m_console.readLine().trimmed();
    print(QStringLiteral("\r\n"));
    // Only "y" in either case, after trimming, confirms; an empty line or anything else means no.
    return answer.compare(QLatin1String("y"), Qt::CaseInsensitive) == 0;
}

int SchTasksCommand::run()
{
    if (!parse())
        return 1;
    // /XML selects importing a whole definition instead of building one from switches.
    if (m_operation == QLatin1String("create"))
        return m_options.contains(QStringLiteral("xml")) ? createFromXml() : create();
    if (m_operation == QLatin1String("delete"))
        return remove();
    // parse accepts only three operations, so the remaining one is query.
    return query();
}

int SchTasksCommand::create()
{
    // /SC and /TR are required only when no /XML is given.
    for (const char *name : { "sc", "tr" }) {
        if (!m_options.contains(QLatin1String(name)))
            return syntaxError(
                QStringLiteral("ERROR: Invalid syntax. Mandatory option '/%1' is missing.")
                    .arg(name));
    }
    TaskXml::LogonTask task;
    task.name = m_options.value(QStringLiteral("tn"));
    task.taskToRun = m_options.value(QStringLiteral("tr"));
    const QString schedule = m_options.value(QStringLiteral("sc"));
    // ONLOGON is the only schedule accepted, in any case.
    if (schedule.compare(QLatin1String("onlogon"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("ERROR: Invalid value '%1' for option /SC.").arg(schedule));
    // /RL defaults to LIMITED; only HIGHEST or LIMITED are valid.
    const QString level = m_options.value(QStringLiteral("rl"), QStringLiteral("limited"));
    if (level.compare(QLatin1String("highest"), Qt::CaseInsensitive) == 0)
        task.highest = true;
    else if (level.compare(QLatin1String("limited"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("ERROR: Invalid value '%1' for option /RL.").arg(level));
    if (m_options.contains(QStringLiteral("delay"))) {
        // Minutes take one to four digits and seconds 00 to 59: "0:30" gives 30 and "12:05" gives
        // 725, while "0:60" is rejected.
        static const QRegularExpression form(QStringLiteral("^(\\d{1,4}):([0-5]\\d)$"));
        const auto match = form.match(m_options.value(QStringLiteral("delay")));
        if (!match.hasMatch())
            return fail(QStringLiteral("ERROR: Invalid delay time. The format is mmmm:ss."));
        task.delaySeconds = match.captured(1).toInt() * 60 + match.captured(2).toInt();
    }
    // The deny check comes after validation, so bad input reports its own error first.
    if (denied("create"))
        return fail(QStringLiteral("ERROR: Access is denied."));
    return store(task.name, TaskXml::forLogonTask(task));
}

int SchTasksCommand::store(const QString &name, const QString &xml)
{
    // Without /F, an existing task is replaced only after a confirmed prompt. Declining prints
    // INFO on standard output and returns 1.
    if (m_store.exists(name) && !m_options.contains(QStringLiteral("f"))
        && !confirm(QStringLiteral("WARNING: The task name \"%1\" already exists. Do you want to "
                                   "replace it (Y/N)? ")
                        .arg(name))) {
        print(QStringLiteral("INFO: The task was not replaced.\r\n"));
        return 1;
    }
    // A store that cannot be written is reported as access denied.
    if (!m_store.write(name, xml))
        return fail(QStringLiteral("ERROR: Access is denied."));
    print(QStringLiteral("SUCCESS: The scheduled task \"%1\" has successfully been created.\r\n")
              .arg(name));
    return 0;
}

int SchTasksCommand::createFromXml()
{
    // /XML excludes the switches that define a task inline; /F stays allowed.
    for (const char *name : { "sc", "tr", "rl", "delay" }) {
        if (m_options.contains(QLatin1String(name)))
            return syntaxError(
                QStringLiteral("ERROR: Invalid syntax. '/XML' cannot be given with '/%1'.")
                    .arg(name));
    }
    const QString name = m_options.value(QStringLiteral("tn"));
    const QString path = m_options.value(QStringLiteral("xml"));
    QFile file(path);
    // A missing path, a directory or an unreadable file all give the same not-found message.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return fail(kNotFound);
    const QByteArray bytes = file.readAll();
    // The file's mode, its folder's mode, and whether it starts with a UTF-16 byte-order mark go
    // into the journal entry built in main.
    m_details.insert(QStringLiteral("xmlFile"),
        QJsonObject { { "mode", modeText(path) },
            { "folderMode", modeText(QFileInfo(path).absolutePath()) },
            { "utf16", bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") } });
    QString text;
    QString error;
    // Malformed XML prints two lines: the generic message and the decoder's detail.
    if (!TaskXml::decodeFile(bytes, &text, &error)) {
        fail(QStringLiteral("ERROR: The task XML is malformed."));
        return fail(error);
    }
    // The deny name for an import is "import", separate from "create".
    if (denied("import"))
        return fail(QStringLiteral("ERROR: Access is denied."));
    return store(name, text);
}

int SchTasksCommand::remove()
{
    const QString name = m_options.value(QStringLiteral("tn"));
    // Existence is checked before the deny list and the prompt, so a missing task reports not
    // found even when delete is denied.
    if (!m_store.exists(name))
        return fail(kNotFound);
    if (denied("delete"))
        return fail(QStringLiteral("ERROR: Access is denied."));
    if (!m_options.contains(QStringLiteral("f"))
        && !confirm(
            QStringLiteral("WARNING: Are you sure you want to remove the task \"%1\" (Y/N)? ")
                .arg(name))) {
        print(QStringLiteral("INFO: The task was not deleted.\r\n"));
        return 1;
    }
    if (!m_store.remove(name))
        return fail(QStringLiteral("ERROR: Access is denied."));
    print(QStringLiteral("SUCCESS: The scheduled task \"%1\" was successfully deleted.\r\n")
              .arg(name));
    return 0;
}

int SchTasksCommand::query()
{
    // Only the /XML form of /Query is answered.
    if (!m_options.contains(QStringLiteral("xml")))
        return syntaxError(QStringLiteral("ERROR: Invalid syntax. This stand-in answers /Query "
                                          "only with /XML."));
    const QString name = m_options.value(QStringLiteral("tn"));
    if (!m_store.exists(name))
        return fail(kNotFound);
    if (denied("query"))
        return fail(QStringLiteral("ERROR: Access is denied."));
    // The stored XML is printed as read, with no line added.
    print(m_store.read(name));
    return 0;
}
