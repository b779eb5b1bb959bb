// The tray icon's demands on the view model: what its menu and icon show (the connection, the
// valid locations by region, the main window, the icon colours) and its actions (open, pick a
// location, disconnect, the kill-switch entry, restore of the gateway, resume, exit), each
// handed to the part of the model that does the work. GUI thread only.
#include "app/model.h"

#include "core/catchall.h"
#include "system/systemhelper.h"

#include <QApplication>
#include <QCoreApplication>

Connection *Model::sysIconDemands_connection()
{
    return connection();
}

QString Model::sysIconDemands_applicationTitle()
{
    return applicationTitle;
}

LocationModel *Model::sysIconDemands_validLocations()
{
    return &m_validLocations;
}

RegionModel *Model::sysIconDemands_regions()
{
    return &m_regions;
}

void Model::sysIconDemands_onLocationSelected(Location::Ptr location)
{
    if (location)
        locationPickedDuringChange();
    selectLocationWithConnect(location);
}

void Model::sysIconDemands_onOpen()
{
    activateMainWindow();
}

void Model::sysIconDemands_onClose()
{
    try {
        if (m_trayIcon)
            m_trayIcon->hide();
        if (beforClosing()) {
            QCoreApplication::quit();
            return;
        }
        // Cancelled: the tray icon is how the user reaches the program again.
        if (m_trayIcon)
            m_trayIcon->show();
    }
    CATCHALL("Model::sysIconDemands_onClose")
}

void Model::sysIconDemands_onDisconnect()
{
    // A location switch or the reconnect after sleep is about to connect, also between its
    // two tunnels, where nothing is up or asked for: it gives up, and whatever it has up or
    // asked for goes.
    if (m_switchRunning || m_reconnectRunning) {
        qDebug() << "virtual void Model::sysIconDemands_onDisconnect()"
                 << "a location change or reconnect is in progress: stop";
        ++m_actionGeneration;
        if (tunnelUpOrOnItsWay() && !m_connectPreparing)
            m_connectionThread->askState(Constants::RequestedAction_Disconnect);
        return;
    }
    // The entry shows while connected, but the tunnel may have gone since the menu opened:
    // "&Disconnect" never connects.
    if (!tunnelUpOrOnItsWay()) {
        qDebug() << "virtual void Model::sysIconDemands_onDisconnect()"
                 << "nothing up or on its way";
        return;
    }
    vpnConnectDisconnect();
}

void Model::sysIconDemands_onRestoreGw()
{
    restoreGw();
}

bool Model::tunnelDownAndIdle() const
{
    return liveConnectionState() == Constants::ConnectState_Disconnected && !tunnelUpOrOnItsWay()
        && !m_switchRunning && !m_reconnectRunning && !m_changingLocationFlag;
}

bool Model::restoreGwOffered(bool halvesPresent) const
{
    return halvesPresent && tunnelDownAndIdle();
}

bool Model::sysIconDemands_restoreGwOffered(bool halvesPresent)
{
    // Where the connect page shows its "Disable killswitch" button (a connect click takes the
    // offer back at once, before its request shows in the state).
    return m_isRestoreGwAvailable && restoreGwOffered(halvesPresent);
}

bool Model::sysIconDemands_disconnectOffered()
{
    // Wherever the connect page shows a tunnel (up, coming up, reconnecting, or kept on the
    // page between the two tunnels of a location switch) or a change that is about to connect
    // (the reconnect after sleep): "&Disconnect" stops it.
    return visualConnectionState() != Constants::ConnectState_Disconnected || m_changingLocationFlag
        || tunnelUpOrOnItsWay() || m_switchRunning || m_reconnectRunning;
}

// Not placed in the menu; kept for the owner's interface. It does what the connect page offers
// in the same state, so that the switch shown and the routes in force agree.
void Model::sysIconDemands_onKillSwitchMenu()
{
    try {
        SystemHelper *helper = SystemHelper::instance();
        const bool halves = helper->isDefaultRouteRemoved(false);
        if (restoreGwOffered(halves)) {
            // The kill switch holds the traffic back with nothing up: connectivity back, as
            // "Disable killswitch" gives it; the option stays for the next tunnel.
            Connection *c = connection();
            if (c && !c->connectionHost().isEmpty())
                helper->staticRouteDelete(c->connectionHost());
            removeLeftoverServerRoute();
            helper->restoreDefaultRoute(true);
            updateDependedOptions();
            return;
        }
        // Between the two tunnels of a location switch or of the reconnect after sleep the
        // client is about to connect again: the toggle counts as while connected, and the
        // tunnel that comes up takes the option.
        const bool live = liveConnectionState() == Constants::ConnectState_Connected
            || m_switchRunning || m_reconnectRunning || m_changingLocationFlag;
        if (!live)
            return;
        // As its switch on the advanced page: a protocol without the kill switch takes none.
        if (!m_optionGatewayRemoval->enabled()) {
            qDebug() << "virtual void Model::sysIconDemands_onKillSwitchMenu()"
                     << "the kill switch is not available: nothing changed";
            return;
        }
        // Routes in place under a tunnel are its kill switch: the entry turns the option off,
        // and the worker takes them away (whatever put them there).
        const bool wanted = halves ? false : !m_optionGatewayRemoval->value();
        if (wanted == m_optionGatewayRemoval->value())
            m_connectionThread->matchKillSwitchToOption();
        else
            m_optionGatewayRemoval->setValue(wanted);
    }
    CATCHALL("Model::sysIconDemands_onKillSwitchMenu")
}

void Model::sysIconDemands_onResume()
{
    resume_win();
}

QWindow *Model::sysIconDemands_mainWindow()
{
    return mainWindow();
}

QWidget *Model::sysIconDemands_mainWidget()
{
    const QWidgetList widgets = QApplication::allWidgets();
    return widgets.isEmpty() ? nullptr : widgets.first();
}

void Model::sysIconDemands_activateMainWindow()
{
    activateMainWindow();
}

QList<Location::Ptr> Model::sysIconDemands_locationsOfRegion(Region::Ptr region)
{
    // Before a protocol is chosen (no catalogue yet) there is nothing to offer.
    if (!m_selectedProtocol || !region)
        return {};
    return m_locations.locationsByType(m_selectedProtocol->locationType(), region);
}

QVector<QList<Location::Ptr>> Model::sysIconDemands_locationsOfRegions(
    const QList<Region::Ptr> &regions)
{
    if (!m_selectedProtocol)
        return QVector<QList<Location::Ptr>>(regions.size());
    QVector<QList<Location::Ptr>> grouped
        = m_locations.locationsByTypeAndRegions(m_selectedProtocol->locationType(), regions);
    // As sysIconDemands_locationsOfRegion: no region, no locations.
    for (int i = 0; i < regions.size(); ++i) {
        if (!regions.at(i))
            grouped[i].clear();
    }
    return grouped;
}

bool Model::sysIconDemands_useColorIcons()
{
    return m_optionMacUseColorIcons->visible() ? m_optionMacUseColorIcons->value() : true;
}
