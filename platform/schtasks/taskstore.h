// The task folder of the "schtasks.exe" stand-in: one XML file per scheduled
// task in "<state folder>/tasks", kept as the Task Scheduler keeps its task
// files (UTF-16LE with a byte-order mark). Task names compare without regard
// to case and a leading "\" (the root folder) is optional, as on Windows.
// Used by the stand-in program and by tests that seed or read tasks.
#pragma once

#include <QString>
#include <QStringList>

class TaskStore
{
public:
    // The tasks of the state folder `stateDir` (WinSim::stateDir() by default).
    explicit TaskStore(const QString &stateDir = QString());

    QString folder() const { return m_folder; }
    QString filePath(const QString &taskName) const;
    bool exists(const QString &taskName) const;
    // The task's XML as text; empty when there is no such task.
    QString read(const QString &taskName) const;
    // Stores the XML (atomically); false when the file cannot be written.
    bool write(const QString &taskName, const QString &xml) const;
    bool remove(const QString &taskName) const;
    // The stored file names' task names, sorted (lower case).
    QStringList names() const;

    // The task name as the store keys it: without the leading "\", lower case.
    static QString key(const QString &taskName);

private:
    QString m_folder;
};
