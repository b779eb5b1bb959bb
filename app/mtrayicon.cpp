/*
 * Shows the connection state in the system tray and offers a context menu whose entries all come
 * from the owner through Demands: open, disconnect, disable the kill switch, exit, and a
 * "&Connections" menu with one submenu per region. Region submenus get their location actions only
 * when first shown or searched, and a rebuild that finds the same regions and locations resets the
 * existing menu instead of replacing it. Replaced submenus and actions go to `released`, submenu
 * before actions. Most menu actions reach the owner through `later`, a queued call, so the owner
 * never runs inside the menu's own signal. With `manualMenu` the menu is not attached to the tray
 * and is shown by `manualShowContextMenu`, with `hideTimer` closing it once the cursor stays away.
 */
#include "app/mtrayicon.h"

#include "connection/connection.h"
#include "core/constants.h"
#include "domain/regionmodel.h"
#include "system/systemhelper.h"

#include <QCursor>
#include <QDebug>
#include <QFont>
#include <QIcon>

#include <algorithm>

namespace {

// Put on the connected location's action by markActionByName in place of the location's own icon.
const QString checkedIcon = QStringLiteral(":/MainWindow/Images/checked.png");

} // namespace

// The tray lives in a static library: its images must be registered before first use
// (outside any namespace, where the resource's initialiser is declared).
static void initImages()
{
    // A function-local static is initialised once, so the resource is registered on the first call
    // only; Q_UNUSED keeps the flag from drawing an unused-variable warning.
    static const bool done = [] {
        Q_INIT_RESOURCE(tray);
        return true;
    }();
    Q_UNUSED(done)
}

bool MTrayIcon::Demands::sysIconDemands_disconnectOffered()
{
    // True only with a connection that is Connected; a null connection offers nothing.
    Connection *connection = sysIconDemands_connection();
    return connection && connection->connectState() == Constants::ConnectState_Connected;
}

MTrayIcon::MTrayIcon(QObject *parent, Demands *demands, const QString &iconPath, bool manualMenu)
    : QSystemTrayIcon(parent)
    , demands(demands)
    , manualMenu(manualMenu)
{
    // Runs before the first icon is set, so resource paths such as checkedIcon resolve.
    initImages();
    setIcon(QIcon(iconPath));

    connect(this, &QSystemTrayIcon::activated, this, &MTrayIcon::clicked);
    // In manual mode tryHide polls every 200 ms while the menu is open.
    hideTimer.stop();
    hideTimer.setInterval(200);
    connect(&hideTimer, &QTimer::timeout, this, &MTrayIcon::tryHide);

    // In manual mode the menu stays detached from the tray and is opened by manualShowContextMenu
    // instead.
    if (!manualMenu)
        setContextMenu(&contextMenu);
    // Shown once it has an icon (an icon-less tray entry is refused), at the end.
    if (!icon().isNull())
        setVisible(true);

    // Parented to the tray, so they are deleted with it.
    openAction = new QAction(tr("&Open"), this);
    disconnectAction = new QAction(tr("&Disconnect"), this);
    exitAction = new QAction(tr("&Exit"), this);
    resumeAction = new QAction(tr("&Resume"), this);
    disableKillswitchAction = new QAction(tr("&Disable killswitch"), this);
    killswitchAction = new QAction(tr("&Killswitch on/off"), this);
    connect(openAction, &QAction::triggered, this, &MTrayIcon::onOpen);
    connect(exitAction, &QAction::triggered, this, &MTrayIcon::onClose);
    connect(resumeAction, &QAction::triggered, this, &MTrayIcon::onResume);
    connect(disconnectAction, &QAction::triggered, this, &MTrayIcon::onDisconnect);
    connect(disableKillswitchAction, &QAction::triggered, this, &MTrayIcon::onRestoreGw);
    connect(killswitchAction, &QAction::triggered, this, &MTrayIcon::onKillSwitchMenu);

    // The main widget, when given, owns this menu; the destructor deletes it only when it has no
    // parent.
    connectionsMenu = new QMenu(tr("&Connections"), demands->sysIconDemands_mainWidget());

    contextMenu.addMenu(connectionsMenu);
    contextMenu.addSeparator();
    contextMenu.addAction(openAction);
    contextMenu.addAction(disconnectAction);
    contextMenu.addSeparator();
    contextMenu.addAction(disableKillswitchAction);
    contextMenu.addSeparator();
    contextMenu.addAction(exitAction);
    // What the state offers may have changed since the last refresh (a request the owner
    // asked for has no signal of its own).
    connect(&contextMenu, &QMenu::aboutToShow, this, &MTrayIcon::updateEntries);

    // Sets the icon, the "Disconnected" tooltip and the entries before the first click.
    onDisconnected();
    setVisible(true);
}

