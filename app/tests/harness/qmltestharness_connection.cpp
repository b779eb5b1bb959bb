// The harness's connection-control side: what the tray, the system's power events and the
// program's close path do to the view model, and what a tunnel leaves behind (OpenVPN starts,
// processes, the remote-access stand-in).
#include "qmltestharness.h"

#include "app/model.h"
#include "domain/location.h"
#include "platform/ras/rasstandin.h"
#include "platform/win/winsimmessages.h"
#include "platform/win/winuser.h"
#include "system/systemhelper.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QSemaphore>
#include <QSystemTrayIcon>

#include <csignal>
#include <unistd.h>

namespace {

// The tray's menu, opened as a right click opens it (shown, and the icon told); null without a
// tray or a menu.
QMenu *openTrayMenu(QObject *model)
{
    auto *tray = model->findChild<QSystemTrayIcon *>();
    QMenu *menu = tray ? tray->contextMenu() : nullptr;
    if (!menu)
        return nullptr;
    menu->popup(QPoint(0, 0));
    emit tray->activated(QSystemTrayIcon::Context);
    return menu;
}

// The text of a symbolic link as the kernel gives it ("net:[4026531840]" for a namespace).
QByteArray linkTarget(const QString &path)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

QList<pid_t> programProcesses(const QString &programDir, const QString &suffix)
{
    // Other tests run their tunnels in network namespaces of their own.
    const QByteArray ownNamespace = linkTarget(QStringLiteral("/proc/self/ns/net"));
    QList<pid_t> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        const QString dir = QStringLiteral("/proc/") + entry;
        // The client starts OpenVPN and V2Ray in the program folder; the local service's own
        // programs run elsewhere.
        if (linkTarget(dir + QStringLiteral("/ns/net")) != ownNamespace
            || linkTarget(dir + QStringLiteral("/cwd")) != QFile::encodeName(programDir))
            continue;
        // An exited child that is not reaped yet is no longer running.
        QFile stat(dir + QStringLiteral("/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const int close = text.lastIndexOf(')');
            if (close > 0 && text.mid(close + 2, 1) == "Z")
                continue;
        }
        if (QFile::decodeName(linkTarget(dir + QStringLiteral("/exe"))).endsWith(suffix))
            found << pid_t(entry.toLongLong());
    }
    return found;
}

} // namespace

QStringList QmlTestHarness::openVpnStarts() const
{
    QStringList starts;
    const QStringList lines = readFile(QStringLiteral("openvpn-starts.log"))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String("\t--version"))
            && !line.contains(QLatin1String("\t--show-adapters")))
            starts << line;
    }
    return starts;
}

struct QmlTestHarness::WorkerHold
{
    QSemaphore entered;
    QSemaphore release;
};

int QmlTestHarness::processCount(const QString &suffix) const
{
    return programProcesses(m_programDir, suffix).size();
}

int QmlTestHarness::killProcesses(const QString &suffix) const
{
    const QList<pid_t> pids = programProcesses(m_programDir, suffix);
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
    return pids.size();
}

bool QmlTestHarness::holdWorker()
{
    Connection *connection = m_model ? m_model->connection() : nullptr;
    if (!connection || m_workerHold)
        return false;
    const auto hold = std::make_shared<WorkerHold>();
    m_workerHold = hold;
    // The connection lives in the worker, which runs what is posted to it between its passes.
    QMetaObject::invokeMethod(
        connection,
        [hold] {
            hold->entered.release();
            hold->release.acquire();
        },
        Qt::QueuedConnection);
    return hold->entered.tryAcquire(1, 5000);
}

void QmlTestHarness::holdWorkerAt(int state)
{
    Connection *connection = m_model ? m_model->connection() : nullptr;
    if (!connection || m_workerHold)
        return;
    const auto hold = std::make_shared<WorkerHold>();
    m_workerHold = hold;
    // Direct: called in the worker as the state changes, after the worker's own handler
    // (connected first, at the worker's start; for Connecting it only shows the state) and
    // before the report to the view model. A hold released before it was reached (the state
    // never came) lets the worker pass at once.
    auto armed = std::make_shared<QMetaObject::Connection>();
    *armed = QObject::connect(
        connection, &ConnectStateObject::stateChanged, connection,
        [hold, armed, state](Constants::ConnectState, Constants::ConnectState newState) {
            if (int(newState) != state)
                return;
            QObject::disconnect(*armed);
            hold->entered.release();
            hold->release.acquire();
        },
        Qt::DirectConnection);
}

bool QmlTestHarness::workerHeld() const
{
    return m_workerHold && m_workerHold->entered.available() > 0;
}

void QmlTestHarness::releaseWorker()
{
    if (!m_workerHold)
        return;
    m_workerHold->release.release();
    m_workerHold.reset();
}

QStringList QmlTestHarness::rasJournal() const
{
    return RasStandIn::journal();
}

QVariantMap QmlTestHarness::rasEntry() const
{
    const auto entry = RasStandIn::entry(QStringLiteral("Zavix"));
    if (!entry)
        return {};
    return { { QStringLiteral("phoneNumber"), entry->phoneNumber },
        { QStringLiteral("userName"), entry->userName },
        { QStringLiteral("vpnStrategy"), int(entry->vpnStrategy) } };
}

