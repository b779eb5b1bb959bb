#pragma once

#include <QString>
#include <QtGlobal>

// Launch at log-on through a scheduled task of the Task Scheduler, driven by "schtasks.exe".
namespace StartupTask {

bool createStartupTask(const QString &taskName);
bool createStartupTaskFromXml(const QString &taskName, const QString &xmlFilePath);
bool deleteStartupTask(const QString &taskName);
QString queryStartupTaskXml(const QString &taskName);
bool patchStartupTaskXml(const QString &input, QString &output);
// The task made to match `enable`; patched XML import above major version 5.
// Returns false when the task could not be brought in line (the option must not show on).
bool apply(bool enable, quint32 windowsMajorVersion);

} // namespace StartupTask
