// Connection control of the view model: the connect button, disconnect with waiting, the
// installation check at start, attach or auto-connect at start-up, restore of gateway and
// DNS, the reconnect after sleep, location switching (a live tunnel moved to another location:
// the QML list, the tray's "&Connections" menu and the reconnect after sleep all go through
// selectLocationWithConnect) and the reactions to the connection's state changes and errors. GUI
// thread, except restoreDNSNic, which the worker calls as well.
//
// Several of these wait in the GUI thread while its events keep flowing. A click, a tray pick
// or a timer that arrives during such a wait never starts the same wait again: see the
// members under "Connection control" in model.h and the rules at each wait.
#include "app/model.h"

#include "connection/configfilewriter.h"
#include "core/alog.h"
#include "core/catchall.h"
#include "core/scopetimer.h"
#include "core/settings.h"
#include "services/getlocations.h"
#include "system/systemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>

namespace {

// The server a kill-switch connect routes past the tunnel (its host route through the physical
// gateway); cleared when the connection reports Disconnected, so that one left here names the
// route of a run that ended without (a crash).
const QString serverRouteKey = QStringLiteral("killSwitchServerRoute");

const char switchSignature[] = "void Model::selectLocationWithConnect(Location::Ptr)";

// A whole number of seconds from the settings: `fallback` when the text is not a number,
// and never below 0 or above an hour (a timer of a day would look like a hang).
int secondsSetting(const char *key, int byDefault, int fallback)
{
    bool ok = false;
    const int value = Settings::instance()
                          ->valueOrInit(QString::fromLatin1(key), QString::number(byDefault))
                          .toString()
                          .trimmed()
                          .toInt(&ok);
    return ok ? qBound(0, value, 3600) : fallback;
}

int templateKind(Constants::ProtocolType type)
{
    switch (type) {
    case Constants::ProtocolType_OPENVPN128:
        return 128;
    case Constants::ProtocolType_OPENVPN256:
        return 256;
    case Constants::ProtocolType_OPENVPN_ECC:
        return 257;
    case Constants::ProtocolType_OPENVPN_XOR:
        return 258;
    default:
        return 0;
    }
}

QList<QString> dnsFilteringLines(const DNSFiltering::Ptr &filtering)
{
    const QString ignorePushed = QStringLiteral("pull-filter ignore \"dhcp-option DNS\"");
    switch (filtering ? filtering->dnsFiltering() : Constants::DNSFiltering_disabled) {
    case Constants::DNSFiltering_secureDNS:
        return { ignorePushed, QStringLiteral("dhcp-option DNS 10.150.1.1") };
    case Constants::DNSFiltering_secureDNS_localStreaming:
        return { ignorePushed, QStringLiteral("dhcp-option DNS 10.150.2.1") };
    default:
        return {};
    }
}

} // namespace

Constants::ConnectState Model::liveConnectionState() const
{
    return m_connectionThread ? m_connectionThread->currentConnectionState()
                              : Constants::ConnectState_Disconnected;
}

QString Model::stateText(Constants::ConnectState state)
{
    return Constants::connectStateToString(state);
}

int Model::forceReconnectOnSleepResumeDelaySec()
{
    return secondsSetting("ReconnectOnSleepResumeDelaySec", 5, 5);
}

int Model::forceReconnectOnSleepResumeConnectDelaySec()
{
    return secondsSetting("ReconnectOnSleepResumeConnectDelaySec", 5, 2);
}

void Model::writeOpenVpnCommand(QString cmd)
{
    m_connectionThread->setPendingCommand(cmd);
}

Constants::RequestedAction Model::requestOnItsWay() const
{
    if (m_connectPreparing)
        return Constants::RequestedAction_Connect;
    return m_connectionThread ? m_connectionThread->pendingRequest()
                              : Constants::RequestedAction_None;
}

bool Model::tunnelUpOrOnItsWay() const
{
    const Constants::RequestedAction request = requestOnItsWay();
    return liveConnectionState() != Constants::ConnectState_Disconnected
        || request == Constants::RequestedAction_Connect
        || request == Constants::RequestedAction_Attach;
}

