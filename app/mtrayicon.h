#pragma once

#include "domain/location.h"
#include "domain/region.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVector>

#include <functional>

class Connection;
class LocationModel;
class RegionModel;
class QWidget;
class QWindow;

// The tray icon of the client and its context menu: the connection state by icon and tooltip,
// every server location grouped by region, and the actions open, disconnect, disable the kill
// switch and exit. It holds no data of its own; it asks its owner (the view model) through
// Demands and calls back into it for every action.
//
// GUI thread only: the owner forwards connection state changes into the GUI thread before it
// calls onConnected or onDisconnected.
class MTrayIcon : public QSystemTrayIcon
{
    Q_OBJECT

public:
    // What the tray asks of its owner.
    class Demands
    {
    public:
        virtual ~Demands() = default;
        virtual Connection *sysIconDemands_connection() = 0;
        virtual QString sysIconDemands_applicationTitle() = 0;
        virtual LocationModel *sysIconDemands_validLocations() = 0;
        virtual RegionModel *sysIconDemands_regions() = 0;
        virtual void sysIconDemands_onLocationSelected(Location::Ptr location) = 0;
        virtual void sysIconDemands_onOpen() = 0;
        virtual void sysIconDemands_onClose() = 0;
        virtual void sysIconDemands_onDisconnect() = 0;
        virtual void sysIconDemands_onRestoreGw() = 0;
        virtual void sysIconDemands_onKillSwitchMenu() = 0;
        virtual void sysIconDemands_onResume() = 0;
        virtual QWindow *sysIconDemands_mainWindow() = 0;
        virtual QWidget *sysIconDemands_mainWidget() = 0;
        virtual void sysIconDemands_activateMainWindow() = 0;
        virtual QList<Location::Ptr> sysIconDemands_locationsOfRegion(Region::Ptr region) = 0;
        virtual bool sysIconDemands_useColorIcons() = 0;
    };

    MTrayIcon(QObject *parent, Demands *demands, const QString &iconPath, bool manualMenu);
    ~MTrayIcon() override;

    // Refills "&Connections": one submenu per region, one action per location of it.
    void buildLocationsMenu();

public slots:
    void onConnected();
    void onDisconnected();
    void onLocationSelected();
    void onRegionSelected();
    void onOpen();
    void onClose();
    void onResume();
    void onDisconnect();
    void onRestoreGw();
    void onKillSwitchMenu();
    void reloadIconImage();
    void clicked(QSystemTrayIcon::ActivationReason reason);
    void manualShowContextMenu();
    void tryHide();
    void setCursorToMenu();
    void findDefaultAction();
    void markActionByName(QMenu *menu, QString connectionName);

private:
    bool isConnected();
    // Hands an action of the menu to the owner from the event loop, once the menu has finished
    // with the action: what the owner does may wait with events flowing (a location switch,
    // a disconnect, route commands, the close question), and the locations menu can be rebuilt
    // meanwhile, deleting the action under its own signal. Dropped when the tray goes first.
    void later(std::function<void()> demand);
    // The locations menu already lists exactly `wanted` (the locations of each region of
    // `regions`, in order): it is reset to what a new build would show, and true.
    bool resetLocationsMenuIfSame(
        const RegionModel &regions, const QVector<QList<Location::Ptr>> &wanted);

    Demands *demands;
    bool manualMenu;
    QMenu contextMenu;
    QTimer hideTimer;
    int hideCount = 0;
    QList<QSharedPointer<QAction>> locationActions;
    // Parented to the owner's main widget when there is one, else owned here.
    QPointer<QMenu> connectionsMenu;
    QAction *openAction = nullptr;
    QAction *disconnectAction = nullptr;
    QAction *exitAction = nullptr;
    QAction *resumeAction = nullptr;
    QAction *disableKillswitchAction = nullptr;
    QAction *killswitchAction = nullptr;
};
