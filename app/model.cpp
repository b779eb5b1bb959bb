// Construction, start, options and destruction of the view model.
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
#include "services/getlocations.h"
#include "services/updatemanager.h"
#include "system/systemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QScreen>
#include <QThread>

#include <cstring>

const QString Model::applicationTitle = QStringLiteral("ZAVIX Client Software");

namespace {

// The period of the background refresh (refreshTimerEvent) and of the debug load test.
constexpr int refreshIntervalMs = 600000;
// The debug load test's period; its timer is started in start() only when the debug load test is
// switched on.
constexpr int loadTestIntervalMs = 5000;

// Where an option's value is kept: its key holds "true"/"false" as text, or a boolean; or it
// is not stored at all.
enum class OptionStorage { Text, Boolean, None };

// The preference page that lists an option; rows of a page appear on it in table order.
enum class OptionPage { None, Preferences, Advanced };

} // namespace

// One row of the options table. `member` is a pointer to member, so the same row lets construction
// assign the option (this->*row.member = …) and lets allOptions and fillOptionTexts read it back,
// with no per-option code.
struct Model::OptionRow
{
    // The Model field that holds this row's option; each row names a different field, so each
    // option is made once.
    SettingOption::Ptr Model::*member;
    // The settings key, as Latin-1 text; null on the one row stored nowhere, where makeOption
    // never reads it.
    const char *key;
    // The value the option starts with when nothing is stored under its key.
    bool byDefault;
    // Text rows keep "true"/"false" as text under the key, Boolean rows a boolean; None keeps
    // nothing.
    OptionStorage storage;
    // Untranslated; fillOptionTexts passes it through tr(). Null (the saved-password row) leaves
    // the option without a caption.
    const char *caption;
    const char *description;
    // A help page whose link takes the place of "%1" in the description.
    const char *descriptionLink;
    // Which page lists the option; None (the saved-password row) puts it on neither page.
    OptionPage page;
};

