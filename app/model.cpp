// Construction, options and destruction of the view model.
#include "app/model.h"

#include "core/alog.h"
#include "core/catchall.h"
#include "core/scopetimer.h"
#include "core/settings.h"
#include "domain/helpitem.h"
#include "domain/helpsection.h"
#include "domain/itemlifetime.h"
#include "domain/news.h"
#include "domain/protocolsettinggroupsmigration.h"
#include "platform/win/winkernel.h"
#include "system/systemhelper.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QScreen>
#include <QThread>

#include <cstring>

const QString Model::applicationTitle = QStringLiteral("ZAVIX Client Software");

namespace {

// A boolean option bound to its settings key, visible and enabled, without texts yet.
// Text storage writes "true"/"false"; the other form writes a boolean.
SettingOption::Ptr keyedOption(bool defaultValue, const char *key, bool asText)
{
    return SettingOption::Ptr(
        new SettingOption(defaultValue, QString::fromLatin1(key), asText, true, true, QString()));
}

constexpr bool text = true;
constexpr bool boolean = false;

} // namespace

Model::Model(QQmlApplicationEngine *engine)
    : QObject(nullptr)
    , m_qmlApplicationEngine(engine)
    , m_optionSavePassword(keyedOption(true, "savePass", text))
    , m_optionMinimizeOnClose(keyedOption(true, "minimizeOnClose2", text))
    , m_optionStartMinimized(keyedOption(false, "startMinimized", boolean))
    , m_optionAutoConnectOnLaunch(keyedOption(false, "AutoConnect", text))
    , m_optionLaunchOnSystemStart(keyedOption(false, "LaunchAtStartup", text))
    , m_optionGatewayRemoval(keyedOption(false, "VpnDropProtection", text))
    , m_optionCensoredCountry(keyedOption(false, "useAlternativeAPIServer", boolean))
    , m_optionBlockIPV6(keyedOption(true, "blockIPv6", text))
    , m_optionDisableDNS(keyedOption(false, "disableDNSOnPhysicalNIC", text))
    , m_optionDoNotChangeDNS(keyedOption(false, "dontDNS", boolean))
    , m_optionLowerMTU(keyedOption(false, "lowerMTU", text))
    , m_optionLibreSSL(keyedOption(false, "useOpenVPNInsteadOpenSSL", boolean))
    , m_optionDisableLANTraffic(keyedOption(false, "disableLANTraffic", boolean))
    , m_optionProtocolPortOnConnectPage(keyedOption(false, "ProtocolPortOnConnectPage", boolean))
    , m_optionConnectWhenChoosingNewLocation(
          keyedOption(true, "ConnectWhenChoosingNewLocation", boolean))
    , m_optionMacUseColorIcons(keyedOption(false, "useColorIcons", boolean))
    , m_optionDetailedDebug(keyedOption(false, "detailedDebug", text))
    , m_optionUseSoftwareOpenGL(keyedOption(false, "useSoftwareOpenGL", boolean))
    , m_optionDisableLatencyTest(keyedOption(false, "disableLatencyTest", boolean))
    , m_optionLightSkin(new SettingOption(false, false))
    , m_optionWintun(keyedOption(false, "wintun", boolean))
    , m_optionForceReconnectOnSleepResume(
          keyedOption(false, "forceReconnectOnSleepResume", boolean))
    , m_appVersion(QStringLiteral(ZAVIX_VERSION))
{
    m_favoriteModel.setSourceModel(&m_locations);
    qRegisterMetaType<QQmlApplicationEngine *>("QQmlApplicationEngine*");
    // QML reads these through properties and list rows: the shared pointers own them, never
    // the script engine.
    for (const SettingOption::Ptr &option : allOptions())
        QQmlEngine::setObjectOwnership(option.data(), QQmlEngine::CppOwnership);

    ScopeTimer timer(QStringLiteral("Model::Model"));

    ALog::setInfoEnabled(m_optionDetailedDebug->value());
    qInfo() << "Detailed Debug" << m_optionDetailedDebug->value();

    logWindowsVersion();
    qInfo() << "P1";

    fillOptionTexts();
    setAppVersion(QStringLiteral(ZAVIX_VERSION));

    startConnectionThread();

    m_optionWintun->setEnabled(!m_optionLibreSSL->value());
    m_wintunEnabled = m_optionWintun->enabled();
    connect(m_optionWintun.data(), &SettingOption::enabledChanged, this,
        [this](bool enabled) { m_wintunEnabled = enabled; });

    // A veto must reach its receiver before the value changes: a direct connection.
    connect(m_optionLaunchOnSystemStart.data(), &SettingOption::beforValueChanged, this,
        &Model::optionBeforValueChanged, Qt::DirectConnection);
    for (const SettingOption::Ptr &option : { m_optionDoNotChangeDNS, m_optionDisableLANTraffic,
             m_optionGatewayRemoval, m_optionCensoredCountry, m_optionDisableDNS,
             m_optionMacUseColorIcons, m_optionDetailedDebug, m_optionUseSoftwareOpenGL,
             m_optionDisableLatencyTest, m_optionLightSkin, m_optionLibreSSL })
        connect(option.data(), &SettingOption::valueChanged, this, &Model::optionValueChanged);

    connect(SystemHelper::instance(), &SystemHelper::receiveSleep, this, &Model::receiveSleep);
    connect(SystemHelper::instance(), &SystemHelper::receiveWake, this, &Model::receiveWake);
    qInfo() << "P2";

    const QString skin
        = Settings::instance()->valueOrInit(QStringLiteral("skin"), QStringLiteral("1")).toString();
    setSkinType(skin == QLatin1String("1") ? Constants::SkinType_standart
                                           : Constants::SkinType_standart_light);

    if (m_optionSavePassword->value()) {
        QMutexLocker locker(&m_credentialsLock);
        m_username = Settings::instance()->readEncrypted(QStringLiteral("username")).trimmed();
        m_userpassword = Settings::instance()->readEncrypted(QStringLiteral("password")).trimmed();
    }

    m_optionDisableLANTraffic->setVisible(false);
    m_optionMacUseColorIcons->setVisible(false);
    qInfo() << "P3";
    m_locations.setItems({});
    qInfo() << "P4";

    buildCatalogue();
    buildNewsAndHelp();
    qInfo() << "P9";

    if (Connection *c = connection()) {
        // The connection lives in the worker thread: these arrive queued. The first keeps
        // connectionState (read by QML bindings) in step with the connection.
        connect(c, &ConnectStateObject::stateChanged, this,
            [this](Constants::ConnectState, Constants::ConnectState newState) {
                if (m_connectionState == newState)
                    return;
                m_connectionState = newState;
                emit connectionStateChanged(newState);
            });
        connect(c, &ConnectStateObject::stateChanged, this, &Model::onConnectionStateChanged);
        connect(c, &ConnectStateObject::error, this, &Model::onConnectionError);
    }
    qInfo() << "P10";
    qInfo() << "P11";

    m_trayIcon = new MTrayIcon(this, this, QString(), false);
    m_trayIcon->buildLocationsMenu();
    qInfo() << "P12";

    watchPrimaryScreen();
    qInfo() << "P13";

    checkLaunchOnSystemStart();
    recalcDisplay();
}

