#include "connection/connectionthread.h"

#include "connection/connection.h"
#include "core/catchall.h"
#include "core/scopetimer.h"
#include "core/settings.h"
#include "domain/dnsfiltering.h"
#include "domain/protocol.h"
#include "domain/proxylocation.h"
#include "system/systemhelper.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <chrono>

namespace {

const char *actionName(int action)
{
    switch (action) {
    case Constants::RequestedAction_Connect:
        return "Connect";
    case Constants::RequestedAction_Disconnect:
        return "Disconnect";
    case Constants::RequestedAction_Attach:
        return "Attach";
    default:
        return "None";
    }
}

// The proxy location is a V2Ray server: set, and neither "no proxy" nor the user's own
// local SOCKS5 proxy.
bool isV2RayProxy(const ProxyLocation::Ptr &proxy)
{
    return proxy && proxy->id() != noProxyLocationId && proxy->id() != localSocksProxyLocationId;
}

} // namespace

const QString ConnectionThread::killSwitchFailedText = QStringLiteral(
    "Kill switch could not be turned on: traffic is not blocked if the VPN connection drops.");

ConnectionThread::ConnectionThread(ViewModel *model, QObject *parent)
    : QThread(parent)
    , model(model)
{
    // Emitted in the worker as its run ends, whatever run it was (isFinished is true by then).
    connect(
        this, &QThread::finished, this, [this] { announceStart(); }, Qt::DirectConnection);
}

ConnectionThread::~ConnectionThread()
{
    // The worker must be gone before its QThread object is: finalize makes every wait of
    // the worker give up, so this wait is short. It is waited for whatever isRunning says:
    // while finished() is being sent (a run that ended by itself) isRunning is already false,
    // and the handler of finished() still uses this object's lock and condition. A thread
    // that has ended, or never started, returns from the wait at once.
    finalize();
    wait();
    delete connectionField.exchange(nullptr);
}

bool ConnectionThread::waitForConnection(int timeoutMs)
{
    std::unique_lock<std::mutex> locker(startLock);
    return started.wait_for(locker, std::chrono::milliseconds(timeoutMs), [this] {
        return connectionField.load() || isFinished();
    }) && connectionField.load();
}

void ConnectionThread::announceStart()
{
    // Under the lock: a waiter between its test and its sleep would miss a bare notify.
    std::lock_guard<std::mutex> locker(startLock);
    started.notify_all();
}

bool ConnectionThread::askState(Constants::RequestedAction action)
{
    qDebug() << Q_FUNC_INFO << requestedAction.load() << action;
    if (action == Constants::RequestedAction_Disconnect) {
        std::lock_guard<std::mutex> locker(connectionLock);
        Connection *c = connectionField.load();
        if (c && c->connectState() == Constants::ConnectState_Connecting)
            c->resetCurrentConnecting();
    }
    int pending = requestedAction.load();
    bool followsConnect = false;
    for (;;) {
        // A Disconnect is never dropped: asked while a connect or a take-over is served (or
        // about to be), it takes that request's place and is served once it is done. Left
        // out, the tunnel that request brings up would stay up after the user, or the
        // program's end, asked for it to go.
        followsConnect = action == Constants::RequestedAction_Disconnect
            && (pending == Constants::RequestedAction_Connect
                || pending == Constants::RequestedAction_Attach);
        if (pending != Constants::RequestedAction_None && !followsConnect) {
            qWarning() << "askedState" << pending << "needState" << action;
            return false;
        }
        // Fails when the worker has just finished the pending request: then looked at again.
        if (requestedAction.compare_exchange_strong(pending, action))
            break;
    }
    if (followsConnect) {
        qDebug() << "Disconnect follows the request being served:" << actionName(pending);
        // Cut short whatever the state: the connect may not have reached Connecting yet.
        std::lock_guard<std::mutex> locker(connectionLock);
        if (Connection *c = connectionField.load())
            c->resetCurrentConnecting();
    }
    wakeWorker();
    return true;
}

Constants::RequestedAction ConnectionThread::pendingRequest() const
{
    return Constants::RequestedAction(requestedAction.load());
}

