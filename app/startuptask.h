#pragma once

#include <QString>
#include <QtGlobal>

// Launch at log-on through a scheduled task of the Task Scheduler, driven by "schtasks.exe".
// Runs in the GUI thread: every command waits for schtasks.exe while events are processed.
namespace StartupTask {

// The three commands return true when schtasks.exe ran and reported success (exit code 0).
bool createStartupTask(const QString &taskName);
bool createStartupTaskFromXml(const QString &taskName, const QString &xmlFilePath);
bool deleteStartupTask(const QString &taskName);
// The task's XML; empty when the task does not exist (or schtasks.exe failed).
QString queryStartupTaskXml(const QString &taskName);
// Whether the task exists, and its XML when it does. Failed: schtasks.exe did not
// answer in time, did not start or refused the query, so nothing is known.
enum class TaskQuery { Exists, Missing, Failed };
TaskQuery queryStartupTask(const QString &taskName, QString *xml = nullptr);
// Lifts the battery conditions and the run-time limit; true when the text changed.
bool patchStartupTaskXml(const QString &input, QString &output);
// The task made to match `enable`; patched XML import above major version 5.
// Returns false when the task could not be brought in line (the option must not show on).
bool apply(bool enable, quint32 windowsMajorVersion);

} // namespace StartupTask
