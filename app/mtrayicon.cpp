#include "app/mtrayicon.h"

#include "connection/connection.h"
#include "core/constants.h"
#include "domain/regionmodel.h"
#include "system/systemhelper.h"

#include <QCursor>
#include <QDebug>
#include <QFont>
#include <QIcon>

namespace {

const QString checkedIcon = QStringLiteral(":/MainWindow/Images/checked.png");

} // namespace

// The tray lives in a static library: its images must be registered before first use
// (outside any namespace, where the resource's initialiser is declared).
static void initImages()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(tray);
        return true;
    }();
    Q_UNUSED(done)
}

MTrayIcon::MTrayIcon(QObject *parent, Demands *demands, const QString &iconPath, bool manualMenu)
    : QSystemTrayIcon(parent)
    , demands(demands)
    , manualMenu(manualMenu)
{
    initImages();
    setIcon(QIcon(iconPath));

    connect(this, &QSystemTrayIcon::activated, this, &MTrayIcon::clicked);
    hideTimer.stop();
    hideTimer.setInterval(200);
    connect(&hideTimer, &QTimer::timeout, this, &MTrayIcon::tryHide);

    if (!manualMenu)
        setContextMenu(&contextMenu);
    // Shown once it has an icon (an icon-less tray entry is refused), at the end.
    if (!icon().isNull())
        setVisible(true);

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

    connectionsMenu = new QMenu(tr("&Connections"), demands->sysIconDemands_mainWidget());

    contextMenu.addMenu(connectionsMenu);
    contextMenu.addSeparator();
    contextMenu.addAction(openAction);
    contextMenu.addAction(disconnectAction);
    contextMenu.addSeparator();
    contextMenu.addAction(disableKillswitchAction);
    contextMenu.addSeparator();
    contextMenu.addAction(exitAction);

    onDisconnected();
    setVisible(true);
}

MTrayIcon::~MTrayIcon()
{
    qDebug() << Q_FUNC_INFO;
    locationActions.clear();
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
    // A refresh mostly brings the same locations in the same regions. Qt keeps a menu's
    // actions in a list it scans for every action added or removed, so making a region of
    // thousands of locations anew costs the square of its size: the menu that already lists
    // exactly these locations is brought back to the state of a new one instead.
    if (RegionModel *regions = demands->sysIconDemands_regions()) {
        QVector<QList<Location::Ptr>> wanted;
        wanted.reserve(regions->rowCount());
        for (int row = 0; row < regions->rowCount(); ++row)
            wanted << demands->sysIconDemands_locationsOfRegion(regions->itemAt(row));
        if (resetLocationsMenuIfSame(*regions, wanted))
            return;
    }
    // The region submenus are children of "&Connections", which clear() does not delete.
    QList<QMenu *> oldSubmenus;
    const QList<QAction *> oldActions = connectionsMenu->actions();
    for (QAction *action : oldActions) {
        if (action->menu())
            oldSubmenus << action->menu();
    }
    connectionsMenu->clear();
    for (QMenu *submenu : oldSubmenus)
        submenu->deleteLater();
    locationActions.clear();

    RegionModel *regions = demands->sysIconDemands_regions();
    if (!regions)
        return;
    for (int row = 0; row < regions->rowCount(); ++row) {
        const Region::Ptr region = regions->itemAt(row);
        QMenu *submenu = connectionsMenu->addMenu(QStringLiteral("region: ") + region->caption());
        const QList<Location::Ptr> locations = demands->sysIconDemands_locationsOfRegion(region);
        for (const Location::Ptr &location : locations) {
            QSharedPointer<QAction> action(new QAction(location->icon1(), location->caption()));
            action->setData(QVariant::fromValue(location));
            connect(action.data(), &QAction::triggered, this, &MTrayIcon::onLocationSelected);
            submenu->addAction(action.data());
            locationActions << action;
        }
    }
}