// The connect button of QML and the tray's "&Disconnect".
void Model::vpnConnectDisconnect(bool deferred)
{
    try {
        if (deferred) {
            // The button's handler returns first: the connect may wait for a route command.
            QMetaObject::invokeMethod(
                this, [this] { vpnConnectDisconnect(false); }, Qt::QueuedConnection);
            return;
        }
        // Whatever was waiting to connect on its own (a location switch, the reconnect after
        // sleep, a connect such a switch queued, a connect still writing its files) gives up:
        // the user decides now.
        ++m_actionGeneration;
        // The reconnect after sleep pausing between its disconnect and its connect: the tunnel
        // is down and the click asks for a connect, which replaces the reconnect (that gives up).
        const bool reconnectPause = m_reconnectRunning && !m_switchRunning && m_disconnectWaits == 0
            && liveConnectionState() == Constants::ConnectState_Disconnected;
        if (!reconnectPause && (m_switchRunning || m_reconnectRunning || m_disconnectWaits > 0)) {
            // The button shows a tunnel on its way down or up: the click means stop. Nothing
            // is connected while a disconnect is being waited for (the program may be closing).
            qDebug() << Q_FUNC_INFO << stateText(liveConnectionState())
                     << "a location change, reconnect or disconnect is in progress: stop";
            if (tunnelUpOrOnItsWay() && !m_connectPreparing)
                m_connectionThread->askState(Constants::RequestedAction_Disconnect);
            return;
        }
        connectOrDisconnect();
    }
    CATCHALL("Model::vpnConnectDisconnect")
}

void Model::connectOrDisconnect()
{
    const Constants::ConnectState state = liveConnectionState();
    qDebug() << "void Model::vpnConnectDisconnect()" << stateText(state);
    if (m_isRestoreGwAvailable)
        setIsRestoreGwAvailable(false);

    // Up, coming up, or asked for and not yet taken up by the worker (the Connect of a switch
    // shows as Disconnected for a moment): the click means stop.
    if (tunnelUpOrOnItsWay()) {
        qDebug() << "======== TRY DISCONNECT IN SEPARATE THREAD ============"
                 << "request on its way:" << int(requestOnItsWay());
        // A connect still writing its files has asked nothing yet: it sees the click (the
        // generation moved on) and gives up before it asks.
        if (!m_connectPreparing)
            m_connectionThread->askState(Constants::RequestedAction_Disconnect);
        return;
    }
    requestConnect();
}

void Model::requestConnect()
{
    if (m_closeAgreed || m_sessionEndAgreed) {
        qDebug() << "the program closes or the session ends: no connect";
        return;
    }

    if (username().isEmpty()) {
        activateMainWindow();
        emit goPreferencesPage();
        showToast(tr("User name not specified"));
        return;
    }
    if (userpassword().isEmpty()) {
        activateMainWindow();
        emit goPreferencesPage();
        showToast(tr("Password name not specified"));
        return;
    }
    if (!m_selectedLocation) {
        activateMainWindow();
        showToast(tr("Location not selected"));
        return;
    }
    const quint64 generation = m_actionGeneration;
    {
        // Writing the files may run a route command, whose wait keeps events flowing: a click
        // arriving then finds this connect on its way.
        const QScopedValueRollback<bool> preparing(m_connectPreparing, true);
        if (!prepareConnect())
            return;
    }
    if (generation != m_actionGeneration) {
        qDebug() << "void Model::vpnConnectDisconnect()"
                 << "given up: the user acted meanwhile";
        return;
    }

    if (!Settings::instance()->fullLog())
        ALog::Clear();
    setConnectLocation(m_selectedLocation);
    qDebug() << "======== TRY CONNECT IN SEPARATE THREAD ============";
    m_connectionThread->askState(Constants::RequestedAction_Connect);
}