Model::~Model()
{
    if (m_connectionThread) {
        if (!m_started && m_connectionThread->isRunning()) {
            // A worker that never created its connection may never end either: deleting a
            // running thread would abort the process, so it is given a moment and else left.
            m_connectionThread->requestInterruption();
            if (!m_connectionThread->wait(5000))
                qWarning() << Q_FUNC_INFO << "the connection worker does not end; left running";
            else
                delete m_connectionThread;
        } else {
            // Never deleted while it runs, whatever bound finalize has.
            ConnectionThread::finalizeAndDelete(m_connectionThread);
        }
        m_connectionThread = nullptr;
    }
    delete m_trayIcon;
    m_trayIcon = nullptr;
    qDebug() << Q_FUNC_INFO;
}

QList<SettingOption::Ptr> Model::allOptions() const
{
    return { m_optionSavePassword, m_optionMinimizeOnClose, m_optionStartMinimized,
        m_optionAutoConnectOnLaunch, m_optionLaunchOnSystemStart, m_optionGatewayRemoval,
        m_optionCensoredCountry, m_optionBlockIPV6, m_optionDisableDNS, m_optionDoNotChangeDNS,
        m_optionLowerMTU, m_optionLibreSSL, m_optionDisableLANTraffic,
        m_optionProtocolPortOnConnectPage, m_optionConnectWhenChoosingNewLocation,
        m_optionMacUseColorIcons, m_optionDetailedDebug, m_optionUseSoftwareOpenGL,
        m_optionDisableLatencyTest, m_optionLightSkin, m_optionWintun,
        m_optionForceReconnectOnSleepResume };
}

