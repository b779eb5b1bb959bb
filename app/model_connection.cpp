// Connection control, location switching and shut-down of the view model.
//
// Not wired yet: the connect button, the tray's connection actions, the reaction to state
// changes, the reconnect after sleep and the quit path do nothing so far. Errors of the
// connection are shown, and a sleep notice is logged.
#include "app/model.h"

#include "system/systemhelper.h"

#include <QDebug>
#include <QThread>
#include <QTimer>

void Model::writeOpenVpnCommand(QString) { }

void Model::forceReconnect() { }

void Model::vpnConnectDisconnect() { }

void Model::restoreGw() { }

void Model::restoreGwFromConfig() { }

void Model::restoreDNSNic(bool) { }

void Model::restoreDefaultRoute(bool, bool)
{
    SystemHelper::instance()->restoreDefaultRoute(true);
}

// Until the installation checks exist, the check only opens the single-instance channel.
void Model::checkVpnInstalled()
{
    openIpcServer();
}

void Model::sceneCompleted()
{
    QTimer::singleShot(1000, this, &Model::checkVpnInstalled);
}

void Model::doDisconnect(bool processEvents)
{
    Connection *c = connection();
    if (!c || c->connectState() == Constants::ConnectState_Disconnected)
        return;
    if (c->connectState() == Constants::ConnectState_Connected)
        m_connectionThread->askState(Constants::RequestedAction_Disconnect);
    for (int waited = 0;
         waited < 10000 && c->connectState() != Constants::ConnectState_Disconnected;
         waited += 200) {
        if (processEvents)
            sleepMs(200);
        else
            QThread::msleep(200);
    }
    if (c->connectState() != Constants::ConnectState_Disconnected)
        qWarning() << Q_FUNC_INFO << "not disconnected";
}

void Model::doConnectOnStartup() { }

void Model::onConnectionError(QString msg)
{
    qDebug() << "onConnectionError()";
    showToast(msg);
}

void Model::receiveWake() { }

void Model::receiveSleep()
{
    qDebug() << Q_FUNC_INFO;
}

void Model::onConnectionStateChanged(Constants::ConnectState, Constants::ConnectState) { }

void Model::userSelectLocationById(QString, bool) { }

void Model::aboutToQuit() { }

// Until the shut-down of the connection control exists: the worker, the tray icon, the
// refresh and the background services, in that order.
void Model::shutdown()
{
    if (m_connectionThread)
        m_connectionThread->finalize();
    if (m_trayIcon)
        m_trayIcon->setVisible(false);
    m_refreshTimer.stop();
    shutdownBackgroundSingletons();
    waitForBackgroundTasks();
}

void Model::sysIconDemands_onLocationSelected(Location::Ptr) { }

void Model::sysIconDemands_onKillSwitchMenu() { }