bool Model::prepareConnect()
{
    Connection *c = connection();
    if (!c)
        return false;
    const Location::Ptr location = m_selectedLocation;
    c->setOptionDoNotChangeDNS(m_optionDoNotChangeDNS->value());
    c->setOptionGatewayRemoval(m_optionGatewayRemoval->value());
    c->setOptionDisableDNS(m_optionDisableDNS->value());
    c->setLocation(location);
    c->setProtocol(m_selectedProtocol);
    c->setPort(m_selectedPort);

    // The server address comes from the catalogue (downloaded, or stored beside the program)
    // and ends up in "config.ovpn", on OpenVPN's command line or as the dial target: only a
    // plain host name or address may go there.
    const QString host = location->locationType() == Constants::LocationType_Ike
        ? location->remoteIdentifier()
        : location->host();
    if (!ConfigFileWriter::isPlainHost(host)) {
        qCritical().noquote() << "void Model::vpnConnectDisconnect()"
                              << "refusing a server address that is not a plain host name:"
                              << host.left(80).toUtf8().toPercentEncoding(" .:-_");
        showToast(tr("This location's server address is not valid. Refresh the locations and "
                     "try again."));
        return false;
    }
    c->setConnectionHost(host);
    removeLeftoverServerRoute();
    // On disk before the worker adds the route, which it does as soon as it is asked to
    // connect.
    if (m_optionGatewayRemoval->value())
        recordServerRoute(host);
    c->setProxyLocation(m_v2RayProxyEnabled ? m_selectedProxyLocation : ProxyLocation::Ptr());
    c->setDnsFiltering(m_selectedDNSFiltering);

    const int kind = templateKind(
        m_selectedProtocol ? m_selectedProtocol->id() : Constants::ProtocolType_UNKNOWN);
    // Why a file could not be written is the user's to see: the log may be on the same full
    // disk.
    QString cause;
    if (kind != 0) {
        QString socksHost;
        QString socksPort;
        if (m_v2RayProxyEnabled && !isNoProxyLocation(m_selectedProxyLocation)) {
            socksHost = QStringLiteral("127.0.0.1");
            socksPort = proxyLocationHasIdTwo(m_selectedProxyLocation) ? QStringLiteral("1080")
                                                                       : QStringLiteral("10801");
        }
        const QString gateway = m_optionGatewayRemoval->value()
            ? SystemHelper::instance()->defaultRouteDescription()
            : QString();
        const QString transport = m_selectedPort ? m_selectedPort->protocolName() : QString();
        const QString port = m_selectedPort ? m_selectedPort->portNumber() : QString();
        // An older file left in place would connect to the previous server and port.
        if (!makeOVPNFile(kind, transport, port, host, true, gateway, false, socksHost, socksPort,
                dnsFilteringLines(m_selectedDNSFiltering), QString(), &cause)) {
            showToast(tr("Can't write the OpenVPN configuration"), cause);
            return false;
        }
    }
    if (!configureV2ProxyConfFile(c->proxyLocation(), &cause)) {
        showToast(tr("Can't configure v2ray"), cause);
        return false;
    }
    return true;
}

void Model::recordServerRoute(const QString &host)
{
    // The connect goes on without the record (the kill switch needs the route), as the kill
    // switch's own record does.
    Settings *settings = Settings::instance();
    settings->setValue(serverRouteKey, host);
    if (!settings->sync())
        qCritical() << "the record of the host route to the server cannot be stored:" << host;
}

bool Model::makeOVPNFile(int kind, QString transport, QString port, QString host,
    bool persistRemoteIp, const QString &gateway, bool mssfix, const QString &socksHost,
    const QString &socksPort, const QList<QString> &extraLines, const QString &netGatewayHost,
    QString *error)
{
    ConfigFileWriter writer(SystemHelper::instance()->appDirPath());
    writer.setOptionLibreSSL(m_optionLibreSSL->value());
    const bool written = writer.makeOVPNFile(kind, transport, port, host, persistRemoteIp, gateway,
        mssfix, socksHost, socksPort, extraLines, netGatewayHost);
    if (error)
        *error = writer.errorString();
    return written;
}

bool Model::configureV2ProxyConfFile(ProxyLocation::Ptr proxyLocation, QString *error)
{
    ConfigFileWriter writer(SystemHelper::instance()->appDirPath());
    const bool written = writer.configureV2ProxyConfFile(proxyLocation);
    if (error)
        *error = writer.errorString();
    return written;
}