bool ConnectionThread::isWorkCompleted() const
{
    return requestedAction.load() == Constants::RequestedAction_None
        && connectionState.load() == lastHandledState.load();
}

Constants::ConnectState ConnectionThread::currentConnectionState() const
{
    std::lock_guard<std::mutex> locker(connectionLock);
    const Connection *c = connectionField.load();
    return c ? c->connectState() : Constants::ConnectState_Disconnected;
}

bool ConnectionThread::waitInitializeCompleted(int seconds)
{
    if (initialized)
        return true;
    const QDateTime start = QDateTime::currentDateTime();
    for (;;) {
        if (start.secsTo(QDateTime::currentDateTime()) >= seconds)
            return initialized;
        QCoreApplication::processEvents();
        QThread::msleep(10);
        qDebug() << "waitInitializeCompleted wait...";
        if (initialized)
            return true;
    }
}

bool ConnectionThread::waitWorkCompleted(int seconds)
{
    QElapsedTimer timer;
    timer.start();
    qint64 nextReport = 1000;
    for (;;) {
        const bool pending = requestedAction.load() != Constants::RequestedAction_None;
        const bool reacted = connectionState.load() == lastHandledState.load();
        if (!pending && reacted)
            return false;
        if (timer.elapsed() / 1000 >= seconds)
            return pending;
        QCoreApplication::processEvents();
        QThread::msleep(50);
        if (timer.elapsed() >= nextReport) {
            qInfo() << "waitWorkCompleted wait..." << timer.elapsed();
            nextReport += 1000;
        }
    }
}

bool ConnectionThread::finalizeAndDelete(ConnectionThread *thread)
{
    if (!thread)
        return true;
    if (!thread->finalize()) {
        qWarning() << "the connection worker does not end; its thread is left running";
        return false;
    }
    delete thread;
    return true;
}

bool ConnectionThread::finalize()
{
    if (!isRunning())
        return true;
    stop = true;
    wakeWorker();
    // Waits inside the worker (a connect or attach in progress, the wait for a hang-up to
    // complete) watch these and give up, so that the loop can see the stop flag.
    requestInterruption();
    {
        std::lock_guard<std::mutex> locker(connectionLock);
        if (Connection *c = connectionField.load())
            c->resetCurrentConnecting();
    }
    QElapsedTimer timer;
    timer.start();
    qint64 mark = 5000;
    while (!wait(10)) {
        // Every wait of the worker gives up once interrupted, so this is not reached in
        // practice; should it be, the caller is not held longer.
        if (timer.elapsed() >= finalizeLimitMs) {
            qWarning() << "ERROR: ConnectThread - break finalization!";
            return false;
        }
        if (timer.elapsed() > mark) {
            qDebug() << "ConnectThread - long finalization...";
            mark += 5000;
        }
    }
    return true;
}

void ConnectionThread::setPendingCommand(const QString &command)
{
    {
        std::lock_guard<std::mutex> locker(pendingCommandLock);
        pendingCommand = command;
    }
    // Not under the command's lock: the worker takes the two the other way round.
    wakeWorker();
}

void ConnectionThread::matchKillSwitchToOption()
{
    killSwitchChanged = true;
    wakeWorker();
}

void ConnectionThread::wakeWorker()
{
    std::lock_guard<std::mutex> locker(wakeLock);
    wake.notify_all();
}

