#include "system/systemhelper.h"

#include "platform/win/winsim.h"
#include "system/winsystemhelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

SystemHelper *s_instance = nullptr;

} // namespace

SystemHelper::SystemHelper(QObject *parent)
    : QObject(parent)
{ }

SystemHelper::~SystemHelper()
{
    qDebug().noquote() << Q_FUNC_INFO;
}

SystemHelper *SystemHelper::instance()
{
    if (!s_instance)
        s_instance = new WinSystemHelper(nullptr);
    return s_instance;
}

void SystemHelper::release()
{
    qDebug().noquote() << Q_FUNC_INFO << s_instance;
    if (s_instance) {
        delete s_instance;
        s_instance = nullptr;
    }
}

void SystemHelper::finalize() { }

bool SystemHelper::unusedQueryA()
{
    return false;
}

bool SystemHelper::isElevatedRun()
{
    return QCoreApplication::arguments().contains(QStringLiteral("--elevated"), Qt::CaseSensitive);
}

bool SystemHelper::executeElevated(const QString &program)
{
    return executeElevated(program, QStringList());
}

bool SystemHelper::notifyServerHost(const QString &)
{
    return false;
}

bool SystemHelper::staticRouteAdd(const QString &)
{
    return false;
}

bool SystemHelper::staticRouteDelete(const QString &)
{
    return false;
}

bool SystemHelper::initDnsControl()
{
    return true;
}

bool SystemHelper::blockIPv6()
{
    return false;
}

bool SystemHelper::unblockIPv6()
{
    return false;
}

bool SystemHelper::isIPv6Blocked()
{
    return false;
}

bool SystemHelper::isKillSwitchRecorded()
{
    return false;
}

bool SystemHelper::isRestoreDNSAvailable()
{
    return false;
}

bool SystemHelper::restoreDNSFromConfig()
{
    return false;
}

void SystemHelper::checkGatewayConfig(bool *restoreAvailable)
{
    if (restoreAvailable)
        *restoreAvailable = false;
}

void SystemHelper::restoreGwFromConfig() { }

void SystemHelper::logNetworkInfo() { }

bool SystemHelper::isAppInstalled()
{
    return false;
}

bool SystemHelper::blockLanTraffic()
{
    return false;
}

bool SystemHelper::allowLanTraffic()
{
    return false;
}

bool SystemHelper::openUrl(const QString &url)
{
    // The addresses come from downloaded documents and this process runs with
    // administrator rights: only web pages are handed to the desktop.
    const QUrl address(url, QUrl::TolerantMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning() << Q_FUNC_INFO << "refused, not an http(s) address:" << url;
        return false;
    }
    return QDesktopServices::openUrl(address);
}

bool SystemHelper::isProcessRunning(QProcess *process, const QString &, qint64)
{
    return process
        && (process->state() == QProcess::Starting || process->state() == QProcess::Running);
}
