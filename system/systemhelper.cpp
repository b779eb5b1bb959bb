#include "system/systemhelper.h"

#include "platform/win/winsim.h"
#include "system/winsystemhelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace {

// Read without the lock once made; made and released under it.
std::atomic<SystemHelper *> s_instance { nullptr };
std::mutex s_instanceMutex;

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
    // The program's start-up makes it before any other thread runs, but a view model built
    // without that start-up (a test) has its first callers on the GUI thread and on the
    // connection worker at once: exactly one of them makes it.
    SystemHelper *helper = s_instance.load(std::memory_order_acquire);
    if (helper)
        return helper;
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    helper = s_instance.load(std::memory_order_relaxed);
    if (!helper) {
        helper = new WinSystemHelper(nullptr);
        // It belongs to the GUI thread, as when start-up makes it, whichever thread asked
        // first: a worker thread may end long before the object does.
        if (QCoreApplication *app = QCoreApplication::instance())
            helper->moveToThread(app->thread());
        s_instance.store(helper, std::memory_order_release);
    }
    return helper;
}

void SystemHelper::release()
{
    SystemHelper *helper = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_instanceMutex);
        helper = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    qDebug().noquote() << Q_FUNC_INFO << helper;
    delete helper;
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

bool SystemHelper::isStaticRoutePresent(const QString &)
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