void ConnectionThread::run()
{
    try {
        Connection *c = new Connection(nullptr);
        connect(c, &Connection::stateChanged, this, &ConnectionThread::onConnectionStateChanged,
            Qt::DirectConnection);
        connectionField = c;
        announceStart();
        qDebug() << "ConnectThread::run";
        Constants::registerMetaTypes();

        SystemHelper *helper = SystemHelper::instance();
        aboveMajorVersion5 = helper->isUACSupported();
        if (!model->optionDoNotChangeDNS())
            helper->initDnsControl();

        qDebug() << "Z-1";
        openVpnInitialized = c->initializeOpenVpn();
        qDebug() << "Z-2";
        if (openVpnInitialized)
            adaptersPresent = c->showAdapters();
        qDebug() << "Z-3";
        initialized = true;
        qDebug() << "Z-4";
        qDebug() << "Z-5";

        // A DNS record exists only while servers the client changed are not back (a run
        // that crashed): the restore is offered whatever the options are now.
        model->setIsRestoreDNSAvailable(helper->isRestoreDNSAvailable());
        bool gatewayRestoreAvailable = false;
        helper->checkGatewayConfig(&gatewayRestoreAvailable);
        // Kill-switch halves that a run which crashed recorded are offered whatever the
        // option is now.
        model->setIsRestoreGwFormConfigAvailable(gatewayRestoreAvailable
            && (model->optionGatewayRemoval() || helper->isKillSwitchRecorded()));
        if (!aboveMajorVersion5)
            model->disableOptionBlockIPV6();
        // No tunnel of this run exists yet: IPv6 block rules now are left over from a run
        // that crashed, and would keep IPv6 off for good. A tunnel of that run that is still
        // up keeps them: its OpenVPN (the view model may take it over) or its RAS link (IKEv2,
        // L2TP, PPTP), which RAS keeps after the process that dialled it.
        if (aboveMajorVersion5 && helper->isIPv6Blocked()) {
            if (c->isOpenVpnProcessRunning()) {
                qDebug() << "IPv6 block rules kept: an OpenVPN of an earlier run is up";
                // They go with that tunnel, taken over or not, whatever the option is now.
                ipv6Blocked = true;
            } else if (c->isRasLinkUp()) {
                qDebug() << "IPv6 block rules kept: a RAS link of an earlier run is up";
            } else {
                qDebug() << "IPv6 block rules left over, removed";
                helper->unblockIPv6();
            }
        }

        qDebug() << "ConnectThread initialize comleted." << (openVpnInitialized ? "true" : "false")
                 << (adaptersPresent ? "true" : "false");

        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        while (!stop) {
            const int action = requestedAction.load();
            sendPendingCommand();
            if (action >= Constants::RequestedAction_Connect
                && action <= Constants::RequestedAction_Attach) {
                qDebug() << "virtual void ConnectionThread::run()";
                qDebug() << "needState:" << actionName(action);
                qDebug() << "currentState:" << Constants::connectStateToString(c->connectState());
                if (action != Constants::RequestedAction_Disconnect) {
                    // What cut an earlier request short no longer holds, but a Disconnect that
                    // has already taken this one's place does (its cut may have come before
                    // the line above): cut short again.
                    c->beginConnectRequest();
                    if (requestedAction.load() != action)
                        c->resetCurrentConnecting();
                }
                bool notTakenOver = false;
                bool cutShort = false;
                if (action == Constants::RequestedAction_Attach) {
                    // Only an OpenVPN is taken over.
                    rasTunnel = false;
                    notTakenOver
                        = !c->attachOpenVpn(model->username(), model->userpassword()) && !stop;
                    cutShort = c->isAttachCancelled();
                } else if (action == Constants::RequestedAction_Connect) {
                    const auto state = c->connectState();
                    if (state != Constants::ConnectState_Connected
                        && state != Constants::ConnectState_Connecting)
                        doConnect();
                } else {
                    doDisconnect();
                }
                // The earlier run's OpenVPN, for which its IPv6 rules were kept at start-up, is
                // gone: not taken over, or its take-over cut short by a Disconnect (which ended
                // it). The rules are left over now, unless a RAS link of that run is up. Part
                // of the request: whoever waits for it finds them removed.
                if (notTakenOver && aboveMajorVersion5
                    && c->connectState() == Constants::ConnectState_Disconnected
                    && !c->isRasLinkUp() && helper->isIPv6Blocked()) {
                    qDebug() << "IPv6 block rules of the OpenVPN not taken over removed";
                    helper->unblockIPv6();
                }
                // Unless a Disconnect has taken the served request's place meanwhile: that
                // one is served next.
                int served = action;
                requestedAction.compare_exchange_strong(served, Constants::RequestedAction_None);
                // Told once the request is cleared, so that a connect asked for in return is
                // taken; not when a Disconnect cut the take-over short (nobody wants a tunnel
                // then).
                if (notTakenOver && !cutShort)
                    model->takeOverFailed();
                continue;
            }
            if (killSwitchChanged.exchange(false))
                handleInTurn([this, c] { matchKillSwitch(c); });
            if (dispatcher)
                dispatcher->processEvents(QEventLoop::AllEvents);
            // Idle: a pass every 100 ms serves the connection's timers and sockets; a
            // request, a command, a change of the kill switch or the stop ends the pause at
            // once.
            std::unique_lock<std::mutex> locker(wakeLock);
            wake.wait_for(locker, std::chrono::milliseconds(100), [this] {
                std::lock_guard<std::mutex> commandLocker(pendingCommandLock);
                return stop || requestedAction.load() != Constants::RequestedAction_None
                    || !pendingCommand.isEmpty() || killSwitchChanged.load();
            });
        }

        // A Disconnect asked for while a connect was served, when the stop came before its
        // turn: served all the same, while the connection is there to restore what the
        // protection changed (nothing waits now that the thread is stopping).
        if (requestedAction.load() == Constants::RequestedAction_Disconnect) {
            if (c->connectState() != Constants::ConnectState_Disconnected)
                doDisconnect();
            requestedAction.exchange(Constants::RequestedAction_None);
        }
        qDebug() << "ConnectThread run function completed";
        {
            std::lock_guard<std::mutex> locker(connectionLock);
            connectionField = nullptr;
        }
        delete c;
        qDebug() << "connection deleted";
    }
    CATCHALL("ConnectionThread::run::finalization")
}