void Model::doDisconnect(bool processEvents)
{
    const Constants::ConnectState state = liveConnectionState();
    // A connect or take-over asked for and not yet done counts as a tunnel on its way up,
    // whatever the state says so far.
    const Constants::RequestedAction pending = requestOnItsWay();
    const bool connectPending = pending == Constants::RequestedAction_Connect
        || pending == Constants::RequestedAction_Attach;
    // Over once the tunnel is down and the worker has finished with it: its protection taken
    // away, no request left. Before then a quit would restore what the worker still changes.
    auto ended = [this] {
        return liveConnectionState() == Constants::ConnectState_Disconnected
            && m_connectionThread->isWorkCompleted();
    };
    if (!connectPending && ended())
        return;
    // The caller wants the tunnel down (closing, session end): a switch or reconnect that is
    // waiting must not bring it up again afterwards.
    ++m_actionGeneration;
    // A connect in progress is cut short too: waiting for it to end on its own would run
    // into the time limit with the tunnel still coming up.
    // (A connect still writing its files gives up on its own: the generation moved on.)
    if (state == Constants::ConnectState_Connected || state == Constants::ConnectState_Connecting
        || (connectPending && !m_connectPreparing))
        m_connectionThread->askState(Constants::RequestedAction_Disconnect);

    ++m_disconnectWaits;
    const int limitMs = m_closeAgreed ? endDisconnectWaitMs : 10000;
    // Counted on the clock: a sleep may come back early.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < limitMs && !ended()) {
        if (processEvents)
            sleepMs(200);
        else
            QThread::msleep(200);
    }
    --m_disconnectWaits;
    if (!ended())
        qWarning() << "void Model::doDisconnect(bool)"
                   << "not disconnected";
}

void Model::doConnectOnStartup()
{
    if (!m_connectOnStartupPending)
        return;
    Connection *c = connection();
    if (!c)
        return;
    c->setOptionDoNotChangeDNS(m_optionDoNotChangeDNS->value());
    c->setOptionGatewayRemoval(m_optionGatewayRemoval->value());
    c->setOptionDisableDNS(m_optionDisableDNS->value());
    if (c->isOpenVpnProcessRunning()) {
        m_connectOnStartupPending = false;
        // The tunnel taken over leads to the server whose host route the earlier run's kill
        // switch recorded: that route then goes with this tunnel, as with one of this run.
        const QString recorded = Settings::instance()->value(serverRouteKey).toString();
        if (ConfigFileWriter::isPlainHost(recorded))
            c->setConnectionHost(recorded);
        m_connectionThread->askState(Constants::RequestedAction_Attach);
        return;
    }
    if (!m_optionAutoConnectOnLaunch->value())
        return;
    m_connectOnStartupPending = false;
    autoConnect();
}

void Model::onTakeOverFailed()
{
    // Nothing of the earlier run's tunnel is left: the start goes on as after any crash,
    // unless a connect or disconnect was asked for meanwhile or the program is closing.
    if (tunnelUpOrOnItsWay() || requestOnItsWay() != Constants::RequestedAction_None
        || m_closeAgreed || m_sessionEndAgreed)
        return;
    qDebug() << "the OpenVPN of an earlier run was not taken over; the start goes on";
    autoConnect();
}

void Model::autoConnect()
{
    if (!m_optionAutoConnectOnLaunch->value())
        return;
    // Only the choice the user last connected with, and only a location the protocol can
    // reach (an IKEv2 location needs IKEv2).
    if (m_selectedLocation && m_selectedProtocol
        && Settings::instance()->protocol() == m_selectedProtocol->name()
        && m_selectedLocation->locationType() == m_selectedProtocol->locationType())
        QTimer::singleShot(0, this, &Model::connectIfIdle);
}

void Model::connectIfIdle()
{
    try {
        // The user (or the program's end) may have acted between the decision and now: a
        // connect of theirs stays a connect, a stop stays a stop.
        if (tunnelUpOrOnItsWay() || requestOnItsWay() != Constants::RequestedAction_None
            || m_switchRunning || m_reconnectRunning || m_disconnectWaits > 0) {
            qDebug() << "auto-connect: a tunnel is up or on its way, or a change is running;"
                     << "nothing to do";
            return;
        }
        qDebug() << "void Model::vpnConnectDisconnect()"
                 << "auto-connect";
        requestConnect();
    }
    CATCHALL("Model::connectIfIdle")
}

void Model::settleServerRoute()
{
    Connection *c = connection();
    // The worker has taken the host route away with a tunnel of its kill switch. The one
    // that a crashed run's kill switch recorded for a tunnel taken over without it (the
    // option is off now) goes here.
    if (c && c->optionGatewayRemoval())
        forgetServerRouteWhenGone();
    else
        removeLeftoverServerRoute();
}

QString Model::forgetServerRouteWhenGone()
{
    Settings *settings = Settings::instance();
    const QString host = settings->value(serverRouteKey).toString();
    if (host.isEmpty() || SystemHelper::instance()->isStaticRoutePresent(host))
        return host;
    settings->remove(serverRouteKey);
    return QString();
}