// Every option of the view model, once: construction, allOptions(), the texts and both pages
// read this table. Adding an option is a row here plus its property, getter and member in
// model.h.
const QList<Model::OptionRow> &Model::optionRows()
{
    using S = OptionStorage;
    using P = OptionPage;
    // Built once, at the first call, and kept for the process; the order of rows is the order in
    // which allOptions returns the options and in which each page shows its rows.
    static const QList<OptionRow> rows {
        { &Model::m_optionSavePassword, "savePass", true, S::Text, nullptr, nullptr, nullptr,
            P::None },

        { &Model::m_optionMinimizeOnClose, "minimizeOnClose2", true, S::Text,
            QT_TR_NOOP("Minimize on close"), nullptr, nullptr, P::Preferences },
        { &Model::m_optionStartMinimized, "startMinimized", false, S::Boolean,
            QT_TR_NOOP("Start minimized"), nullptr, nullptr, P::Preferences },
        { &Model::m_optionLightSkin, nullptr, false, S::None, QT_TR_NOOP("Light Theme"),
            QT_TR_NOOP("Use light / dark theme"), nullptr, P::Preferences },
        { &Model::m_optionAutoConnectOnLaunch, "AutoConnect", false, S::Text,
            QT_TR_NOOP("Auto-connect on Software launch"),
            QT_TR_NOOP("Auto-connect using last used location and protocol settings"), nullptr,
            P::Preferences },
        { &Model::m_optionLaunchOnSystemStart, "LaunchAtStartup", false, S::Text,
            QT_TR_NOOP("Launch on system start"), nullptr, nullptr, P::Preferences },
        { &Model::m_optionConnectWhenChoosingNewLocation, "ConnectWhenChoosingNewLocation", true,
            S::Boolean, QT_TR_NOOP("Auto-connect when choosing new location"), nullptr, nullptr,
            P::Preferences },
        { &Model::m_optionMacUseColorIcons, "useColorIcons", false, S::Boolean,
            QT_TR_NOOP("Use blue/red icons in status menu bar"), nullptr, nullptr, P::Preferences },

        { &Model::m_optionGatewayRemoval, "VpnDropProtection", false, S::Text,
            QT_TR_NOOP("Kill switch (OpenVPN only)"),
            QT_TR_NOOP("Disable Internet access if the VPN is disconnected. Connectivity can be "
                       "restored by clicking the \"Disable killswitch\" button below the "
                       "Connection button or in the System Tray menu. Connectivity is also "
                       "restored on system reboot."),
            nullptr, P::Advanced },
        { &Model::m_optionDisableLANTraffic, "disableLANTraffic", false, S::Boolean,
            QT_TR_NOOP("Disable LAN Traffic"), nullptr, nullptr, P::Advanced },
        { &Model::m_optionCensoredCountry, "useAlternativeAPIServer", false, S::Boolean,
            QT_TR_NOOP("I am in China or other censored country"),
            QT_TR_NOOP("Get the alternative server list in 'China Optimized' locations category"),
            nullptr, P::Advanced },
        { &Model::m_optionProtocolPortOnConnectPage, "ProtocolPortOnConnectPage", false, S::Boolean,
            QT_TR_NOOP("Protocol/Port selection in Connect tab"), nullptr, nullptr, P::Advanced },
        { &Model::m_optionForceReconnectOnSleepResume, "forceReconnectOnSleepResume", false,
            S::Boolean, QT_TR_NOOP("Force reconnect on sleep resume"),
            QT_TR_NOOP("Enable if you face problems reconnecting after sleep."), nullptr,
            P::Advanced },
        { &Model::m_optionWintun, "wintun", false, S::Boolean,
            QT_TR_NOOP("Use wintun driver if installed (experimental)"),
            QT_TR_NOOP("Check the <a href=\"%1\">KB article</a> for more details."), "/vpn-wintun",
            P::Advanced },
        { &Model::m_optionBlockIPV6, "blockIPv6", true, S::Text,
            QT_TR_NOOP("Block IPv6 (Windows Firewall needs to be enabled)"), nullptr, nullptr,
            P::Advanced },
        { &Model::m_optionDisableDNS, "disableDNSOnPhysicalNIC", false, S::Text,
            QT_TR_NOOP("Disable DNS on physical NIC on-connect"),
            QT_TR_NOOP("Remove DNS resolver(s) on physical network adapters. Normally not "
                       "needed. Enable only if you experience DNS leaks."),
            nullptr, P::Advanced },
        { &Model::m_optionDoNotChangeDNS, "dontDNS", false, S::Boolean,
            QT_TR_NOOP("Do not change DNS on-connect"),
            QT_TR_NOOP("You must use a public DNS resolver on physical NIC, not DHCP. Enable if "
                       "you face problems with the DNS assignment."),
            nullptr, P::Advanced },
        { &Model::m_optionLowerMTU, "lowerMTU", false, S::Text,
            QT_TR_NOOP("Lower MTU (experimental)"),
            QT_TR_NOOP("This could improve speed and reliability."), nullptr, P::Advanced },
        { &Model::m_optionLibreSSL, "useOpenVPNInsteadOpenSSL", false, S::Boolean,
            QT_TR_NOOP("LibreSSL instead of OpenSSL"),
            QT_TR_NOOP("More secure, can be slower than OpenSSL on connections of 80+ Mbps"),
            nullptr, P::Advanced },
        { &Model::m_optionDetailedDebug, "detailedDebug", false, S::Text,
            QT_TR_NOOP("Detailed debug in log"),
            QT_TR_NOOP("Increase debug verbosity in the connection log."), nullptr, P::Advanced },
        { &Model::m_optionUseSoftwareOpenGL, "useSoftwareOpenGL", false, S::Boolean,
            QT_TR_NOOP("Use alternative graphics rendering engine"),
            QT_TR_NOOP("Enable this only if you face a problem with graphical rendering of the "
                       "VPN client app."),
            nullptr, P::Advanced },
        { &Model::m_optionDisableLatencyTest, "disableLatencyTest", false, S::Boolean,
            QT_TR_NOOP("Disable latency test"), nullptr, nullptr, P::Advanced },
    };
    // A reference to the static list, so callers can keep it for as long as the process runs.
    return rows;
}

// A stored option is bound to its key, visible and enabled, without texts yet (fillOptionTexts
// gives them); an option that is not stored holds its default in memory.
SettingOption::Ptr Model::makeOption(const OptionRow &row)
{
    // Only the light theme row is stored nowhere; its value lives only in the option object.
    if (row.storage == OptionStorage::None)
        return SettingOption::Ptr(new SettingOption(row.byDefault, false));
    // The Text flag tells the option which of the two stored forms its key holds, so a Text row
    // reads "true" and a Boolean row reads true as the same value.
    return SettingOption::Ptr(new SettingOption(row.byDefault, QString::fromLatin1(row.key),
        row.storage == OptionStorage::Text, true, true, QString()));
}