void ConnectionThread::doConnect()
{
    qDebug() << Q_FUNC_INFO;
    qDebug() << "connect...";
    Connection *c = connectionField.load();
    SystemHelper *helper = SystemHelper::instance();
    helper->saveDefaultRoute();
    helper->setSaveDefaultRouteOnChange(false);
    helper->notifyServerHost(c->connectionHost());

    OpenVpnConnectParams params;
    const Protocol::Ptr protocol = c->protocol();
    params.protocol = protocol ? protocol->id() : Constants::ProtocolType_UNKNOWN;
    params.serverIP = c->connectionHost();
    params.username = model->username();
    params.password = model->userpassword();
    params.bWithReconnect = true;
    params.lowerMTU = Settings::instance()->valueOrInit("lowerMTU", "false").toString() == "true";
    params.openVpnWintun = model->optionWintunInUse();
    params.configPath = helper->appDirPath();
    params.withV2RayProxy = isV2RayProxy(c->proxyLocation());
    params.ovpnFile = "config.ovpn";

    // The kill switch is OpenVPN's only, whoever turned the option on: a tunnel of another
    // kind never gets its routes.
    rasTunnel = !protocol || !protocol->isOpenVpn();
    if (c->optionGatewayRemoval() && rasTunnel) {
        qDebug() << "no kill switch for a tunnel that is not OpenVPN";
        c->setOptionGatewayRemoval(false);
    }
    if (c->optionGatewayRemoval())
        helper->staticRouteAdd(c->connectionHost());
    // A Disconnect asked for since this request was taken: nothing is started (the host route
    // goes again), rather than a tunnel brought up only to be taken down.
    if (requestedAction.load() != Constants::RequestedAction_Connect) {
        qDebug() << "connect given up: a Disconnect was asked for";
        if (c->optionGatewayRemoval())
            helper->staticRouteDelete(c->connectionHost());
        return;
    }
    c->setParams(params);
}

void ConnectionThread::doDisconnect()
{
    qDebug() << Q_FUNC_INFO;
    qDebug() << "disconnect...";
    connectionField.load()->disconnect(true);
}

void ConnectionThread::sendPendingCommand()
{
    QString command;
    {
        std::lock_guard<std::mutex> locker(pendingCommandLock);
        if (pendingCommand.isEmpty())
            return;
        command.swap(pendingCommand);
    }
    connectionField.load()->writeManagementCommand(command);
}