MTrayIcon::~MTrayIcon()
{
    qDebug() << Q_FUNC_INFO;
    // The submenus go before the location actions, with "&Connections" or with `released`.
    for (RegionMenu &entry : regionMenus)
        release(entry);
    regionMenus.clear();
    // The QPointer is null if the menu is already gone; a parented menu is left to its parent.
    if (connectionsMenu && !connectionsMenu->parent())
        delete connectionsMenu;
}

bool MTrayIcon::isConnected()
{
    Connection *connection = demands->sysIconDemands_connection();
    return connection && connection->connectState() == Constants::ConnectState_Connected;
}

void MTrayIcon::buildLocationsMenu()
{
    if (!connectionsMenu)
        return;
    RegionModel *regionModel = demands->sysIconDemands_regions();
    QList<Region::Ptr> regions;
    if (regionModel) {
        // A null region model leaves the list empty, so every old submenu is released and the menu
        // is cleared.
        for (int row = 0; row < regionModel->rowCount(); ++row)
            regions << regionModel->itemAt(row);
    }
    // Group `row` holds the locations of region `row`.
    const QVector<QList<Location::Ptr>> grouped
        = demands->sysIconDemands_locationsOfRegions(regions);
    // A refresh mostly brings the same locations in the same regions: the menu that lists
    // exactly these is brought back to the state of a new one instead of being made anew.
    if (resetLocationsMenuIfSame(regions, grouped))
        return;
    for (RegionMenu &entry : regionMenus)
        release(entry);
    regionMenus.clear();
    // Only the region entries go here: their submenus were taken above.
    connectionsMenu->clear();
    regionMenus.reserve(regions.size());
    for (int row = 0; row < regions.size(); ++row) {
        RegionMenu entry;
        // This title is what resetLocationsMenuIfSame compares on the next build.
        entry.submenu
            = connectionsMenu->addMenu(QStringLiteral("region: ") + regions.at(row)->caption());
        // value() gives an empty list if the owner returned fewer groups than regions.
        entry.locations = grouped.value(row);
        const QPointer<QMenu> submenu = entry.submenu;
        // The submenu is found again by pointer, not by index, so the lookup holds after
        // regionMenus changes.
        connect(submenu, &QMenu::aboutToShow, this, [this, submenu] { fillRegionMenu(submenu); });
        regionMenus << entry;
    }
}

void MTrayIcon::fillRegionMenu(const QMenu *submenu)
{
    // A linear search; a submenu that is no longer listed does nothing.
    for (RegionMenu &entry : regionMenus) {
        if (entry.submenu == submenu) {
            fillRegionMenu(entry);
            return;
        }
    }
}

void MTrayIcon::fillRegionMenu(RegionMenu &entry)
{
    // `filled` makes this run once per entry; an entry whose submenu is gone is skipped.
    if (entry.filled || !entry.submenu)
        return;
    entry.filled = true;
    entry.actions.reserve(entry.locations.size());
    for (const Location::Ptr &location : qAsConst(entry.locations)) {
        // No parent: the shared pointer in `entry.actions` keeps the action alive, and the submenu
        // only refers to it.
        QSharedPointer<QAction> action(new QAction(location->icon1(), location->caption()));
        // The location in the data is read back by onLocationSelected and checked by
        // resetLocationsMenuIfSame.
        action->setData(QVariant::fromValue(location));
        connect(action.data(), &QAction::triggered, this, &MTrayIcon::onLocationSelected);
        entry.submenu->addAction(action.data());
        entry.actions << action;
    }
}

bool MTrayIcon::resetLocationsMenuIfSame(
    const QList<Region::Ptr> &regions, const QVector<QList<Location::Ptr>> &grouped)
{
    // Any difference in region count, title or location list means a full rebuild.
    if (regionMenus.size() != regions.size())
        return false;
    for (int row = 0; row < regions.size(); ++row) {
        const RegionMenu &entry = regionMenus.at(row);
        if (!entry.submenu
            || entry.submenu->title() != QStringLiteral("region: ") + regions.at(row)->caption()
            || entry.locations != grouped.at(row))
            return false;
    }
    // As made anew: the location's caption, icon and data, no default action, no bold region.
    connectionsMenu->setDefaultAction(nullptr);
    // Undoes the bold font and default actions set by findDefaultAction.
    for (RegionMenu &entry : regionMenus) {
        entry.submenu->menuAction()->setFont(QFont());
        entry.submenu->setDefaultAction(nullptr);
        // Only filled entries have actions; action `i` was made from location `i`, so the indices
        // match.
        for (int i = 0; i < entry.actions.size(); ++i) {
            QAction *action = entry.actions.at(i).data();
            const Location::Ptr &location = entry.locations.at(i);
            if (action->text() != location->caption())
                action->setText(location->caption());
            const QIcon icon = location->icon1();
            // Comparing cache keys avoids replacing an icon that is already the same.
            if (action->icon().cacheKey() != icon.cacheKey())
                action->setIcon(icon);
            if (action->data().value<Location::Ptr>() != location)
                action->setData(QVariant::fromValue(location));
        }
    }
    return true;
}

