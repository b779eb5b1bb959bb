// One run of the "schtasks.exe" stand-in: parses the Windows command line
// (switches with "/" or "-", any case), carries out /Create, /Create /XML,
// /Delete and /Query /XML on the task folder of the state, and answers with
// the messages and exit codes of the Windows program. See platform/README.md.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>

class TaskStore;

class SchTasksCommand
{
public:
    // The program's console: everything written goes out at once (a question
    // is seen before its answer is read); readLine gives one line of standard
    // input, empty at its end.
    struct Console
    {
        std::function<void(const QString &)> out;
        std::function<void(const QString &)> err;
        std::function<QString()> readLine;
    };

    SchTasksCommand(const QStringList &arguments, const TaskStore &store, Console console);

    // Carries the command out; returns the exit code.
    int run();

    QString standardOutput() const { return m_out; }
    QString standardError() const { return m_err; }
    // Facts for the journal beyond the arguments (the imported file's modes).
    QJsonObject details() const { return m_details; }

private:
    bool parse();
    void print(const QString &text);
    int fail(const QString &message);
    int syntaxError(const QString &message);
    bool confirm(const QString &question);
    bool denied(const char *operation) const;

    int create();
    int createFromXml();
    int store(const QString &name, const QString &xml); // asks before replacing without /F
    int remove();
    int query();

    QStringList m_arguments;
    const TaskStore &m_store;
    Console m_console;
    QString m_operation; // "create", "delete", "query"
    QHash<QString, QString> m_options; // lower-case switch name -> value ("" for a flag)
    QString m_out;
    QString m_err;
    QJsonObject m_details;
};