void Model::removeLeftoverServerRoute()
{
    Settings *settings = Settings::instance();
    const QString host = settings->value(serverRouteKey).toString();
    if (host.isEmpty() || liveConnectionState() != Constants::ConnectState_Disconnected)
        return;
    qDebug() << "host route left by an earlier run removed:" << host;
    // Checked there: only an IPv4 address reaches the route command.
    SystemHelper::instance()->staticRouteDelete(host);
    if (!forgetServerRouteWhenGone().isEmpty())
        qWarning() << "the host route to the server is still there; kept recorded:" << host;
}

void Model::restoreGw(bool deferred)
{
    if (deferred) {
        // The button's or menu's handler returns first: the route commands wait.
        QMetaObject::invokeMethod(
            this, [this] { restoreGw(false); }, Qt::QueuedConnection);
        return;
    }
    if (m_restoreGwRunning) {
        // A second click while the first one's commands run: that one does it.
        qDebug() << "void Model::restoreGw()"
                 << "already in progress";
        return;
    }
    // Offered (the page's button, the tray's entry) only with no tunnel up, on its way or
    // about to come up: a click that lands once one is would take that tunnel's kill switch
    // away and leave the option on.
    if (!tunnelDownAndIdle()) {
        qDebug() << "void Model::restoreGw()"
                 << "a tunnel is up or on its way: nothing changed";
        updateDependedOptions();
        return;
    }
    const QScopedValueRollback<bool> running(m_restoreGwRunning, true);
    removeLeftoverServerRoute();
    restoreDefaultRoute(true, true);
    // As the offer says: DNS servers that a run which crashed left changed go back too (with
    // no tunnel up, their record is such a leftover).
    if (liveConnectionState() == Constants::ConnectState_Disconnected
        && SystemHelper::instance()->isRestoreDNSAvailable())
        restoreDNSNic(false);
    // The offer goes once nothing is left to restore.
    updateDependedOptions();
}

void Model::restoreGwFromConfig()
{
    removeLeftoverServerRoute();
    SystemHelper::instance()->restoreGwFromConfig();
    setIsRestoreGwFormConfigAvailable(false);
}

void Model::restoreDefaultRoute(bool needRequestIp, bool waitWhileRestored)
{
    Q_UNUSED(needRequestIp)
    SystemHelper::instance()->restoreDefaultRoute(waitWhileRestored);
}

// Called by QML (debug page) and by the worker thread on Disconnected, which passes false.
void Model::restoreDNSNic(bool updateExternalInfo)
{
    try {
        SystemHelper *helper = SystemHelper::instance();
        helper->restoreDNSFromConfig();
        // A record is left only while servers the client changed are not back (a run that
        // crashed, a failed restore): offered whatever the options are now.
        setIsRestoreDNSAvailable(helper->isRestoreDNSAvailable());
        if (!updateExternalInfo)
            return;
        // The fetches belong to the GUI thread, whoever asked.
        QMetaObject::invokeMethod(this, [this] {
            updateExternalIp(false);
            updateNews();
            getLocationsInstance()->updateLocations();
            updateV2RayLocations();
        });
    }
    CATCHALL("Model::restoreDNSNic")
}

void Model::sceneCompleted()
{
    QTimer::singleShot(1000, this, &Model::checkVpnInstalled);
}

void Model::checkVpnInstalled()
{
    qDebug() << "checkVpnInstalled...";
    // The boxes and the installer run keep events flowing; a second call then (the scene
    // completed again) has nothing to add to the check that is running.
    if (m_installCheckRunning) {
        qDebug() << "checkVpnInstalled: a check is already running";
        return;
    }
    const QScopedValueRollback<bool> running(m_installCheckRunning, true);

    if (!m_connectionThread->waitInitializeCompleted(10)) {
        QMessageBox::information(nullptr, applicationTitle,
            tr("Can't initialize internal structures."), QMessageBox::Ok);
        QCoreApplication::quit();
        return;
    }
    if (!m_connectionThread->isOpenVpnInitialized()) {
        qInfo() << "S14";
        QMessageBox::information(
            nullptr, applicationTitle, tr("OpenVPN initialize error"), QMessageBox::Ok);
        QCoreApplication::quit();
        return;
    }
    qInfo() << "S15";
    if (!m_connectionThread->isAdaptersPresent()) {
        qInfo() << "S16";
        const auto answer = QMessageBox::question(nullptr, applicationTitle,
            tr("TAP drivers not installed. Install it now?"),
            QMessageBox::Yes | QMessageBox::Cancel);
        if (answer != QMessageBox::Yes) {
            QCoreApplication::quit();
            return;
        }
        const QString installer = SystemHelper::instance()->appDirPath()
            + (m_windowsMajorVersion >= 6 ? QStringLiteral("/Tap/tap-windows-9.21.2.exe")
                                          : QStringLiteral("/Tap/tap-windows-xp.exe"));
        QString output;
        // Bounded: an installer that never ends must not keep the client from ever starting.
        SystemHelper::execCommand(installer, {}, output, tapInstallerTimeoutMs, false, true);
        qInfo() << "S17";
        Connection *c = connection();
        const bool present = c && c->showAdapters();
        m_connectionThread->setAdaptersPresent(present);
        if (!present) {
            qInfo() << "S18";
            QMessageBox::warning(nullptr, applicationTitle,
                tr("TAP drivers not installed. Terminated"), QMessageBox::Ok);
            QCoreApplication::quit();
            return;
        }
    }
    openIpcServer();
}