// Order matters here: the options are made first because the steps after them read their values at
// once (detailed debug, wintun, saved password), and the worker thread is started before anything
// connects to connection(). main passes nullptr and sets the engine afterwards with
// setQmlApplicationEngine.
Model::Model(QQmlApplicationEngine *engine)
    : QObject(nullptr)
    , m_qmlApplicationEngine(engine)
    , m_appVersion(QStringLiteral(ZAVIX_VERSION))
{
    // Started first so that it runs while the rest of construction does; its result is read only
    // at the end, by checkLaunchOnSystemStart.
    QFuture<StartupTask::TaskQuery> launchOnSystemStartQuery = startLaunchOnSystemStartQuery();
    // Each option field is assigned here before any line below reads it; until then the fields are
    // null shared pointers.
    for (const OptionRow &row : optionRows())
        this->*row.member = makeOption(row);
    // The favourites model takes m_locations as its source, so it follows each later setItems on
    // the locations list.
    m_favoriteModel.setSourceModel(&m_locations);
    // Registers the pointer type under this name, so it can travel in QVariant values and queued
    // signals.
    qRegisterMetaType<QQmlApplicationEngine *>("QQmlApplicationEngine*");
    // QML reads these through properties and list rows: the shared pointers own them, never
    // the script engine.
    for (const SettingOption::Ptr &option : allOptions())
        QQmlEngine::setObjectOwnership(option.data(), QQmlEngine::CppOwnership);

    ScopeTimer timer(QStringLiteral("Model::Model"));

    // Info logging follows the stored detailed-debug option from the start; optionValueChanged
    // keeps it in step afterwards.
    ALog::setInfoEnabled(m_optionDetailedDebug->value());
    qInfo() << "Detailed Debug" << m_optionDetailedDebug->value();

    // Fills m_windowsMajorVersion and m_windowsMinorVersion before anything later reads them.
    logWindowsVersion();
    qInfo() << "P1";

    // Gives the translated captions and descriptions and fills both preference pages; it needs
    // every option to be made already.
    fillOptionTexts();
    setAppVersion(QStringLiteral(ZAVIX_VERSION));

    // Blocks until the worker has made its connection or workerStartTimeoutMs has passed; on
    // failure m_started stays false, connection() may stay null, and start() then refuses to run.
    startConnectionThread();

    // Wintun cannot be chosen while LibreSSL is on; optionValueChanged keeps the same rule when
    // LibreSSL changes later.
    m_optionWintun->setEnabled(!m_optionLibreSSL->value());
    // A plain copy of the enabled flag, kept in step by the connection below, which
    // WorkerView::optionWintunInUse reads from the worker thread.
    m_wintunEnabled = m_optionWintun->enabled();
    connect(m_optionWintun.data(), &SettingOption::enabledChanged, this,
        [this](bool enabled) { m_wintunEnabled = enabled; });

    // A veto must reach its receiver before the value changes: a direct connection.
    connect(m_optionLaunchOnSystemStart.data(), &SettingOption::beforValueChanged, this,
        &Model::optionBeforValueChanged, Qt::DirectConnection);
    // optionValueChanged tells these options apart by their sender; an option left out of this
    // list changes its value without any of the side effects handled there.
    for (const SettingOption::Ptr &option : { m_optionDoNotChangeDNS, m_optionDisableLANTraffic,
             m_optionGatewayRemoval, m_optionCensoredCountry, m_optionDisableDNS,
             m_optionMacUseColorIcons, m_optionDetailedDebug, m_optionUseSoftwareOpenGL,
             m_optionDisableLatencyTest, m_optionLightSkin, m_optionLibreSSL })
        connect(option.data(), &SettingOption::valueChanged, this, &Model::optionValueChanged);

    // Sleep and wake reports come from the system layer's single instance.
    connect(SystemHelper::instance(), &SystemHelper::receiveSleep, this, &Model::receiveSleep);
    connect(SystemHelper::instance(), &SystemHelper::receiveWake, this, &Model::receiveWake);
    qInfo() << "P2";

    // "1" selects the standard skin and any other stored text the light one: a stored "2", for
    // example, gives SkinType_standart_light.
    const QString skin
        = Settings::instance()->valueOrInit(QStringLiteral("skin"), QStringLiteral("1")).toString();
    setSkinType(skin == QLatin1String("1") ? Constants::SkinType_standart
                                           : Constants::SkinType_standart_light);

    // The stored credentials are read only while saving the password is on; otherwise the user
    // name and password stay empty.
    if (m_optionSavePassword->value()) {
        QMutexLocker locker(&m_credentialsLock);
        // Read under m_credentialsLock, the lock the credentials are kept under; the worker thread
        // reads them through WorkerView.
        m_username = Settings::instance()->readEncrypted(QStringLiteral("username")).trimmed();
        m_userpassword = Settings::instance()->readEncrypted(QStringLiteral("password")).trimmed();
    }

    // Both options keep their stored values and their places in the table; they are only hidden.
    m_optionDisableLANTraffic->setVisible(false);
    m_optionMacUseColorIcons->setVisible(false);
    qInfo() << "P3";
    // Empty until the fetch begun in start() delivers the locations.
    m_locations.setItems({});
    qInfo() << "P4";

    // The protocol catalogue and the placeholder news and help are fixed in code; nothing here
    // waits for the network.
    buildCatalogue();
    buildNewsAndHelp();
    qInfo() << "P9";

    // Null when the worker did not come up in time; then no state is followed, and start() refuses
    // to run anyway.
    if (Connection *c = connection()) {
        // The connection lives in the worker thread: these arrive queued, each state with the
        // error flag it came with. connectionState (read by QML bindings) is kept in step with
        // the connection.
        connect(c, &ConnectStateObject::stateReported, this,
            [this](Constants::ConnectState oldState, Constants::ConnectState newState,
                bool withError) {
                // Worked out before the assignment: a repeated report of the same state still
                // reaches applyConnectionState but emits no change.
                const bool changed = m_connectionState != newState;
                m_connectionState = newState;
                // Announced once the model has followed the change: a page that reads the new
                // state never sees what belonged to the old one (the old tunnel's address).
                applyConnectionState(oldState, newState, withError);
                // Emitted last, so a receiver reading connectionState sees both the new value and
                // the model already updated for it.
                if (changed)
                    emit connectionStateChanged(newState);
            });
        // Error reports from the worker's connection arrive on the GUI thread as well.
        connect(c, &ConnectStateObject::error, this, &Model::onConnectionError);
    }
    qInfo() << "P10";
    qInfo() << "P11";

    // The tray icon is owned here and deleted in the destructor, after the worker has ended.
    m_trayIcon = new MTrayIcon(this, this, QString(), false);
    // At this point the locations list is still empty.
    m_trayIcon->buildLocationsMenu();
    // The menu offers what the connect page offers, as it changes (the worker's changes arrive
    // queued).
    for (auto changed : { &Model::visualConnectionStateChanged, &Model::connectionStateChanged })
        connect(this, changed, m_trayIcon, &MTrayIcon::updateEntries);
    // The tray's entries are rebuilt on each of these changes, so the tray menu never offers an
    // action the connect page would refuse.
    connect(this, &Model::changingLocationFlagChanged, m_trayIcon, &MTrayIcon::updateEntries);
    connect(this, &Model::isRestoreGwAvailableChanged, m_trayIcon, &MTrayIcon::updateEntries);
    qInfo() << "P12";

    // Only the screen that is primary now is watched; with no primary screen nothing is watched.
    watchPrimaryScreen();
    qInfo() << "P13";

    // Consumes the query started at the top of the constructor.
    checkLaunchOnSystemStart(launchOnSystemStartQuery);
    recalcDisplay();
}

