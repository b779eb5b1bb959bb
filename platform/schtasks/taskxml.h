// Task XML of the "schtasks.exe" stand-in: the document that a command-line
// create makes (Task Scheduler schema 1.2, with the defaults Windows gives a
// task made by "schtasks /Create") and the reading of an XML file given to
// "/Create /XML", which checks that the bytes match the declared encoding and
// that the document is a well-formed task, as the Task Scheduler does.
#pragma once

#include <QByteArray>
#include <QString>

namespace TaskXml {

struct LogonTask
{
    QString name; // as given to /TN
    QString taskToRun; // as given to /TR: program (quoted or not) and arguments
    bool highest = false; // /RL HIGHEST
    int delaySeconds = 0; // /DELAY mmmm:ss
};

// The XML text (CR LF line ends, declaring UTF-16 as Windows does).
QString forLogonTask(const LogonTask &task);

// The text of an XML file as the Task Scheduler reads it; false with an error
// text when its encoding declaration does not match its bytes, when it is not
// well-formed, or when its root element is not a Task.
bool decodeFile(const QByteArray &bytes, QString *text, QString *error);

// UTF-16LE with a byte-order mark: the form of the Task Scheduler's own files.
QByteArray toUtf16File(const QString &text);

// The "PT..." duration form of a number of seconds ("PT20S", "PT1M5S").
QString duration(int seconds);

} // namespace TaskXml