void Model::logWindowsVersion()
{
    OSVERSIONINFOW info;
    static_assert(sizeof(info) == 276, "OSVERSIONINFOW has the Windows layout");
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info))
        qWarning() << "windows version ex: not available, error" << GetLastError();
    qDebug() << "windows version ex: ";
    qDebug() << "dwMajorVersion: " << info.dwMajorVersion;
    qDebug() << "dwMinorVersion: " << info.dwMinorVersion;
    qDebug() << "dwBuildNumber: " << info.dwBuildNumber;
    qDebug() << "dwPlatformId: " << info.dwPlatformId;
    m_windowsMajorVersion = info.dwMajorVersion;
    m_windowsMinorVersion = info.dwMinorVersion;
}

bool Model::waitForWorkerConnection(ConnectionThread *thread, int timeoutMs)
{
    return thread->waitForConnection(timeoutMs);
}

void Model::startConnectionThread()
{
    m_connectionThread = new ConnectionThread(&m_workerView);
    m_connectionThread->askState(Constants::RequestedAction_None);
    m_connectionThread->start(QThread::InheritPriority);
    m_started = waitForWorkerConnection(m_connectionThread, workerStartTimeoutMs);
    if (!m_started)
        qCritical() << Q_FUNC_INFO
                    << (m_connectionThread->isFinished()
                               ? "the connection worker ended without creating its connection"
                               : "the connection worker did not create its connection in time");
}

