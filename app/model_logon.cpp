// Launch at log-on: the option "Launch on system start" carried out by a scheduled task.
#include "app/model.h"

#include "app/startuptask.h"
#include "core/catchall.h"

#include <QDebug>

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
    launchOnSystemStartApply(true);
    qDebug() << "launchOnSystemStart fixed";
}

void Model::checkLaunchOnSystemStart()
{
    // The task's existence is the truth: the option follows it (through its veto, which
    // makes the task anew when the option turns on).
    const bool taskExists = !StartupTask::queryStartupTaskXml(startupTaskName).isEmpty();
    if (m_optionLaunchOnSystemStart->value() != taskExists)
        m_optionLaunchOnSystemStart->setValue(taskExists);
    if (taskExists)
        fixLaunchOnSystemStart();
}
