#include "app/startuptask.h"

// No task is ever made yet: nothing exists, so switching launch at log-on off always holds
// and switching it on never does.
namespace StartupTask {

bool createStartupTask(const QString &)
{
    return false;
}

bool createStartupTaskFromXml(const QString &, const QString &)
{
    return false;
}

bool deleteStartupTask(const QString &)
{
    return true;
}

QString queryStartupTaskXml(const QString &)
{
    return QString();
}

bool patchStartupTaskXml(const QString &input, QString &output)
{
    output = input;
    return false;
}

bool apply(bool enable, quint32)
{
    return !enable;
}

} // namespace StartupTask