void Model::onConnectionError(QString msg)
{
    qDebug() << "onConnectionError()";
    // The toast renders markup. The program's own failure texts carry their line break and
    // help link as markup and are shown as they are; any other text can carry what OpenVPN or
    // its server said, which is shown as text.
    const bool ownText = msg == errorAuthFailed || msg == errorAllAdaptersInUse;
    showToast(ownText ? msg : msg.toHtmlEscaped());
}

void Model::receiveSleep()
{
    qDebug() << Q_FUNC_INFO;
}

void Model::receiveWake()
{
    const bool reconnect = m_optionForceReconnectOnSleepResume->value();
    qDebug() << Q_FUNC_INFO << "optionForceReconnectOnSleepResume:" << reconnect
             << "connectState:" << stateText(liveConnectionState());
    if (!reconnect)
        return;
    QTimer::singleShot(forceReconnectOnSleepResumeDelaySec() * 1000, this, &Model::forceReconnect);
    if (m_trayIcon && QSystemTrayIcon::supportsMessages())
        m_trayIcon->showMessage(applicationTitle, tr("Resumed from sleep: reconnecting"),
            QSystemTrayIcon::Information, 10000);
}

void Model::forceReconnect()
{
    const char *signature = "void Model::forceReconnect()";
    qDebug() << signature << "connectState:" << stateText(liveConnectionState());
    if ((m_lastForceReconnect.isValid() && m_lastForceReconnect.elapsed() < 19000)
        || m_reconnectRunning || m_switchRunning) {
        // One resume often comes as several power events; a location switch reconnects anyway.
        qDebug() << signature << "skip extra notification";
        return;
    }
    m_lastForceReconnect.start();

    const Constants::ConnectState state = liveConnectionState();
    if (state != Constants::ConnectState_Connected && state != Constants::ConnectState_Connecting)
        return;
    const QScopedValueRollback<bool> running(m_reconnectRunning, true);
    // The changes held meanwhile run once this has returned, however it ends.
    const auto releaseHeld = qScopeGuard([this] {
        if (!m_heldChanges.isEmpty())
            QMetaObject::invokeMethod(this, &Model::runHeldChanges, Qt::QueuedConnection);
    });
    const quint64 generation = m_actionGeneration;
    const int delaySec = forceReconnectOnSleepResumeConnectDelaySec();
    qDebug() << signature << "selectLocationWithConnect with connect delay:" << delaySec;
    m_connectionThread->askState(Constants::RequestedAction_Disconnect);
    m_connectionThread->waitWorkCompleted(180);
    if (Connection *c = connection())
        c->waitForState(QThread::currentThread(), Constants::ConnectState_Disconnected, 30);
    if (liveConnectionState() != Constants::ConnectState_Disconnected) {
        qWarning() << "connectState() != Constants::ConnectState_Disconnected";
        return;
    }
    if (generation != m_actionGeneration) {
        qDebug() << signature << "given up: the user acted meanwhile";
        return;
    }
    setChangingLocationFlag(true);
    sleepMs(delaySec * 1000);
    if (generation != m_actionGeneration) {
        qDebug() << signature << "given up: the user acted meanwhile";
        endLocationChange();
        return;
    }
    // The pause is over: from here on this is an ordinary switch, which a pick redirects.
    m_reconnectRunning = false;
    selectLocationWithConnect(m_selectedLocation);
}

