// Launch at log-on: the option "Launch on system start" carried out by a scheduled task.
#include "app/model.h"

#include "app/startuptask.h"
#include "core/catchall.h"

#include <QDebug>
#include <QtConcurrent>

bool Model::launchOnSystemStartApply(bool enable)
{
    try {
        return StartupTask::apply(enable, m_windowsMajorVersion);
    }
    CATCHALL_RETURN("Model::launchOnSystemStartApply", false)
}

void Model::fixLaunchOnSystemStart()
{
    QString patched;
    if (!StartupTask::patchStartupTaskXml(
            StartupTask::queryStartupTaskXml(startupTaskName), patched))
        return;
    if (launchOnSystemStartApply(true))
        qDebug() << "launchOnSystemStart fixed";
    else
        qWarning() << "launch at log-on: the task could not be repaired";
}

QFuture<StartupTask::TaskQuery> Model::startLaunchOnSystemStartQuery()
{
    // The query waits for schtasks.exe: on a pool thread it runs beside the construction, which
    // takes its answer only where the check belongs.
    return QtConcurrent::run([] { return StartupTask::queryStartupTask(startupTaskName); });
}

void Model::checkLaunchOnSystemStart(QFuture<StartupTask::TaskQuery> pendingQuery)
{
    // The task's existence is the truth: the option follows it (through its veto, which
    // makes the task anew when the option turns on). A query that failed tells nothing about
    // the task: the option and the task stay as they are.
    const StartupTask::TaskQuery query = pendingQuery.result();
    if (query == StartupTask::TaskQuery::Failed)
        return;
    const bool taskExists = query == StartupTask::TaskQuery::Exists;
    if (m_optionLaunchOnSystemStart->value() != taskExists)
        m_optionLaunchOnSystemStart->setValue(taskExists);
    if (taskExists)
        fixLaunchOnSystemStart();
}