void ConnectionThread::onConnectionStateChanged(
    Constants::ConnectState oldState, Constants::ConnectState newState)
{
    try {
        connectionState = newState;
        if (handlingStateChange) {
            // Reported from inside the handling of the last change: its protection steps run
            // commands, which process this thread's events (OpenVPN's reports among them).
            // Handled once that change is done, in order, so that nothing of the last change
            // is put in place after this one has taken it away.
            qDebug() << "state change handled after the one in progress:"
                     << Constants::connectStateToString(oldState)
                     << Constants::connectStateToString(newState);
            deferredStateChanges.append(qMakePair(oldState, newState));
            return;
        }
        handleInTurn([&] { handleStateChange(oldState, newState); });
    }
    CATCHALL("ConnectionThread::onConnectionStateChanged")
}

void ConnectionThread::handleInTurn(const std::function<void()> &work)
{
    handlingStateChange = true;
    const auto done = qScopeGuard([this] {
        handlingStateChange = false;
        deferredStateChanges.clear();
    });
    work();
    while (!deferredStateChanges.isEmpty()) {
        const auto change = deferredStateChanges.takeFirst();
        handleStateChange(change.first, change.second);
    }
}

void ConnectionThread::handleStateChange(
    Constants::ConnectState oldState, Constants::ConnectState newState)
{
    ScopeTimer timer(QStringLiteral("ConnectionThread::onConnectionStateChanged ")
        + Constants::connectStateToString(oldState) + " "
        + Constants::connectStateToString(newState));
    Connection *c = connectionField.load();
    if (c && newState == Constants::ConnectState_Connected) {
        tunnelUp = true;
        onConnected(c);
    } else if (c && newState == Constants::ConnectState_Disconnected) {
        tunnelUp = false;
        onDisconnected(c);
    }

    lastHandledState = newState;
    if (newState != model->visualConnectionState()
        && !(newState == Constants::ConnectState_Disconnected && model->changingLocationFlag()))
        model->setVisualConnectionState(newState);
}

void ConnectionThread::onConnected(Connection *c)
{
    SystemHelper *helper = SystemHelper::instance();
    qDebug() << "Connected...";
    helper->notifyServerHost(c->connectionHost());
    takeProtectionOptions(c);

    // The RAS tunnels bring no DNS servers of their own: give them public ones. OpenVPN
    // pushes its servers with the configuration.
    QString ipv4Dns;
    QString ipv6Dns;
    const Protocol::Ptr protocol = c->protocol();
    if (!aboveMajorVersion5 || (protocol && !protocol->isOpenVpn())) {
        ipv4Dns = dnsServerIpv4;
        if (aboveMajorVersion5)
            ipv6Dns = dnsServerIpv6;
    }
    if (!c->optionDoNotChangeDNS()) {
        publicDnsSet = !ipv4Dns.isEmpty() || !ipv6Dns.isEmpty();
        const DNSFiltering::Ptr filtering = c->dnsFiltering();
        helper->setDNS(c->optionDisableDNS(), ipv4Dns, ipv6Dns,
            filtering ? int(filtering->dnsFiltering()) : int(Constants::DNSFiltering_disabled));
    }
    if (c->optionGatewayRemoval())
        putKillSwitchInPlace(c);
    if (aboveMajorVersion5 && Settings::instance()->blockIPv6() == "true") {
        helper->blockIPv6();
        ipv6Blocked = true;
    }
    qDebug() << "onConnected()";
}

void ConnectionThread::onDisconnected(Connection *c)
{
    SystemHelper *helper = SystemHelper::instance();
    qDebug() << "Disconnected...";
    // With the kill switch on, the adapters' DNS servers are left to the recorded restore
    // below, which knows IPv4 only: public servers that we set on them are always taken off
    // here, or their IPv6 server would stay for good.
    if (!c->optionDoNotChangeDNS()
        && (!c->optionGatewayRemoval() || c->optionDisableDNS() || publicDnsSet))
        helper->restoreDNS();
    publicDnsSet = false;
    // Also when the option was switched off while connected: rules this connection added
    // must not outlive it.
    if (aboveMajorVersion5 && (Settings::instance()->blockIPv6() == "true" || ipv6Blocked))
        helper->unblockIPv6();
    ipv6Blocked = false;
    model->setIsRestoreGwAvailable(helper->isDefaultRouteRemoved(false));
    qDebug() << "onDisconnected()";
    // The kill-switch half-routes stay until the user restores the gateway.
    if (c->optionGatewayRemoval())
        helper->staticRouteDelete(c->connectionHost());
    model->restoreDNSNic(false);
    model->setIsRestoreGwAvailable(helper->isDefaultRouteRemoved(false));
}