// m_started false means the worker never made its connection, so its finalize path cannot be
// relied on; otherwise the thread is handed to finalizeAndDelete.
Model::~Model()
{
    if (m_connectionThread) {
        // A thread that has already finished is deleted through finalizeAndDelete like any other.
        if (!m_started && m_connectionThread->isRunning()) {
            // A worker that never created its connection may never end either: deleting a
            // running thread would abort the process, so it is given a moment and else left.
            m_connectionThread->requestInterruption();
            // Five seconds at most; a thread still running afterwards is never deleted, and its
            // object is left behind with it.
            if (!m_connectionThread->wait(5000))
                qWarning() << Q_FUNC_INFO << "the connection worker does not end; left running";
            else
                delete m_connectionThread;
        } else {
            // Never deleted while it runs, whatever bound finalize has.
            ConnectionThread::finalizeAndDelete(m_connectionThread);
        }
        // Cleared on every path, so connection() returns null from here on.
        m_connectionThread = nullptr;
    }
    // Deleted after the worker has ended or been left.
    delete m_trayIcon;
    m_trayIcon = nullptr;
    qDebug() << Q_FUNC_INFO;
}

// Copies of the shared pointers, in table order; the options themselves are not copied.
QList<SettingOption::Ptr> Model::allOptions() const
{
    QList<SettingOption::Ptr> options;
    for (const OptionRow &row : optionRows())
        options << this->*row.member;
    return options;
}