void Model::selectLocationWithConnect(Location::Ptr location)
{
    try {
        if (!location) {
            qWarning() << switchSignature << "empty location object";
            return;
        }
        if (m_closeAgreed || m_sessionEndAgreed) {
            qDebug() << switchSignature << "the program closes or the session ends: no switch";
            return;
        }
        if (m_switchRunning) {
            // A pick while a switch waits (its waits keep the GUI running): the running switch
            // goes to the latest pick; once it has selected its location, one more switch
            // follows it instead of a second one starting inside its waits.
            qDebug() << switchSignature << "switch in progress, next location:" << location->host();
            if (m_switchTargetSelected)
                m_switchFollowUp = location;
            else
                m_switchTarget = location;
            return;
        }
        if (m_reconnectRunning) {
            // A pick while the reconnect after sleep waits replaces it: the reconnect gives up
            // and this switch connects to the pick.
            qDebug() << switchSignature << "replaces the pending reconnect";
            ++m_actionGeneration;
        }
        m_switchRunning = true;
        m_switchTargetSelected = false;
        m_switchTarget = location;
        m_switchFollowUp.reset();
        // A click from here on (vpnConnectDisconnect, a disconnect) raises the generation:
        // the switch then connects nothing.
        const quint64 generation = m_actionGeneration;
        auto state = [this] {
            return stateText(liveConnectionState());
        };

        qDebug() << switchSignature << "P1" << location->host() << state();
        m_connectionThread->waitWorkCompleted(180);
        qDebug() << switchSignature << "P1-1" << state();
        if (!m_changingLocationFlag)
            setChangingLocationFlag(true);

        if (liveConnectionState() == Constants::ConnectState_Connected
            && generation == m_actionGeneration) {
            qDebug() << switchSignature << "P2";
            connectOrDisconnect();
            m_connectionThread->waitWorkCompleted(180);
            qDebug() << switchSignature << "P3" << state();
        }
        qDebug() << switchSignature << "P5" << state();

        if (generation != m_actionGeneration) {
            qDebug() << switchSignature << "given up: the user acted meanwhile";
            endLocationChange();
        } else if (liveConnectionState() != Constants::ConnectState_Connected) {
            qDebug() << switchSignature << "P6";
            setSelectedLocation(m_switchTarget);
            m_switchTargetSelected = true;
            sleepMs(100);
            m_connectionThread->waitWorkCompleted(180);
            // Queued: the connect runs from the event loop once this has returned. A click
            // before then has already decided for the user.
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == m_actionGeneration)
                        connectOrDisconnect();
                },
                Qt::QueuedConnection);
            QTimer::singleShot(500, this, &Model::resetChangingLocationFlag);
        } else if (m_changingLocationFlag) {
            endLocationChange();
        }
        qDebug() << switchSignature << "P7";

        m_switchRunning = false;
        m_switchTarget.reset();
        const Location::Ptr followUp = m_switchFollowUp;
        m_switchFollowUp.reset();
        if (followUp && followUp != m_selectedLocation && generation == m_actionGeneration) {
            // A stop that comes before it starts (the tray's "&Disconnect", the button) wins.
            QTimer::singleShot(0, this, [this, followUp, generation] {
                if (generation == m_actionGeneration)
                    selectLocationWithConnect(followUp);
            });
        }
        // The changes held during the switch, after its connect (queued before them).
        if (!m_heldChanges.isEmpty())
            QMetaObject::invokeMethod(this, &Model::runHeldChanges, Qt::QueuedConnection);
    } catch (...) {
        m_switchRunning = false;
        catchAllReport(Q_FUNC_INFO, "Model::selectLocationWithConnect");
    }
}

void Model::endLocationChange()
{
    setChangingLocationFlag(false);
    // A Disconnected the flag kept from the page (the user stopped during the change) is the
    // state now, once the worker is idle: it changes nothing meanwhile, only this thread asks.
    if (visualConnectionState() != Constants::ConnectState_Disconnected
        && liveConnectionState() == Constants::ConnectState_Disconnected
        && m_connectionThread->isWorkCompleted())
        setVisualConnectionState(Constants::ConnectState_Disconnected);
}