bool MTrayIcon::resetLocationsMenuIfSame(
    const RegionModel &regions, const QVector<QList<Location::Ptr>> &wanted)
{
    const QList<QAction *> regionActions = connectionsMenu->actions();
    if (regionActions.size() != regions.rowCount())
        return false;
    for (int row = 0; row < regionActions.size(); ++row) {
        const QMenu *submenu = regionActions.at(row)->menu();
        if (!submenu
            || submenu->title() != QStringLiteral("region: ") + regions.itemAt(row)->caption())
            return false;
        const QList<QAction *> actions = submenu->actions();
        const QList<Location::Ptr> &locations = wanted.at(row);
        if (actions.size() != locations.size())
            return false;
        for (int i = 0; i < actions.size(); ++i) {
            if (actions.at(i)->data().value<Location::Ptr>() != locations.at(i))
                return false;
        }
    }
    // As made anew: the location's caption and icon, no default action, no bold region.
    connectionsMenu->setDefaultAction(nullptr);
    for (int row = 0; row < regionActions.size(); ++row) {
        QAction *regionAction = regionActions.at(row);
        regionAction->setFont(QFont());
        QMenu *submenu = regionAction->menu();
        submenu->setDefaultAction(nullptr);
        const QList<QAction *> actions = submenu->actions();
        const QList<Location::Ptr> &locations = wanted.at(row);
        for (int i = 0; i < actions.size(); ++i) {
            QAction *action = actions.at(i);
            const Location::Ptr &location = locations.at(i);
            if (action->text() != location->caption())
                action->setText(location->caption());
            const QIcon icon = location->icon1();
            if (action->icon().cacheKey() != icon.cacheKey())
                action->setIcon(icon);
        }
    }
    return true;
}

void MTrayIcon::onConnected()
{
    reloadIconImage();
    disconnectAction->setVisible(true);
    findDefaultAction();
}

void MTrayIcon::onDisconnected()
{
    disconnectAction->setVisible(false);
    reloadIconImage();
    setToolTip(demands->sysIconDemands_applicationTitle() + QStringLiteral(" - Disconnected"));
    findDefaultAction();
}

void MTrayIcon::onLocationSelected()
{
    qDebug() << Q_FUNC_INFO << sender();
    const auto *action = qobject_cast<QAction *>(sender());
    const Location::Ptr location = action ? action->data().value<Location::Ptr>() : Location::Ptr();
    // A switch waits with events flowing, and the menu may be rebuilt meanwhile (a catalogue
    // arrives, the icon is clicked): the action that asked would be gone under its own signal.
    later([this, location] { demands->sysIconDemands_onLocationSelected(location); });
}

void MTrayIcon::onRegionSelected()
{
    qDebug() << Q_FUNC_INFO << sender();
}

void MTrayIcon::onOpen()
{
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
    QMetaObject::invokeMethod(this, std::move(demand), Qt::QueuedConnection);
}

void MTrayIcon::reloadIconImage()
{
    const bool colour = demands->sysIconDemands_useColorIcons();
    if (isConnected())
        setIcon(QIcon(colour ? trayIconApp : trayIconBlack));
    else
        setIcon(QIcon(colour ? trayIconRed : trayIconGrey));
}

void MTrayIcon::clicked(QSystemTrayIcon::ActivationReason reason)
{
    buildLocationsMenu();
    findDefaultAction();

    const bool removed = SystemHelper::instance()->isDefaultRouteRemoved(true);
    if (removed) {
        killswitchAction->setVisible(true);
        killswitchAction->setText(tr("Disable killswitch"));
    } else {
        killswitchAction->setVisible(isConnected());
        killswitchAction->setText(tr("Enable killswitch"));
    }
    disableKillswitchAction->setEnabled(removed);

    if (reason == QSystemTrayIcon::DoubleClick)
        demands->sysIconDemands_onOpen();
}

void MTrayIcon::manualShowContextMenu()
{
    hideTimer.start();
    contextMenu.exec(geometry().topLeft());
}

void MTrayIcon::tryHide()
{
    const QRect menuRect = contextMenu.geometry();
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
    if (!menuRect.contains(QCursor::pos()))
        QCursor::setPos(menuRect.topLeft() + QPoint(10, 10));
}

void MTrayIcon::findDefaultAction()
{
    if (!connectionsMenu)
        return;
    if (!isConnected()) {
        connectionsMenu->setDefaultAction(nullptr);
        return;
    }
    const Location::Ptr location = demands->sysIconDemands_connection()->location();
    if (!location)
        return;
    const QList<QAction *> regionActions = connectionsMenu->actions();
    for (QAction *regionAction : regionActions) {
        QMenu *submenu = regionAction->menu();
        if (!submenu)
            continue;
        const QList<QAction *> actions = submenu->actions();
        for (QAction *action : actions) {
            if (action->text() != location->caption())
                continue;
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
            markActionByName(action->menu(), connectionName);
        } else if (isConnected() && action->text() == connectionName) {
            action->setIcon(QIcon(checkedIcon));
        } else {
            const Location::Ptr location = action->data().value<Location::Ptr>();
            if (location)
                action->setIcon(location->icon1());
        }
    }
}