// GetVersionExW is the Windows call; on other systems platform/win/winkernel.h supplies the name,
// with a layout the static assertion below checks.
void Model::logWindowsVersion()
{
    OSVERSIONINFOW info;
    // Fails the build when the structure does not have the Windows layout of 276 bytes that the
    // size field below announces.
    static_assert(sizeof(info) == 276, "OSVERSIONINFOW has the Windows layout");
    // Zeroed first, so a failed call logs zeros and leaves both version fields at 0 rather than at
    // garbage.
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    // A failure is only logged; the zeroed fields are still logged and stored.
    if (!GetVersionExW(&info))
        qWarning() << "windows version ex: not available, error" << GetLastError();
    qDebug() << "windows version ex: ";
    qDebug() << "dwMajorVersion: " << info.dwMajorVersion;
    qDebug() << "dwMinorVersion: " << info.dwMinorVersion;
    qDebug() << "dwBuildNumber: " << info.dwBuildNumber;
    qDebug() << "dwPlatformId: " << info.dwPlatformId;
    // Kept for later reads; both are 0 when the call failed.
    m_windowsMajorVersion = info.dwMajorVersion;
    m_windowsMinorVersion = info.dwMinorVersion;
}

// False when the worker has not made its connection within timeoutMs, whether it has ended or is
// still running.
bool Model::waitForWorkerConnection(ConnectionThread *thread, int timeoutMs)
{
    return thread->waitForConnection(timeoutMs);
}

// The requested action is set to none before the thread runs, so the worker begins with nothing
// asked of it.
void Model::startConnectionThread()
{
    m_connectionThread = new ConnectionThread(&m_workerView);
    // Called on the thread object before start(), while no worker thread is running yet.
    m_connectionThread->askState(Constants::RequestedAction_None);
    m_connectionThread->start(QThread::InheritPriority);
    // m_started decides both whether start() runs and which path the destructor takes.
    m_started = waitForWorkerConnection(m_connectionThread, workerStartTimeoutMs);
    // isFinished tells a worker that ended without its connection from one that is still busy.
    if (!m_started)
        qCritical() << Q_FUNC_INFO
                    << (m_connectionThread->isFinished()
                               ? "the connection worker ended without creating its connection"
                               : "the connection worker did not create its connection in time");
}

// Builds seven protocols in a fixed order: the four OpenVPN variants with their port lists, then
// IKEv2, L2TP and PPTP with the single port "Auto". Every protocol joins one of two setting groups
// before the migration and before the list is published.
void Model::buildCatalogue()
{
    struct Entry
    {
        Constants::ProtocolType type;
        QStringList ports;
    };
    // The port names are kept as written, protocol name and number; the order of entries is the
    // order of the protocols, and each list is the order of that protocol's ports.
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
    // Makes the protocol, then one port for each id, in the given order, and gives the ports to
    // the protocol's port list.
    auto makeProtocol = [](Constants::ProtocolType type, const QStringList &portIds) {
        Protocol::Ptr protocol = makeOwnedItem<Protocol>(type);
        QList<Port::Ptr> ports;
        for (const QString &id : portIds)
            ports << makeOwnedItem<Port>(id);
        protocol->ports()->setItems(ports);
        return protocol;
    };

    QList<Protocol::Ptr> protocols;
    // The OpenVPN protocols come first in the list, in table order.
    for (const Entry &entry : openVpn)
        protocols << makeProtocol(entry.type, entry.ports);
    qInfo() << "P5";
    // Only IKEv2 gets a location type of its own; every other protocol keeps the one it was made
    // with.
    Protocol::Ptr ikev2 = makeProtocol(Constants::ProtocolType_IKEv2, { "Auto" });
    ikev2->setLocationType(Constants::LocationType_Ike);
    protocols << ikev2;
    // L2TP and PPTP, like IKEv2, have just the one port "Auto".
    protocols << makeProtocol(Constants::ProtocolType_L2TP, { "Auto" });
    qInfo() << "P6";
    protocols << makeProtocol(Constants::ProtocolType_PPTP, { "Auto" });

    // Two groups: each OpenVPN protocol shares one and the other three share the second, so a
    // setting saved in a group (the kill switch in optionValueChanged) holds for the whole family.
    const ProtocolSettingGroup::Ptr openVpnGroup(new ProtocolSettingGroup(
        QStringLiteral("openvpn"), QString(), false, QString(), QString()));
    const ProtocolSettingGroup::Ptr otherGroup(new ProtocolSettingGroup(
        QStringLiteral("not_openvpn"), QString(), false, QString(), QString()));
    m_protocolSettingGroups = { openVpnGroup, otherGroup };
    // A protocol joins a group by isOpenVpn, so the four OpenVPN variants land in openVpnGroup.
    for (const Protocol::Ptr &protocol : qAsConst(protocols))
        protocol->setProtocolSettingGroup(protocol->isOpenVpn() ? openVpnGroup : otherGroup);
    // Runs once every protocol has its group and before the list is published, so the page never
    // shows the values from before the migration.
    protocolSettingGroupsConfigSettingsMigration(protocols);
    qInfo() << "P7";
    // Published last, after the groups and the migration.
    m_protocols.setItems(protocols);
    qInfo() << "P8";
}