void Model::runUserChange(const char *what, const QString &key, QObject *item,
    std::function<void()> change, SettingOption *option, bool value)
{
    // A change of the same control not yet begun is overtaken: the last click wins, in its
    // own turn (a port picked after a protocol belongs to that protocol).
    for (int i = 0; i < m_heldChanges.size(); ++i) {
        if (!m_heldChanges.at(i).running && m_heldChanges.at(i).key == key) {
            qDebug() << "user change overtaken by a later one:" << what;
            m_heldChanges.removeAt(i);
            break;
        }
    }
    m_heldChanges.append({ what, key, item, option, value, std::move(change), false });
    emit heldChoicesChanged();
    QMetaObject::invokeMethod(this, &Model::runHeldChanges, Qt::QueuedConnection);
}

void Model::runHeldChanges()
{
    if (m_userChangeRunning)
        return;
    if (m_switchRunning || m_reconnectRunning) {
        if (!m_heldChanges.isEmpty())
            qDebug() << "a location change is in progress; held until it ends:"
                     << m_heldChanges.last().what;
        return;
    }
    const QScopedValueRollback<bool> running(m_userChangeRunning, true);
    // A change may wait with events flowing; one asked for meanwhile joins the list (the
    // running one stays first, shown until it is done), and a switch started meanwhile holds
    // the rest until it ends.
    while (!m_heldChanges.isEmpty() && !m_switchRunning && !m_reconnectRunning) {
        HeldChange &next = m_heldChanges.first();
        next.running = true;
        const std::function<void()> change = next.change;
        qDebug() << "user change:" << next.what;
        {
            const auto done = qScopeGuard([this] {
                m_heldChanges.removeFirst();
                emit heldChoicesChanged();
            });
            change();
        }
    }
}

QVariantMap Model::heldChoices() const
{
    QVariantMap choices;
    QVariantList options;
    for (const HeldChange &held : m_heldChanges) {
        if (held.option) {
            options << QVariantMap { { QStringLiteral("option"),
                                         QVariant::fromValue<QObject *>(held.option.data()) },
                { QStringLiteral("value"), held.value } };
        } else if (!held.key.startsWith(QLatin1String("option:"))) {
            choices.insert(held.key, QVariant::fromValue<QObject *>(held.item.data()));
        }
    }
    if (!options.isEmpty())
        choices.insert(QStringLiteral("options"), options);
    return choices;
}

QObject *Model::shownChoice(const QString &key, QObject *current) const
{
    QObject *shown = current;
    for (const HeldChange &held : m_heldChanges) {
        if (held.key == key)
            shown = held.item.data();
    }
    return shown;
}

void Model::onConnectionStateChanged(
    Constants::ConnectState oldState, Constants::ConnectState newState)
{
    Connection *c = connection();
    applyConnectionState(oldState, newState, c && c->isWithError());
}

void Model::applyConnectionState(
    Constants::ConnectState oldState, Constants::ConnectState newState, bool withError)
{
    ScopeTimer timer(QStringLiteral("Model::onConnectionStateChanged ") + stateText(oldState)
        + QLatin1Char(' ') + stateText(newState));
    if (newState == Constants::ConnectState_Connected)
        setConnectedTime(QDateTime::currentDateTime());
    updateDependedOptions();

    // The address on the page is where traffic left when it was looked up: through the
    // tunnel while Connected, without it otherwise. A look-up started before this change
    // answers for a state that is over (onExternalIpFinished drops it), and the tunnel's exit
    // address goes with the tunnel (V2Ray or the server gone, OpenVPN reconnecting): nothing
    // is shown until a look-up of the new state answers.
    ++m_connectionEpoch;
    if (oldState == Constants::ConnectState_Connected
        && newState != Constants::ConnectState_Connected) {
        setExternalCountry(QString());
        setExternalIP(QString());
    }

    if (newState == Constants::ConnectState_Connected) {
        saveConnectionParams();
        if (m_optionSavePassword->value())
            saveCredentials();
        updateExternalIp(false);
        m_trayIcon->onConnected();
    } else if (newState == Constants::ConnectState_Disconnected) {
        setConnectLocation(Location::Ptr());
        settleServerRoute();
        // A disconnect the user asked for passes through Disconnecting: no error then.
        const bool dropped = oldState != Constants::ConnectState_Disconnecting && withError;
        if (!m_changingLocationFlag)
            updateExternalIp(false);
        m_trayIcon->onDisconnected();
        setIsRestoreGwAvailable(SystemHelper::instance()->isDefaultRouteRemoved(false));
        if (dropped) {
            qDebug() << "onDisconnected() with Error";
            activateMainWindow();
            showToast(tr("VPN disconnected"));
        }
    }
}