void MTrayIcon::release(RegionMenu &entry)
{
    if (entry.submenu) {
        // Hidden first, so an open submenu does not stay on screen while it waits to be deleted.
        entry.submenu->hide();
        // Deleted through the guard: "&Connections" deletes its submenus when it goes first.
        const QPointer<QMenu> guard = entry.submenu;
        // If "&Connections" has already deleted its child submenu, the guard is null and deleting
        // it does nothing.
        released.add(QList<QSharedPointer<QMenu>> { QSharedPointer<QMenu>(
            entry.submenu.data(), [guard](QMenu *) { delete guard.data(); }) });
    }
    // Queued after the submenu, so the submenu is deleted before its actions.
    released.add(entry.actions);
    entry.actions.clear();
    entry.submenu = nullptr;
}

void MTrayIcon::onConnected()
{
    reloadIconImage();
    updateEntries();
    findDefaultAction();
}

void MTrayIcon::onDisconnected()
{
    // Still shown between the two tunnels of a location switch, which it stops.
    updateEntries();
    reloadIconImage();
    // Overrides any tooltip set while connected.
    setToolTip(demands->sysIconDemands_applicationTitle() + QStringLiteral(" - Disconnected"));
    findDefaultAction();
}

void MTrayIcon::onLocationSelected()
{
    qDebug() << Q_FUNC_INFO << sender();
    const auto *action = qobject_cast<QAction *>(sender());
    // The location is copied out now, so the queued call never touches the action; a sender that
    // is not an action gives a null location.
    const Location::Ptr location = action ? action->data().value<Location::Ptr>() : Location::Ptr();
    // A switch waits with events flowing, and the menu may be rebuilt meanwhile (a catalogue
    // arrives, the icon is clicked): the action that asked would be gone under its own signal.
    later([this, location] { demands->sysIconDemands_onLocationSelected(location); });
}

void MTrayIcon::onRegionSelected()
{
    // Only logs; no owner call is made.
    qDebug() << Q_FUNC_INFO << sender();
}

void MTrayIcon::onOpen()
{
    // Passed to the owner at once, without `later`.
    demands->sysIconDemands_onOpen();
}

void MTrayIcon::onClose()
{
    qDebug() << "[close] menu item clicked";
    later([this] { demands->sysIconDemands_onClose(); });
}

void MTrayIcon::onResume()
{
    qDebug() << Q_FUNC_INFO;
    demands->sysIconDemands_onResume();
}

void MTrayIcon::onDisconnect()
{
    later([this] { demands->sysIconDemands_onDisconnect(); });
}

void MTrayIcon::onRestoreGw()
{
    later([this] { demands->sysIconDemands_onRestoreGw(); });
}

void MTrayIcon::onKillSwitchMenu()
{
    later([this] { demands->sysIconDemands_onKillSwitchMenu(); });
}

void MTrayIcon::later(std::function<void()> demand)
{
    // The functor is queued with the tray as its context, so it runs after the current signal has
    // returned.
    QMetaObject::invokeMethod(this, std::move(demand), Qt::QueuedConnection);
}

void MTrayIcon::reloadIconImage()
{
    const bool colour = demands->sysIconDemands_useColorIcons();
    // Connected shows the app or black image; anything else shows red or grey, with colour chosen
    // by the owner.
    if (isConnected())
        setIcon(QIcon(colour ? trayIconApp : trayIconBlack));
    else
        setIcon(QIcon(colour ? trayIconRed : trayIconGrey));
}

void MTrayIcon::clicked(QSystemTrayIcon::ActivationReason reason)
{
    // Every activation rebuilds or resets the locations menu and marks the default entry before
    // the menu can show.
    buildLocationsMenu();
    findDefaultAction();

    // With the kill switch routes in place the entry always offers "Disable"; otherwise "Enable"
    // is shown only while connected.
    const bool removed = SystemHelper::instance()->isDefaultRouteRemoved(true);
    if (removed) {
        killswitchAction->setVisible(true);
        killswitchAction->setText(tr("Disable killswitch"));
    } else {
        killswitchAction->setVisible(isConnected());
        killswitchAction->setText(tr("Enable killswitch"));
    }
    updateEntries();

    // A double click also opens the main window.
    if (reason == QSystemTrayIcon::DoubleClick)
        demands->sysIconDemands_onOpen();
}