// Fills the placeholder news list and the four help sections; every help link is made by
// ServiceHosts::helpLink from a path on the help site.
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
    // day(d) is midnight on day d of the fixed month the placeholder news items carry.
    auto day = [](int d) {
        return QDateTime(QDate(2016, 10, d), QTime(0, 0));
    };
    // Three placeholder items with the ids "1" to "3", each linking to a page of the website.
    m_news.setItems({
        makeOwnedItem<News>(QStringLiteral("1"), day(5), QStringLiteral("iOS App Released"),
            site + QStringLiteral("/features")),
        makeOwnedItem<News>(QStringLiteral("2"), day(6), QStringLiteral("Double-hop support"),
            site + QStringLiteral("/")),
        makeOwnedItem<News>(QStringLiteral("3"), day(7),
            QStringLiteral("Windows Client version 3.6 released"),
            site + QStringLiteral("/features")),
    });

    // Four sections with six, three, two and two links, shown in this order; each link has the
    // caption "More >>".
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

// Logs each property of the primary screen and connects its change signal, so a handler runs
// whenever that property changes later.
void Model::watchPrimaryScreen()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen nothing is logged or watched.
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
    // A change of physical DPI runs two handlers, the one connected above and this one, in the
    // order they were connected.
    connect(
        screen, &QScreen::physicalDotsPerInchChanged, this, &Model::onPhysicalDotsPerInchChanged);
    qInfo() << "logicalDotsPerInch: " << screen->logicalDotsPerInch();
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &Model::onLogicalDotsPerInchChanged);
    qInfo() << "virtualGeometry: " << screen->virtualGeometry();
    connect(screen, &QScreen::virtualGeometryChanged, this, &Model::onVirtualGeometryChanged);
    qInfo() << "refreshRate: " << screen->refreshRate();
    connect(screen, &QScreen::refreshRateChanged, this, &Model::onRefreshRateChanged);
}

// Called once after construction; false tells main to end the program. When true, the background
// fetches, the update manager's thread and both timers are running.
bool Model::start()
{
    // The worker that serves every connect and disconnect did not come up (logged at
    // construction): nothing is started, and the caller ends the program.
    if (!m_started)
        return false;

    ScopeTimer timer(QStringLiteral("Model::start"));
    qInfo() << "S1";
    setGetLocationsState(QStringLiteral("updating locations..."));
    qInfo() << "S2";
    setupGetLocationsHandlers();
    qInfo() << "S3";
    connect(
        updateManagerInstance(), &UpdateManager::newVersionAvailable, this, &Model::onNewVersion);
    qInfo() << "S4";
    // The fetch gets the option itself rather than its current value.
    getLocationsInstance()->setOptionDisableLatencyTest(m_optionDisableLatencyTest);
    qInfo() << "S5";
    {
        ScopeTimer threads(QStringLiteral("Model::start::threads"));
        // The fetches from here to the update manager's start are begun inside one timed block.
        getLocationsInstance()->updateLocations();
        qInfo() << "S6";
        updateExternalIp(false);
        qInfo() << "S7";
        updateNews();
        qInfo() << "S8";
        updateV2RayLocations();
        qInfo() << "S9";
        updateManagerInstance()->start(QThread::InheritPriority);
        qInfo() << "S10";
    }
    // The restore-gateway action is offered when the default route is found removed at start.
    setIsRestoreGwAvailable(SystemHelper::instance()->isDefaultRouteRemoved(false));
    qInfo() << "S11";
    // The kill switch can be switched only where the system layer can manage routes.
    m_optionGatewayRemoval->setEnabled(SystemHelper::instance()->isRouteManagementAvailable());
    qInfo() << "S12";
    // Applies the DNS options' exclusion and the LAN option's dependence on the kill switch to the
    // stored values.
    updateDependedOptions();
    qInfo() << "S13";
    updateV2RayProxyEnabled();
    qInfo() << "S14";
    dnsFilteringUpdate();
    qInfo() << "S15";
    // Connected here, not in the constructor, so a model that never started never runs its quit
    // handler.
    connect(
        QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Model::aboutToQuit);
    qInfo() << "S16";
    connect(&m_refreshTimer, &QTimer::timeout, this, &Model::refreshTimerEvent);
    qInfo() << "S17";
    // 600000 ms: the background refresh runs every ten minutes.
    m_refreshTimer.start(refreshIntervalMs);
    qInfo() << "S18";
    // Only for a start with the debug switch, which main passes through setIsDebugLoadTest.
    if (m_isDebugLoadTest) {
        qWarning() << "start load testing";
        connect(&m_loadTestTimer, &QTimer::timeout, this, &Model::refreshDebugTimerEvent);
        m_loadTestTimer.start(loadTestIntervalMs);
    }
    qInfo() << "S19";
    qInfo() << "S20";
    return true;
}