void Model::buildCatalogue()
{
    struct Entry
    {
        Constants::ProtocolType type;
        QStringList ports;
    };
    const QList<Entry> openVpn {
        { Constants::ProtocolType_OPENVPN_ECC,
            { "UDP-4431", "UDP-1993", "UDP-5501", "UDP-43800", "UDP-60060", "TCP-8089", "TCP-1995",
                "TCP-19995" } },
        { Constants::ProtocolType_OPENVPN256,
            { "UDP-18000", "UDP-50050", "UDP-57432", "UDP-65100", "TCP-2121", "TCP-18333",
                "TCP-15900" } },
        { Constants::ProtocolType_OPENVPN128,
            { "UDP-53", "UDP-88", "UDP-12200", "UDP-26000", "TCP-80", "TCP-88", "TCP-12200",
                "TCP-26000" } },
        { Constants::ProtocolType_OPENVPN_XOR,
            { "UDP-27000", "UDP-27001", "UDP-27002", "UDP-27003", "UDP-6113", "TCP-443", "TCP-993",
                "TCP-6112", "TCP-27036" } },
    };
    auto makeProtocol = [](Constants::ProtocolType type, const QStringList &portIds) {
        Protocol::Ptr protocol = makeOwnedItem<Protocol>(type);
        QList<Port::Ptr> ports;
        for (const QString &id : portIds)
            ports << makeOwnedItem<Port>(id);
        protocol->ports()->setItems(ports);
        return protocol;
    };

    QList<Protocol::Ptr> protocols;
    for (const Entry &entry : openVpn)
        protocols << makeProtocol(entry.type, entry.ports);
    qInfo() << "P5";
    Protocol::Ptr ikev2 = makeProtocol(Constants::ProtocolType_IKEv2, { "Auto" });
    ikev2->setLocationType(Constants::LocationType_Ike);
    protocols << ikev2;
    protocols << makeProtocol(Constants::ProtocolType_L2TP, { "Auto" });
    qInfo() << "P6";
    protocols << makeProtocol(Constants::ProtocolType_PPTP, { "Auto" });

    const ProtocolSettingGroup::Ptr openVpnGroup(new ProtocolSettingGroup(
        QStringLiteral("openvpn"), QString(), false, QString(), QString()));
    const ProtocolSettingGroup::Ptr otherGroup(new ProtocolSettingGroup(
        QStringLiteral("not_openvpn"), QString(), false, QString(), QString()));
    m_protocolSettingGroups = { openVpnGroup, otherGroup };
    for (const Protocol::Ptr &protocol : qAsConst(protocols))
        protocol->setProtocolSettingGroup(protocol->isOpenVpn() ? openVpnGroup : otherGroup);
    protocolSettingGroupsConfigSettingsMigration(protocols);
    qInfo() << "P7";
    m_protocols.setItems(protocols);
    qInfo() << "P8";
}

void Model::buildNewsAndHelp()
{
    auto helpItem = [](const QString &name, const QString &pagePath) {
        return makeOwnedItem<HelpItem>(
            name, ServiceHosts::helpLink(pagePath), QStringLiteral("More >>"));
    };
    auto helpSection
        = [](const QString &name, const QString &comment, const QList<HelpItem::Ptr> &items) {
              HelpSection::Ptr section = makeOwnedItem<HelpSection>(name, comment);
              section->items()->setItems(items);
              return section;
          };

    // Shown until the news feed has been read. The feed's own placeholder entries (plain
    // repeated texts without a web address) are left out.
    const QString site = QStringLiteral("https://") + ServiceHosts::website;
    auto day = [](int d) {
        return QDateTime(QDate(2016, 10, d), QTime(0, 0));
    };
    m_news.setItems({
        makeOwnedItem<News>(QStringLiteral("1"), day(5), QStringLiteral("iOS App Released"),
            site + QStringLiteral("/features")),
        makeOwnedItem<News>(QStringLiteral("2"), day(6), QStringLiteral("Double-hop support"),
            site + QStringLiteral("/")),
        makeOwnedItem<News>(QStringLiteral("3"), day(7),
            QStringLiteral("Windows Client version 3.6 released"),
            site + QStringLiteral("/features")),
    });

    m_helpSections.setItems({
        helpSection(QStringLiteral("Essential"), QString(),
            { helpItem(QStringLiteral("VPN app options explained"),
                  QStringLiteral("/vpn-explained-windows")),
                helpItem(QStringLiteral("Important Privacy Measures for VPN Users"),
                    QStringLiteral("/kb/privacy-measures")),
                helpItem(QStringLiteral("What VPN Protocols to Use?"),
                    QStringLiteral("/what-vpn-protocols")),
                helpItem(QStringLiteral("How to test the VPN speed correctly"),
                    QStringLiteral("/kb/testing-vpn-speed")),
                helpItem(QStringLiteral("Instructions for Users in China"),
                    QStringLiteral("/kb/users-in-china")),
                helpItem(QStringLiteral("FAQ"), QStringLiteral("/faq")) }),
        helpSection(QStringLiteral("Tutorials, Troubleshooting"), QString(),
            { helpItem(
                  QStringLiteral("Software downloads and tutorials"), QStringLiteral("/tutorials")),
                helpItem(QStringLiteral("Knowledge Base"), QStringLiteral("/kb")),
                helpItem(QStringLiteral("Common problems, Troubleshooting"),
                    QStringLiteral("/kb/troubleshooting")) }),
        helpSection(QStringLiteral("Stay up to date"), QString(),
            { helpItem(QStringLiteral("Roadmap"), QStringLiteral("/roadmap")),
                helpItem(QStringLiteral("Software change log"),
                    QStringLiteral("/software-changelog")) }),
        helpSection(QStringLiteral("Get in touch"),
            QStringLiteral("Important: Before getting in touch, make sure you check the "
                           "resources above, as almost everything is already covered on site."),
            { helpItem(
                  QStringLiteral("Ticketing"), QStringLiteral("/submitticket.php?step=2&deptid=1")),
                helpItem(QStringLiteral("Contact methods"), QStringLiteral("/contact")) }),
    });
}