void MTrayIcon::updateEntries()
{
    // The owner decides from the route state whether "&Disable killswitch" has anything to give
    // back.
    const bool removed = SystemHelper::instance()->isDefaultRouteRemoved(true);
    // As the connect page offers them: a stop wherever its button stops something, the
    // release of the kill switch only where its routes hold the traffic back with nothing up.
    disconnectAction->setVisible(demands->sysIconDemands_disconnectOffered());
    disableKillswitchAction->setEnabled(demands->sysIconDemands_restoreGwOffered(removed));
}

void MTrayIcon::manualShowContextMenu()
{
    // Started before exec() because exec() blocks until the menu closes, and tryHide runs from
    // that event loop.
    hideTimer.start();
    contextMenu.exec(geometry().topLeft());
}

void MTrayIcon::tryHide()
{
    const QRect menuRect = contextMenu.geometry();
    // The rectangle is in the menu's own coordinates with a 50 px margin on the left and top only;
    // for a 200x300 menu it spans x -50..199, y -50..299.
    const QRect nearMenu(-50, -50, menuRect.width() + 50, menuRect.height() + 50);
    if (nearMenu.contains(contextMenu.mapFromGlobal(QCursor::pos()))) {
        hideCount = 0;
        return;
    }
    if (connectionsMenu && connectionsMenu->isVisible()) {
        const QRect subRect = connectionsMenu->geometry();
        const QRect nearSubmenu(-50, -50, subRect.width() + 50, subRect.height() + 50);
        if (nearSubmenu.contains(connectionsMenu->mapFromGlobal(QCursor::pos()))) {
            hideCount = 0;
            return;
        }
    }
    // Ticks away from the menu count up from 0; on the sixth in a row (count 5, 5+1 > 5), about
    // 1.2 s, the menu hides. Any tick near it resets the count.
    if (hideCount + 1 > 5) {
        hideCount = 0;
        hideTimer.stop();
        contextMenu.hide();
        return;
    }
    ++hideCount;
}

void MTrayIcon::setCursorToMenu()
{
    const QRect menuRect = contextMenu.geometry();
    // A cursor outside the menu is moved 10 px inside its top-left corner.
    if (!menuRect.contains(QCursor::pos()))
        QCursor::setPos(menuRect.topLeft() + QPoint(10, 10));
}

void MTrayIcon::findDefaultAction()
{
    if (!connectionsMenu)
        return;
    // While not connected no region is marked; a connection without a location leaves the marks as
    // they are.
    if (!isConnected()) {
        connectionsMenu->setDefaultAction(nullptr);
        return;
    }
    const Location::Ptr location = demands->sysIconDemands_connection()->location();
    if (!location)
        return;
    // Of the regions whose actions are not made yet, the one that would list the location
    // first gets them now.
    for (RegionMenu &entry : regionMenus) {
        // Matching is by caption. The first filled region listing the location ends the search;
        // otherwise the first unfilled region listing it is filled, so the action exists for the
        // pass below.
        if (entry.filled) {
            const bool listed = std::any_of(entry.actions.cbegin(), entry.actions.cend(),
                [&location](const QSharedPointer<QAction> &action) {
                    return action->text() == location->caption();
                });
            if (listed)
                break;
            continue;
        }
        const bool listed = std::any_of(entry.locations.cbegin(), entry.locations.cend(),
            [&location](const Location::Ptr &listedLocation) {
                return listedLocation->caption() == location->caption();
            });
        if (listed) {
            fillRegionMenu(entry);
            break;
        }
    }
    const QList<QAction *> regionActions = connectionsMenu->actions();
    for (QAction *regionAction : regionActions) {
        QMenu *submenu = regionAction->menu();
        if (!submenu)
            continue;
        const QList<QAction *> actions = submenu->actions();
        for (QAction *action : actions) {
            if (action->text() != location->caption())
                continue;
            // The first action with the caption becomes its submenu's default, and its region
            // becomes the bold default of "&Connections".
            submenu->setDefaultAction(action);
            connectionsMenu->setDefaultAction(regionAction);
            QFont font = regionAction->font();
            font.setWeight(QFont::Bold);
            regionAction->setFont(font);
            return;
        }
    }
}

void MTrayIcon::markActionByName(QMenu *menu, QString connectionName)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (action->menu()) {
            // Recursing fills every region submenu it meets, so every location action is made.
            fillRegionMenu(action->menu());
            markActionByName(action->menu(), connectionName);
        } else if (isConnected() && action->text() == connectionName) {
            action->setIcon(QIcon(checkedIcon));
        } else {
            // Any other entry gets its location's own icon back; an action without a location
            // keeps its icon.
            const Location::Ptr location = action->data().value<Location::Ptr>();
            if (location)
                action->setIcon(location->icon1());
        }
    }
}
