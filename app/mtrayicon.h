#pragma once

#include "core/slicedrelease.h"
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
        // Whether "&Disconnect" has something to stop: a tunnel up (by default), or one on its
        // way or about to come up, as the owner knows.
        virtual bool sysIconDemands_disconnectOffered();
        // Whether "&Disable killswitch" has connectivity to give back: `halvesPresent` (the
        // kill switch's routes are in the table) by default; the owner offers it only where
        // the routes block the traffic, with no tunnel up or on its way.
        virtual bool sysIconDemands_restoreGwOffered(bool halvesPresent) { return halvesPresent; }
        // What sysIconDemands_locationsOfRegion gives for each of `regions`, in its order. An
        // owner with many locations answers it in one pass over them.
        virtual QVector<QList<Location::Ptr>> sysIconDemands_locationsOfRegions(
            const QList<Region::Ptr> &regions)
        {
            QVector<QList<Location::Ptr>> result;
            result.reserve(regions.size());
            for (const Region::Ptr &region : regions)
                result << sysIconDemands_locationsOfRegion(region);
            return result;
        }
    };

    MTrayIcon(QObject *parent, Demands *demands, const QString &iconPath, bool manualMenu);
    ~MTrayIcon() override;

    // Refills "&Connections": one submenu per region, one action per location of it. The
    // locations are grouped by region once per build; a region's actions are made when its
    // submenu is first shown (or looked through by findDefaultAction or markActionByName), as
    // a catalogue may list tens of thousands. The submenus and actions of the menu before are
    // released from the event loop, a slice at a time, after the build has returned.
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
    // Brings the entries that depend on the state in line with what the owner offers now:
    // "&Disconnect" shown, "&Disable killswitch" enabled. The owner calls it on every change
    // of what it offers; an open menu follows at once.
    void updateEntries();

private:
    // A region's submenu in "&Connections", in menu order, with the locations it lists.
    struct RegionMenu
    {
        QPointer<QMenu> submenu;
        QList<Location::Ptr> locations;
        // Made when the submenu is first filled; they keep the location actions alive.
        QList<QSharedPointer<QAction>> actions;
        bool filled = false;
    };

    bool isConnected();
    // Makes the entry's actions, once.
    void fillRegionMenu(RegionMenu &entry);
    void fillRegionMenu(const QMenu *submenu);
    // The locations menu lists exactly `grouped` in `regions`' order: it is reset to what a
    // new build would show, and true.
    bool resetLocationsMenuIfSame(
        const QList<Region::Ptr> &regions, const QVector<QList<Location::Ptr>> &grouped);
    // Takes the entry's submenu and actions out of use; they are deleted from the event loop,
    // the submenu before its actions (an action deleted while a menu holds it is looked for in
    // that menu's list of actions).
    void release(RegionMenu &entry);
    // Hands an action of the menu to the owner from the event loop, once the menu has finished
    // with the action: what the owner does may wait with events flowing (a location switch,
    // a disconnect, route commands, the close question), and the locations menu can be rebuilt
    // meanwhile, deleting the action under its own signal. Dropped when the tray goes first.
    void later(std::function<void()> demand);

    Demands *demands;
    bool manualMenu;
    QMenu contextMenu;
    QTimer hideTimer;
    int hideCount = 0;
    QVector<RegionMenu> regionMenus;
    // The submenus and location actions of earlier builds.
    SlicedRelease released;
    // Parented to the owner's main widget when there is one, else owned here.
    QPointer<QMenu> connectionsMenu;
    QAction *openAction = nullptr;
    QAction *disconnectAction = nullptr;
    QAction *exitAction = nullptr;
    QAction *resumeAction = nullptr;
    QAction *disableKillswitchAction = nullptr;
    QAction *killswitchAction = nullptr;
};