void Model::watchPrimaryScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    qInfo() << "geometry: " << screen->geometry();
    connect(screen, &QScreen::geometryChanged, this, &Model::onGeometryChanged);
    qInfo() << "availableGeometry: " << screen->availableGeometry();
    connect(screen, &QScreen::availableGeometryChanged, this, &Model::onAvailableGeometryChanged);
    qInfo() << "physicalDotsPerInch: " << screen->physicalDotsPerInch();
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, &Model::onDevicePixelRatioChanged);
    qInfo() << "physicalSize: " << screen->physicalSize();
    connect(screen, &QScreen::physicalSizeChanged, this, &Model::onPhysicalSizeChanged);
    connect(
        screen, &QScreen::physicalDotsPerInchChanged, this, &Model::onPhysicalDotsPerInchChanged);
    qInfo() << "logicalDotsPerInch: " << screen->logicalDotsPerInch();
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &Model::onLogicalDotsPerInchChanged);
    qInfo() << "virtualGeometry: " << screen->virtualGeometry();
    connect(screen, &QScreen::virtualGeometryChanged, this, &Model::onVirtualGeometryChanged);
    qInfo() << "refreshRate: " << screen->refreshRate();
    connect(screen, &QScreen::refreshRateChanged, this, &Model::onRefreshRateChanged);
}

Connection *Model::connection() const
{
    return m_connectionThread ? m_connectionThread->connection() : nullptr;
}