// Null while the worker has not made its connection and after the destructor has cleared the
// thread.
Connection *Model::connection() const
{
    return m_connectionThread ? m_connectionThread->connection() : nullptr;
}

// Gives each option its translated texts and fills both page lists in table order.
void Model::fillOptionTexts()
{
    QList<SettingOption::Ptr> preferences;
    QList<SettingOption::Ptr> advanced;
    for (const OptionRow &row : optionRows()) {
        SettingOption *option = (this->*row.member).data();
        if (row.caption)
            option->setCaption(tr(row.caption));
        // A row with a descriptionLink puts the help link in place of "%1": the wintun row, for
        // example, gets helpLink("/vpn-wintun") in its "KB article" anchor.
        if (row.description) {
            const QString description = tr(row.description);
            option->setDescription(row.descriptionLink
                    ? description.arg(ServiceHosts::helpLink(QLatin1String(row.descriptionLink)))
                    : description);
        }
        // Options on neither page (the saved-password row) are still in allOptions.
        if (row.page == OptionPage::Preferences)
            preferences << this->*row.member;
        else if (row.page == OptionPage::Advanced)
            advanced << this->*row.member;
    }
    m_optionModelPreferences.setItems(preferences);
    m_optionModelAdvanced.setItems(advanced);
}

// Reached through a direct connection, so setting `cancel` happens before the option applies the
// value; only the launch-on-start option is connected here.
void Model::optionBeforValueChanged(bool oldValue, bool newValue, bool &cancel)
{
    Q_UNUSED(oldValue)
    qDebug() << Q_FUNC_INFO << sender();
    if (sender() == m_optionLaunchOnSystemStart.data()) {
        // When the scheduler change fails, `cancel` keeps the old value, and the switch stays as
        // it was.
        if (!launchOnSystemStartApply(newValue))
            cancel = true;
        return;
    }
    qDebug() << "void Model::optionBeforValueChanged(bool, bool, bool&)"
             << "unhandled call";
}

// A null option is ignored. With `deferred` the change is queued through runUserChange; otherwise
// the value is set at once.
void Model::setOptionValue(SettingOption *option, bool value, bool deferred)
{
    // The deferred call comes back here with target.data(), which is null once the option is gone,
    // so a deleted option is never touched.
    if (!option)
        return;
    if (deferred) {
        // Launch at log-on asks the Task Scheduler before it accepts a change: a wait for a
        // system command with events flowing, which must not happen under the switch's own
        // handler.
        const QPointer<SettingOption> target(option);
        // The key names the option by its address in hexadecimal, so each option gets a key of its
        // own.
        runUserChange(
            "option", QStringLiteral("option:%1").arg(quintptr(option), 0, 16), nullptr,
            [this, target, value] {
                // A change held meanwhile may have disabled the option (a protocol of the
                // other kind takes the kill switch away): its switch would not take the
                // click now.
                if (target && !target->enabled()) {
                    qDebug() << "void Model::setOptionValue(SettingOption*, bool, bool)"
                             << target->caption() << "disabled meanwhile: not changed";
                    return;
                }
                // Calls the immediate path, so the deferred change ends in the same setValue as an
                // undeferred one.
                setOptionValue(target.data(), value);
            },
            option, value);
        return;
    }
    qDebug() << Q_FUNC_INFO << option->caption() << value;
    option->setValue(value);
}