void ConnectionThread::takeProtectionOptions(Connection *c)
{
    c->setOptionDoNotChangeDNS(model->optionDoNotChangeDNS());
    c->setOptionDisableDNS(model->optionDisableDNS());
    const bool killSwitch = killSwitchWanted();
    const bool copied = c->optionGatewayRemoval();
    if (killSwitch && !copied)
        addServerRoute(c);
    c->setOptionGatewayRemoval(killSwitch);
    // A tunnel without the kill switch runs without halves: those in place now are what the
    // tunnel before this one left (a location switch keeps them through its gap, also to a
    // protocol without the kill switch) or what a run that crashed left; kept, they would
    // block the traffic after a drop while the switch shows the kill switch off.
    SystemHelper *helper = SystemHelper::instance();
    if (!killSwitch && helper->isDefaultRouteRemoved(false))
        helper->restoreDefaultRoute(true);
}

bool ConnectionThread::killSwitchWanted() const
{
    return model->optionGatewayRemoval() && !rasTunnel;
}

void ConnectionThread::liftHalves()
{
    SystemHelper *helper = SystemHelper::instance();
    helper->restoreDefaultRoute(true);
    model->setIsRestoreGwAvailable(helper->isDefaultRouteRemoved(false));
}

void ConnectionThread::addServerRoute(Connection *c)
{
    // The tunnel's own traffic to its server passes the halves (a tunnel taken over
    // without a recorded server has none to route).
    const QString host = c->connectionHost();
    if (host.isEmpty())
        return;
    model->recordServerRoute(host);
    SystemHelper::instance()->staticRouteAdd(host);
}

void ConnectionThread::putKillSwitchInPlace(Connection *c)
{
    SystemHelper *helper = SystemHelper::instance();
    if (!helper->removeDefaultRoute(c->connectionHost())) {
        // The tunnel stays up (it carries the traffic while it lasts), but nothing holds
        // the traffic back if it drops: the user is told, and the kill-switch state shown
        // is what the route table holds (the system layer leaves no half in place).
        qWarning() << "kill switch not in place";
        model->setIsRestoreGwAvailable(helper->isDefaultRouteRemoved(false));
        emit c->error(killSwitchFailedText);
    }
    if (model->optionDisableLANTraffic())
        helper->blockLanTraffic();
    else
        helper->allowLanTraffic();
}

void ConnectionThread::matchKillSwitch(Connection *c)
{
    SystemHelper *helper = SystemHelper::instance();
    const Constants::ConnectState state = c->connectState();
    // Up, or on its way down or back up after a drop (OpenVPN keeps its routes meanwhile, and
    // the halves of the tunnel that was up hold the traffic back).
    const bool up = state == Constants::ConnectState_Connected
        || (tunnelUp && state != Constants::ConnectState_Disconnected);
    if (!up) {
        // No tunnel: the halves left by the last one (or by a run that crashed) go once the
        // option is off, so that the switch shows what holds. Turned on, the next tunnel takes
        // it once Connected; one on its way for the first time too.
        if (state == Constants::ConnectState_Disconnected && !model->optionGatewayRemoval()
            && helper->isDefaultRouteRemoved(false)) {
            qDebug() << "kill switch off with no tunnel: the halves go";
            liftHalves();
        }
        return;
    }
    const bool wanted = killSwitchWanted();
    const bool inForce = c->optionGatewayRemoval();
    qDebug() << "kill switch of the tunnel:" << inForce
             << "option:" << model->optionGatewayRemoval() << "wanted:" << wanted;
    if (wanted) {
        if (inForce)
            return;
        addServerRoute(c);
        c->setOptionGatewayRemoval(true);
        putKillSwitchInPlace(c);
        return;
    }
    // Off: the halves go (whatever put them there), the tunnel stays. Its host route goes
    // with the tunnel: the view model takes the recorded one away at Disconnected.
    c->setOptionGatewayRemoval(false);
    if (inForce || helper->isDefaultRouteRemoved(false))
        liftHalves();
}