void Model::fillOptionTexts()
{
    m_optionMinimizeOnClose->setCaption(tr("Minimize on close"));
    m_optionStartMinimized->setCaption(tr("Start minimized"));
    m_optionAutoConnectOnLaunch->setCaption(tr("Auto-connect on Software launch"));
    m_optionAutoConnectOnLaunch->setDescription(
        tr("Auto-connect using last used location and protocol settings"));
    m_optionLaunchOnSystemStart->setCaption(tr("Launch on system start"));
    m_optionGatewayRemoval->setCaption(tr("Kill switch (OpenVPN only)"));
    m_optionGatewayRemoval->setDescription(
        tr("Disable Internet access if the VPN is disconnected. Connectivity can be restored by "
           "clicking the \"Disable killswitch\" button below the Connection button or in the "
           "System Tray menu. Connectivity is also restored on system reboot."));
    m_optionCensoredCountry->setCaption(tr("I am in China or other censored country"));
    m_optionCensoredCountry->setDescription(
        tr("Get the alternative server list in 'China Optimized' locations category"));
    m_optionBlockIPV6->setCaption(tr("Block IPv6 (Windows Firewall needs to be enabled)"));
    m_optionDisableDNS->setCaption(tr("Disable DNS on physical NIC on-connect"));
    m_optionDisableDNS->setDescription(
        tr("Remove DNS resolver(s) on physical network adapters. Normally not needed. Enable only "
           "if you experience DNS leaks."));
    m_optionDoNotChangeDNS->setCaption(tr("Do not change DNS on-connect"));
    m_optionDoNotChangeDNS->setDescription(
        tr("You must use a public DNS resolver on physical NIC, not DHCP. Enable if you face "
           "problems with the DNS assignment."));
    m_optionLowerMTU->setCaption(tr("Lower MTU (experimental)"));
    m_optionLowerMTU->setDescription(tr("This could improve speed and reliability."));
    m_optionLibreSSL->setCaption(tr("LibreSSL instead of OpenSSL"));
    m_optionLibreSSL->setDescription(
        tr("More secure, can be slower than OpenSSL on connections of 80+ Mbps"));
    m_optionDisableLANTraffic->setCaption(tr("Disable LAN Traffic"));
    m_optionProtocolPortOnConnectPage->setCaption(tr("Protocol/Port selection in Connect tab"));
    m_optionConnectWhenChoosingNewLocation->setCaption(
        tr("Auto-connect when choosing new location"));
    m_optionMacUseColorIcons->setCaption(tr("Use blue/red icons in status menu bar"));
    m_optionDetailedDebug->setCaption(tr("Detailed debug in log"));
    m_optionDetailedDebug->setDescription(tr("Increase debug verbosity in the connection log."));
    m_optionUseSoftwareOpenGL->setCaption(tr("Use alternative graphics rendering engine"));
    m_optionUseSoftwareOpenGL->setDescription(
        tr("Enable this only if you face a problem with graphical rendering of the VPN client "
           "app."));
    m_optionDisableLatencyTest->setCaption(tr("Disable latency test"));
    m_optionLightSkin->setCaption(tr("Light Theme"));
    m_optionLightSkin->setDescription(tr("Use light / dark theme"));
    m_optionWintun->setCaption(tr("Use wintun driver if installed (experimental)"));
    m_optionWintun->setDescription(tr("Check the <a href=\"%1\">KB article</a> for more details.")
                                       .arg(ServiceHosts::helpLink(QStringLiteral("/vpn-wintun"))));
    m_optionForceReconnectOnSleepResume->setCaption(tr("Force reconnect on sleep resume"));
    m_optionForceReconnectOnSleepResume->setDescription(
        tr("Enable if you face problems reconnecting after sleep."));

    m_optionModelPreferences.setItems({ m_optionMinimizeOnClose, m_optionStartMinimized,
        m_optionLightSkin, m_optionAutoConnectOnLaunch, m_optionLaunchOnSystemStart,
        m_optionConnectWhenChoosingNewLocation, m_optionMacUseColorIcons });
    m_optionModelAdvanced.setItems({ m_optionGatewayRemoval, m_optionDisableLANTraffic,
        m_optionCensoredCountry, m_optionProtocolPortOnConnectPage,
        m_optionForceReconnectOnSleepResume, m_optionWintun, m_optionBlockIPV6, m_optionDisableDNS,
        m_optionDoNotChangeDNS, m_optionLowerMTU, m_optionLibreSSL, m_optionDetailedDebug,
        m_optionUseSoftwareOpenGL, m_optionDisableLatencyTest });
}

void Model::optionBeforValueChanged(bool oldValue, bool newValue, bool &cancel)
{
    Q_UNUSED(oldValue)
    qDebug() << Q_FUNC_INFO << sender();
    if (sender() == m_optionLaunchOnSystemStart.data()) {
        if (!launchOnSystemStartApply(newValue))
            cancel = true;
        return;
    }
    qDebug() << "void Model::optionBeforValueChanged(bool, bool, bool&)"
             << "unhandled call";
}