// Finds the changed option by its sender and runs the side effect of that option; only the options
// connected in the constructor arrive here.
void Model::optionValueChanged(bool newValue)
{
    QObject *option = sender();
    qDebug() << Q_FUNC_INFO << option << newValue;
    // Comparison by the shared pointers' raw objects, since sender() gives a plain QObject
    // pointer.
    if (option == m_optionGatewayRemoval.data()) {
        // A tunnel that is up follows the option at once, both ways: what the page shows is
        // what holds if the tunnel drops. One coming up takes the option as it is once
        // Connected, and the next connect copies it.
        if (m_connectionThread)
            m_connectionThread->matchKillSwitchToOption();
        // The protocol family's saved kill switch, which the next start applies, follows the
        // change at once, not only once a tunnel is up.
        const ProtocolSettingGroup::Ptr group
            = m_selectedProtocol ? m_selectedProtocol->protocolSettingGroup() : nullptr;
        // Only an OpenVPN selection saves to its group, and only when the value differs, so an
        // unchanged value is not saved again.
        if (group && m_selectedProtocol->isOpenVpn()
            && group->killSwitchOptionValue() != newValue) {
            group->setKillSwitchOptionValue(newValue);
            // Saved at once, so the next start applies the new value even if no tunnel came up in
            // between.
            group->save();
        }
        // The LAN option's enabled state and the gateway restore follow the kill switch.
        updateDependedOptions();
    } else if (option == m_optionCensoredCountry.data()) {
        // A change of server source makes the locations fetch start again, with the page showing
        // the update in progress.
        setGetLocationsState(QStringLiteral("updating locations..."));
        restartLocationsFetch();
    } else if (option == m_optionDisableDNS.data() || option == m_optionDoNotChangeDNS.data()) {
        updateDependedOptions();
    } else if (option == m_optionDetailedDebug.data()) {
        // The same call the constructor makes with the stored value.
        ALog::setInfoEnabled(newValue);
    } else if (option == m_optionLightSkin.data()) {
        // Light on selects SkinType_standart_light, off the standard skin.
        setSkinType(newValue ? Constants::SkinType_standart_light : Constants::SkinType_standart);
    } else if (option == m_optionUseSoftwareOpenGL.data()) {
        // The rendering choice is read only as the program starts, so a change waits for the next
        // start.
        showToast(tr("The change will take effect after you restart the program."));
    } else if (option == m_optionMacUseColorIcons.data()) {
        if (m_trayIcon)
            m_trayIcon->reloadIconImage();
    } else if (option == m_optionLibreSSL.data()) {
        // Disabling wintun emits enabledChanged, which updates m_wintunEnabled through the
        // constructor's connection.
        m_optionWintun->setEnabled(!newValue);
    }
    // The LAN-traffic and latency-test options are read where they are needed.
}

// Keeps the two DNS options exclusive: with both stored on, the first check turns "do not change
// DNS" off, leaving DisableDNS on and enabled and DoNotChangeDNS off and disabled.
void Model::updateDependedOptions()
{
    // Any exception is logged and swallowed by CATCHALL, so a failure here never reaches the
    // option handler that called it.
    try {
        ScopeTimer timer(QStringLiteral("updateDependedOptions"));
        // Checked first, so when both are on, disabling DNS on the adapters wins.
        if (m_optionDisableDNS->value())
            m_optionDoNotChangeDNS->setValue(false);
        if (m_optionDoNotChangeDNS->value())
            m_optionDisableDNS->setValue(false);
        // An option that is on disables the other, so the user cannot switch both on again.
        m_optionDisableDNS->setEnabled(!m_optionDoNotChangeDNS->value());
        m_optionDoNotChangeDNS->setEnabled(!m_optionDisableDNS->value());
        // The LAN option is available only while the kill switch is on.
        m_optionDisableLANTraffic->setEnabled(m_optionGatewayRemoval->value());
        // The restore is offered only while disconnected; a connected tunnel hides it even when
        // the route is removed.
        setIsRestoreGwAvailable(SystemHelper::instance()->isDefaultRouteRemoved(false)
            && connectionState() == Constants::ConnectState_Disconnected);
    }
    // Guards the whole body, including the system layer's route query.
    CATCHALL("Model::updateDependedOptions")
}

// What the connection worker reads and writes of the model.

bool Model::WorkerView::optionDoNotChangeDNS() const
{
    // Called from the worker thread; it reads the option's current value straight from the model.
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
    // Reads the plain copy of the enabled flag kept in the constructor rather than the option's
    // own flag; wintun is in use only when it is both switched on and allowed.
    return m->m_optionWintun->value() && m->m_wintunEnabled;
}

void Model::WorkerView::disableOptionBlockIPV6()
{
    // The option belongs to the GUI thread, where QML reads its enabled flag.
    SettingOption *option = m->m_optionBlockIPV6.data();
    // Queued to the option's thread, so the call returns before the flag changes and QML sees the
    // change on the GUI thread.
    QMetaObject::invokeMethod(
        option, [option] { option->setEnabled(false); }, Qt::QueuedConnection);
}

QString Model::WorkerView::username() const
{
    // Goes through the model's own getter.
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

void Model::WorkerView::takeOverFailed()
{
    // The model pointer is copied so the queued call does not depend on this view; it runs on the
    // model's thread.
    Model *model = m;
    QMetaObject::invokeMethod(
        model, [model] { model->onTakeOverFailed(); }, Qt::QueuedConnection);
}

void Model::WorkerView::setIsRestoreDNSAvailable(bool available)
{
    // Passed straight to the model's setter on the calling thread.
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

void Model::WorkerView::recordServerRoute(const QString &host)
{
    // A static member of Model; it needs no model instance.
    Model::recordServerRoute(host);
}
