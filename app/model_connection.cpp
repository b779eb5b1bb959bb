// Connection control, location switching and shut-down of the view model.
//
// Not wired yet: the connect button, the tray's connection actions, the reaction to state
// changes, the reconnect after sleep and the quit path do nothing so far. Errors of the
// connection are shown, and a sleep notice is logged.
#include "app/model.h"

#include <QDebug>

void Model::writeOpenVpnCommand(QString) { }

void Model::forceReconnect() { }

void Model::vpnConnectDisconnect() { }

void Model::restoreGw() { }

void Model::restoreGwFromConfig() { }

void Model::restoreDNSNic(bool) { }

void Model::restoreDefaultRoute(bool, bool) { }

void Model::checkVpnInstalled() { }

void Model::sceneCompleted() { }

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

void Model::shutdown() { }

void Model::sysIconDemands_onLocationSelected(Location::Ptr) { }

void Model::sysIconDemands_onKillSwitchMenu() { }