void Model::optionValueChanged(bool newValue)
{
    QObject *option = sender();
    qDebug() << Q_FUNC_INFO << option << newValue;
    if (option == m_optionGatewayRemoval.data()) {
        if (connectionState() == Constants::ConnectState_Connected)
            restoreDefaultRoute(true, true);
        updateDependedOptions();
    } else if (option == m_optionCensoredCountry.data()) {
        setGetLocationsState(QStringLiteral("updating locations..."));
        restartLocationsFetch();
    } else if (option == m_optionDisableDNS.data() || option == m_optionDoNotChangeDNS.data()) {
        updateDependedOptions();
    } else if (option == m_optionDetailedDebug.data()) {
        ALog::setInfoEnabled(newValue);
    } else if (option == m_optionLightSkin.data()) {
        setSkinType(newValue ? Constants::SkinType_standart_light : Constants::SkinType_standart);
    } else if (option == m_optionUseSoftwareOpenGL.data()) {
        showToast(tr("The change will take effect after you restart the program."));
    } else if (option == m_optionMacUseColorIcons.data()) {
        if (m_trayIcon)
            m_trayIcon->reloadIconImage();
    } else if (option == m_optionLibreSSL.data()) {
        m_optionWintun->setEnabled(!newValue);
    }
    // The LAN-traffic and latency-test options are read where they are needed.
}

void Model::updateDependedOptions()
{
    try {
        ScopeTimer timer(QStringLiteral("updateDependedOptions"));
        if (m_optionDisableDNS->value())
            m_optionDoNotChangeDNS->setValue(false);
        if (m_optionDoNotChangeDNS->value())
            m_optionDisableDNS->setValue(false);
        m_optionDisableDNS->setEnabled(!m_optionDoNotChangeDNS->value());
        m_optionDoNotChangeDNS->setEnabled(!m_optionDisableDNS->value());
        m_optionDisableLANTraffic->setEnabled(m_optionGatewayRemoval->value());
        setIsRestoreGwAvailable(SystemHelper::instance()->isDefaultRouteRemoved(false)
            && connectionState() == Constants::ConnectState_Disconnected);
    }
    CATCHALL("Model::updateDependedOptions")
}

// What the connection worker reads and writes of the model.

bool Model::WorkerView::optionDoNotChangeDNS() const
{
    return m->m_optionDoNotChangeDNS->value();
}

bool Model::WorkerView::optionDisableDNS() const
{
    return m->m_optionDisableDNS->value();
}

bool Model::WorkerView::optionGatewayRemoval() const
{
    return m->m_optionGatewayRemoval->value();
}

bool Model::WorkerView::optionDisableLANTraffic() const
{
    return m->m_optionDisableLANTraffic->value();
}

bool Model::WorkerView::optionWintunInUse() const
{
    return m->m_optionWintun->value() && m->m_wintunEnabled;
}

void Model::WorkerView::disableOptionBlockIPV6()
{
    // The option belongs to the GUI thread, where QML reads its enabled flag.
    SettingOption *option = m->m_optionBlockIPV6.data();
    QMetaObject::invokeMethod(
        option, [option] { option->setEnabled(false); }, Qt::QueuedConnection);
}

QString Model::WorkerView::username() const
{
    return m->username();
}

QString Model::WorkerView::userpassword() const
{
    return m->userpassword();
}

bool Model::WorkerView::changingLocationFlag() const
{
    return m->changingLocationFlag();
}

Constants::ConnectState Model::WorkerView::visualConnectionState() const
{
    return m->visualConnectionState();
}

void Model::WorkerView::setVisualConnectionState(Constants::ConnectState state)
{
    m->setVisualConnectionState(state);
}

void Model::WorkerView::setIsRestoreDNSAvailable(bool available)
{
    m->setIsRestoreDNSAvailable(available);
}

void Model::WorkerView::setIsRestoreGwFormConfigAvailable(bool available)
{
    m->setIsRestoreGwFormConfigAvailable(available);
}

void Model::WorkerView::setIsRestoreGwAvailable(bool available)
{
    m->setIsRestoreGwAvailable(available);
}

void Model::WorkerView::restoreDNSNic(bool updateExternalInfo)
{
    m->restoreDNSNic(updateExternalInfo);
}