void QmlTestHarness::setRasScript(const QVariantMap &script)
{
    RasStandIn::reset();
    RasStandIn::DialScript dial;
    dial.stepDelayMs = script.value(QStringLiteral("stepDelayMs"), dial.stepDelayMs).toInt();
    dial.failAtState = script.value(QStringLiteral("failAtState"), dial.failAtState).toInt();
    dial.failCode = script.value(QStringLiteral("failCode"), uint(dial.failCode)).toUInt();
    dial.dropAfterMs = script.value(QStringLiteral("dropAfterMs"), dial.dropAfterMs).toInt();
    dial.hangUpDelayMs = script.value(QStringLiteral("hangUpDelayMs"), dial.hangUpDelayMs).toInt();
    RasStandIn::setDialScript(dial);
}

void QmlTestHarness::dropRasLinks()
{
    RasStandIn::dropLinks();
}

void QmlTestHarness::raiseResume()
{
    emit SystemHelper::instance()->receiveWake();
}

bool QmlTestHarness::sendPowerMessage(int event)
{
    m_model->installEventsFilters();
    const WinSim::MessageResult result
        = WinSim::injectMessage(nullptr, WM_POWERBROADCAST, WPARAM(event), 0);
    m_model->removeEventsFilters();
    return result.handled;
}

int QmlTestHarness::sendSessionEndQuery()
{
    m_model->installEventsFilters();
    const WinSim::MessageResult result
        = WinSim::injectMessage(nullptr, WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF));
    m_model->removeEventsFilters();
    return result.handled ? int(result.result) : -1;
}

bool QmlTestHarness::beforClosing()
{
    const bool closes = m_model->beforClosing();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return closes;
}

void QmlTestHarness::trayPickLocation(const QString &id)
{
    m_model->sysIconDemands_onLocationSelected(m_model->locations()->findById(id));
}

QVariantList QmlTestHarness::trayLocationsMenu() const
{
    QVariantList regions;
    const auto *tray = m_model->findChild<QSystemTrayIcon *>();
    if (!tray || !tray->contextMenu() || tray->contextMenu()->actions().isEmpty())
        return regions;
    const QMenu *connections = tray->contextMenu()->actions().first()->menu();
    if (!connections)
        return regions;
    for (QAction *regionAction : connections->actions()) {
        QMenu *submenu = regionAction->menu();
        if (!submenu)
            continue;
        submenu->popup(QPoint(0, 0));
        QStringList codes;
        for (QAction *action : submenu->actions()) {
            const Location::Ptr location = action->data().value<Location::Ptr>();
            codes << (location ? location->code() : QString());
        }
        submenu->hide();
        regions << QVariantMap { { QStringLiteral("title"), regionAction->text() },
            { QStringLiteral("codes"), codes } };
    }
    return regions;
}

void QmlTestHarness::trayRightClick()
{
    if (auto *tray = m_model->findChild<QSystemTrayIcon *>())
        emit tray->activated(QSystemTrayIcon::Context);
}

QVariantList QmlTestHarness::trayMenu()
{
    QVariantList entries;
    QMenu *menu = openTrayMenu(m_model);
    if (!menu)
        return entries;
    for (QAction *action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator())
            entries << QVariantMap { { QStringLiteral("text"), action->text() },
                { QStringLiteral("enabled"), action->isEnabled() } };
    }
    menu->hide();
    return entries;
}

bool QmlTestHarness::trayChoose(const QString &text)
{
    QMenu *menu = openTrayMenu(m_model);
    if (!menu)
        return false;
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == text && action->isVisible() && action->isEnabled())
            chosen = action;
    }
    // A click on an entry closes the menu and triggers the entry, as QMenu does.
    menu->hide();
    if (chosen)
        chosen->trigger();
    return chosen != nullptr;
}

void QmlTestHarness::trayKillSwitchAction()
{
    auto *tray = m_model->findChild<QSystemTrayIcon *>();
    if (!tray)
        return;
    for (QAction *action : tray->findChildren<QAction *>()) {
        if (action->text() == QLatin1String("&Killswitch on/off")
            || action->text().endsWith(QLatin1String("able killswitch"))) {
            if (!tray->contextMenu() || !tray->contextMenu()->actions().contains(action)) {
                action->trigger();
                return;
            }
        }
    }
}

int QmlTestHarness::doDisconnect(bool processEvents)
{
    QElapsedTimer timer;
    timer.start();
    m_model->doDisconnect(processEvents);
    return int(timer.elapsed());
}

void QmlTestHarness::aboutToQuit()
{
    m_model->aboutToQuit();
}

int QmlTestHarness::shutdownModel()
{
    QElapsedTimer timer;
    timer.start();
    m_model->shutdown();
    return int(timer.elapsed());
}

QString QmlTestHarness::environment(const QString &name) const
{
    return qEnvironmentVariable(name.toLocal8Bit().constData());
}

QString QmlTestHarness::readAbsoluteFile(const QString &path) const
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
