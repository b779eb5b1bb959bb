#pragma once

#include "app/mtrayicon.h"
#include "app/startuptask.h"
#include "connection/connection.h"
#include "connection/connectionthread.h"
#include "core/constants.h"
#include "core/protocolsettinggroup.h"
#include "core/settingoption.h"
#include "domain/dnsfiltering.h"
#include "domain/dnsfilteringmodel.h"
#include "domain/helpsectionmodel.h"
#include "domain/itemlifetime.h"
#include "domain/location.h"
#include "domain/locationfavoritemodel.h"
#include "domain/locationmodel.h"
#include "domain/newsmodel.h"
#include "domain/port.h"
#include "domain/protocol.h"
#include "domain/protocolmodel.h"
#include "domain/proxylocation.h"
#include "domain/proxylocationmodel.h"
#include "domain/region.h"
#include "domain/regionmodel.h"
#include "domain/settingoptionmodel.h"
#include "platform/instance/instancechannel.h"
#include "services/downloader.h"
#include "services/getexternalipresult.h"
#include "services/getnewsresult.h"
#include "services/getproxylocationsresult.h"
#include "services/stoprequest.h"

#include <QAbstractNativeEventFilter>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQmlEngine>
#include <QRect>
#include <QSharedPointer>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>

class GetLocations;
class QQmlApplicationEngine;
class UpdateManager;
class QWidget;
class QWindow;
struct MSG;

// The view model: the one object QML sees (context property "viewmodel") and the tray icon
// asks. It owns the connection thread, the user's options, the catalogues shown in the user
// interface and the current choice of protocol, port, location, region, proxy and DNS
// filtering.
//
// Threads: the object lives in the GUI thread, where every slot runs. The connection worker
// reads the options, the credentials and the changing-location flag and writes the visual
// connection state and the three restore flags (through WorkerView below); those members are
// atomic or locked, and their change signals may be emitted from the worker (QML receives
// them queued).
class Model : public QObject, public MTrayIcon::Demands, public QAbstractNativeEventFilter
{
    Q_OBJECT

    // Connection.
    Q_PROPERTY(Constants::ConnectState visualConnectionState READ visualConnectionState WRITE
            setVisualConnectionState NOTIFY visualConnectionStateChanged)

    // Catalogues.
    Q_PROPERTY(LocationModel *locations READ locations CONSTANT)
    Q_PROPERTY(ProtocolModel *protocols READ protocols CONSTANT)
    Q_PROPERTY(NewsModel *news READ news CONSTANT)
    Q_PROPERTY(HelpSectionModel *helpSections READ helpSections CONSTANT)
    Q_PROPERTY(RegionModel *regions READ regions CONSTANT)

    // Selection.
    Q_PROPERTY(Protocol::Ptr selectedProtocol READ selectedProtocol WRITE setSelectedProtocol NOTIFY
            selectedProtocolChanged)
    Q_PROPERTY(
        Protocol *selectedProtocolRaw READ selectedProtocolRaw NOTIFY selectedProtocolRawChanged)
    Q_PROPERTY(
        Port::Ptr selectedPort READ selectedPort WRITE setSelectedPort NOTIFY selectedPortChanged)
    Q_PROPERTY(Port *selectedPortRaw READ selectedPortRaw NOTIFY selectedPortRawChanged)
    Q_PROPERTY(Location::Ptr selectedLocation READ selectedLocation WRITE setSelectedLocation NOTIFY
            selectedLocationChanged)
    Q_PROPERTY(
        Location *selectedLocationRaw READ selectedLocationRaw NOTIFY selectedLocationRawChanged)
    Q_PROPERTY(ProxyLocation::Ptr selectedProxyLocation READ selectedProxyLocation WRITE
            setSelectedProxyLocation NOTIFY selectedProxyLocationChanged)
    Q_PROPERTY(ProxyLocation *selectedProxyLocationRaw READ selectedProxyLocationRaw NOTIFY
            selectedProxyLocationRawChanged)
    Q_PROPERTY(Region::Ptr selectedRegion READ selectedRegion WRITE setSelectedRegion NOTIFY
            selectedRegionChanged)
    Q_PROPERTY(Region *selectedRegionRaw READ selectedRegionRaw NOTIFY selectedRegionRawChanged)
    Q_PROPERTY(LocationModel *validLocations READ validLocations CONSTANT)
    Q_PROPERTY(ProxyLocationModel *proxyLocations READ proxyLocations CONSTANT)
    Q_PROPERTY(DNSFilteringModel *dnsFilterings READ dnsFilterings CONSTANT)

    // Account, skin and program state.
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(
        QString userpassword READ userpassword WRITE setUserpassword NOTIFY userpasswordChanged)
    Q_PROPERTY(Constants::SkinType skinType READ skinType WRITE setSkinType NOTIFY skinTypeChanged)
    Q_PROPERTY(bool userChangeSkin READ userChangeSkin WRITE setUserChangeSkin NOTIFY
            userChangeSkinChanged)
    Q_PROPERTY(bool locationsReceived READ locationsReceived WRITE setLocationsReceived NOTIFY
            locationsReceivedChanged)
    Q_PROPERTY(QString externalCountry READ externalCountry WRITE setExternalCountry NOTIFY
            externalCountryChanged)
    Q_PROPERTY(QString externalIP READ externalIP WRITE setExternalIP NOTIFY externalIPChanged)
    Q_PROPERTY(Connection *connection READ connection CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion WRITE setAppVersion NOTIFY appVersionChanged)
    Q_PROPERTY(
        QString appNewVersion READ appNewVersion WRITE setAppNewVersion NOTIFY appNewVersionChanged)
    Q_PROPERTY(double kDpi READ kDpi WRITE setKDpi NOTIFY kDpiChanged)
    Q_PROPERTY(int newsAttentionCounter READ newsAttentionCounter WRITE setNewsAttentionCounter
            NOTIFY newsAttentionCounterChanged)
    Q_PROPERTY(
        Constants::ConnectState connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(bool changingLocationFlag READ changingLocationFlag WRITE setChangingLocationFlag
            NOTIFY changingLocationFlagChanged)
    Q_PROPERTY(Location::Ptr connectLocation READ connectLocation WRITE setConnectLocation NOTIFY
            connectLocationChanged)
    Q_PROPERTY(DNSFiltering::Ptr selectedDNSFiltering READ selectedDNSFiltering WRITE
            setSelectedDNSFiltering NOTIFY selectedDNSFilteringChanged)
    Q_PROPERTY(DNSFiltering *selectedDNSFilteringRaw READ selectedDNSFilteringRaw NOTIFY
            selectedDNSFilteringRawChanged)

    // Options.
    Q_PROPERTY(SettingOption *optionSavePassword READ optionSavePassword CONSTANT)
    Q_PROPERTY(SettingOption *optionMinimizeOnClose READ optionMinimizeOnClose CONSTANT)
    Q_PROPERTY(SettingOption *optionStartMinimized READ optionStartMinimized CONSTANT)
    Q_PROPERTY(SettingOption *optionAutoConnectOnLaunch READ optionAutoConnectOnLaunch CONSTANT)
    Q_PROPERTY(SettingOption *optionLaunchOnSystemStart READ optionLaunchOnSystemStart CONSTANT)
    Q_PROPERTY(SettingOption *optionGatewayRemoval READ optionGatewayRemoval CONSTANT)
    Q_PROPERTY(SettingOption *optionCensoredCountry READ optionCensoredCountry CONSTANT)
    Q_PROPERTY(SettingOption *optionBlockIPV6 READ optionBlockIPV6 CONSTANT)
    Q_PROPERTY(SettingOption *optionDisableDNS READ optionDisableDNS CONSTANT)
    Q_PROPERTY(SettingOption *optionDoNotChangeDNS READ optionDoNotChangeDNS CONSTANT)
    Q_PROPERTY(SettingOption *optionLowerMTU READ optionLowerMTU CONSTANT)
    Q_PROPERTY(SettingOption *optionLibreSSL READ optionLibreSSL CONSTANT)
    Q_PROPERTY(SettingOption *optionDisableLANTraffic READ optionDisableLANTraffic CONSTANT)
    Q_PROPERTY(SettingOption *optionProtocolPortOnConnectPage READ optionProtocolPortOnConnectPage
            CONSTANT)
    Q_PROPERTY(SettingOption *optionConnectWhenChoosingNewLocation READ
            optionConnectWhenChoosingNewLocation CONSTANT)
    Q_PROPERTY(SettingOption *optionMacUseColorIcons READ optionMacUseColorIcons CONSTANT)
    Q_PROPERTY(SettingOption *optionDetailedDebug READ optionDetailedDebug CONSTANT)
    Q_PROPERTY(SettingOption *optionUseSoftwareOpenGL READ optionUseSoftwareOpenGL CONSTANT)
    Q_PROPERTY(SettingOption *optionDisableLatencyTest READ optionDisableLatencyTest CONSTANT)
    Q_PROPERTY(SettingOption *optionLightSkin READ optionLightSkin CONSTANT)
    Q_PROPERTY(SettingOption *optionWintun READ optionWintun CONSTANT)
    Q_PROPERTY(SettingOption *optionForceReconnectOnSleepResume READ
            optionForceReconnectOnSleepResume CONSTANT)
    Q_PROPERTY(SettingOptionModel *optionModelPreferences READ optionModelPreferences CONSTANT)
    Q_PROPERTY(SettingOptionModel *optionModelAdvanced READ optionModelAdvanced CONSTANT)

    // Restore actions, debugging, favourites, engine and V2Ray.
    Q_PROPERTY(bool isRestoreGwAvailable READ isRestoreGwAvailable WRITE setIsRestoreGwAvailable
            NOTIFY isRestoreGwAvailableChanged)
    Q_PROPERTY(bool isRestoreGwFormConfigAvailable READ isRestoreGwFormConfigAvailable WRITE
            setIsRestoreGwFormConfigAvailable NOTIFY isRestoreGwFormConfigAvailableChanged)
    Q_PROPERTY(bool isRestoreDNSAvailable READ isRestoreDNSAvailable WRITE setIsRestoreDNSAvailable
            NOTIFY isRestoreDNSAvailableChanged)
    Q_PROPERTY(bool isDebugBtnAvailable READ isDebugBtnAvailable WRITE setIsDebugBtnAvailable NOTIFY
            isDebugBtnAvailableChanged)
    Q_PROPERTY(bool isDebugLoadTest READ isDebugLoadTest WRITE setIsDebugLoadTest NOTIFY
            isDebugLoadTestChanged)
    Q_PROPERTY(QString getLocationsState READ getLocationsState WRITE setGetLocationsState NOTIFY
            getLocationsStateChanged)
    Q_PROPERTY(LocationFavoriteModel *favoriteModel READ favoriteModel CONSTANT)
    Q_PROPERTY(QDateTime connectedTime READ connectedTime WRITE setConnectedTime NOTIFY
            connectedTimeChanged)
    Q_PROPERTY(QQmlApplicationEngine *qmlApplicationEngine READ qmlApplicationEngine WRITE
            setQmlApplicationEngine NOTIFY applicationEngineChanged)
    Q_PROPERTY(bool v2RayAvailable READ v2RayAvailable WRITE setV2RayAvailable NOTIFY
            v2RayAvailableChanged)
    Q_PROPERTY(bool v2RayProxyEnabled READ v2RayProxyEnabled WRITE setV2RayProxyEnabled NOTIFY
            v2RayProxyEnabledChanged)
    Q_PROPERTY(bool hideV2Ray READ hideV2Ray CONSTANT)
    Q_PROPERTY(Downloader *v2RayDownloader READ v2RayDownloader NOTIFY v2RayDownloaderChanged)
    // What the user asked of a control whose change waits (see runUserChange), which the pages
    // show until the change has run: under "protocol", "port", "proxyLocation" and
    // "dnsFiltering" the item picked (null when the pick names none), under "options" a list
    // of {option, value}.
    Q_PROPERTY(QVariantMap heldChoices READ heldChoices NOTIFY heldChoicesChanged)

public:
    // Why the choices are re-resolved (configureConnectionSettings).
    enum ConnectionSettingsAction {
        afterLocationsReceived = 0,
        afterProxyLocationsReceived = 1,
        userSelectedLocation = 2,
        userSelectedProtocol = 3,
        userSelectedProxyLocation = 5
    };
    Q_ENUM(ConnectionSettingsAction)

    // How long the constructor waits for the worker thread to create its connection.
    static constexpr int workerStartTimeoutMs = 20000;
    static const QString applicationTitle;

    explicit Model(QQmlApplicationEngine *engine = nullptr);
    ~Model() override;

    // Start-up (model.cpp).
    // False when the worker thread could not create its connection in time: the program
    // cannot work and must end (the reason is in the log).
    bool isStarted() const { return m_started; }
    // Waits until `thread` holds its connection (the worker signals it); false when the thread
    // ended without one or `timeoutMs` passed.
    static bool waitForWorkerConnection(ConnectionThread *thread, int timeoutMs);
    bool start();

    // Shut-down (model_shutdown.cpp).
    void shutdown();
    // The session, a terminal or a service manager asks the program to end (a termination
    // signal, `reason` names it): as the tray's Exit, without its questions, since nobody may
    // be there to answer them. Once the end has begun, a further request only is logged.
    void quitOnRequest(const QString &reason);
    // The display has gone away (DisplayLoss): the end of quitOnRequest, aboutToQuit and
    // shutdown that the connection needs, on the calling thread, which is not the GUI thread
    // (that one is held and handles no event): the tunnel down, the protection put back, the
    // worker ended, the settings written. Nothing of the user interface is touched.
    void endWithoutDisplay();
    // Once the end is over (shutdown, or endWithoutDisplay): what it left of what it was to put
    // back (the kill switch's routes, the host route to the server, the DNS servers of the
    // adapters, an OpenVPN that still runs), logged, each left recorded for the next start;
    // empty when everything was put back. Records of what is no longer there go first.
    QStringList unrestoredAtEnd();

    // Background services (model_refresh.cpp). The server catalogue and the version check are
    // one object each for the whole process, made on first use. Shut-down, in this order:
    // shutdownBackgroundSingletons stops and deletes both; waitForBackgroundTasks waits for the
    // news, external-IP and V2Ray-list tasks and drops their watchers. Both first ask all of
    // them to stop (requestBackgroundStop, which the shut-down may also call earlier): fetches
    // are aborted, pauses and pings cut short, and results that arrive later are dropped.
    // Then all of them together are waited for at most backgroundStopTimeoutMs from that
    // request; one that has not ended by then is left behind. A second call does nothing.
    static constexpr int backgroundStopTimeoutMs = 5000;
    static GetLocations *getLocationsInstance();
    static UpdateManager *updateManagerInstance();
    void requestBackgroundStop();
    void shutdownBackgroundSingletons();
    void waitForBackgroundTasks();

    // Property getters.
    Constants::ConnectState visualConnectionState() const;
    LocationModel *locations() { return &m_locations; }
    ProtocolModel *protocols() { return &m_protocols; }
    NewsModel *news() { return &m_news; }
    HelpSectionModel *helpSections() { return &m_helpSections; }
    RegionModel *regions() { return &m_regions; }
    Protocol::Ptr selectedProtocol() const { return m_selectedProtocol; }
    Protocol *selectedProtocolRaw() const { return m_selectedProtocol.data(); }
    Port::Ptr selectedPort() const { return m_selectedPort; }
    Port *selectedPortRaw() const { return m_selectedPort.data(); }
    Location::Ptr selectedLocation() const { return m_selectedLocation; }
    Location *selectedLocationRaw() const { return m_selectedLocation.data(); }
    ProxyLocation::Ptr selectedProxyLocation() const { return m_selectedProxyLocation; }
    ProxyLocation *selectedProxyLocationRaw() const { return m_selectedProxyLocation.data(); }
    Region::Ptr selectedRegion() const { return m_selectedRegion; }
    Region *selectedRegionRaw() const { return m_selectedRegion.data(); }
    LocationModel *validLocations() { return &m_validLocations; }
    ProxyLocationModel *proxyLocations() { return &m_proxyLocations; }
    DNSFilteringModel *dnsFilterings() { return &m_dnsFilterings; }
    QString username() const;
    QString userpassword() const;
    Constants::SkinType skinType() const { return m_skinType; }
    bool userChangeSkin() const { return m_userChangeSkin; }
    bool locationsReceived() const { return m_locationsReceived; }
    QString externalCountry() const { return m_externalCountry; }
    QString externalIP() const { return m_externalIP; }
    Connection *connection() const;
    QString appVersion() const { return m_appVersion; }
    QString appNewVersion() const { return m_appNewVersion; }
    double kDpi() const { return m_kDpi; }
    int newsAttentionCounter() const { return m_newsAttentionCounter; }
    Constants::ConnectState connectionState() const { return m_connectionState; }
    bool changingLocationFlag() const { return m_changingLocationFlag; }
    Location::Ptr connectLocation() const { return m_connectLocation; }
    DNSFiltering::Ptr selectedDNSFiltering() const { return m_selectedDNSFiltering; }
    DNSFiltering *selectedDNSFilteringRaw() const { return m_selectedDNSFiltering.data(); }
    SettingOption *optionSavePassword() const { return m_optionSavePassword.data(); }
    SettingOption *optionMinimizeOnClose() const { return m_optionMinimizeOnClose.data(); }
    SettingOption *optionStartMinimized() const { return m_optionStartMinimized.data(); }
    SettingOption *optionAutoConnectOnLaunch() const { return m_optionAutoConnectOnLaunch.data(); }
    SettingOption *optionLaunchOnSystemStart() const { return m_optionLaunchOnSystemStart.data(); }
    SettingOption *optionGatewayRemoval() const { return m_optionGatewayRemoval.data(); }
    SettingOption *optionCensoredCountry() const { return m_optionCensoredCountry.data(); }
    SettingOption *optionBlockIPV6() const { return m_optionBlockIPV6.data(); }
    SettingOption *optionDisableDNS() const { return m_optionDisableDNS.data(); }
    SettingOption *optionDoNotChangeDNS() const { return m_optionDoNotChangeDNS.data(); }
    SettingOption *optionLowerMTU() const { return m_optionLowerMTU.data(); }
    SettingOption *optionLibreSSL() const { return m_optionLibreSSL.data(); }
    SettingOption *optionDisableLANTraffic() const { return m_optionDisableLANTraffic.data(); }
    SettingOption *optionProtocolPortOnConnectPage() const
    {
        return m_optionProtocolPortOnConnectPage.data();
    }
    SettingOption *optionConnectWhenChoosingNewLocation() const
    {
        return m_optionConnectWhenChoosingNewLocation.data();
    }
    SettingOption *optionMacUseColorIcons() const { return m_optionMacUseColorIcons.data(); }
    SettingOption *optionDetailedDebug() const { return m_optionDetailedDebug.data(); }
    SettingOption *optionUseSoftwareOpenGL() const { return m_optionUseSoftwareOpenGL.data(); }
    SettingOption *optionDisableLatencyTest() const { return m_optionDisableLatencyTest.data(); }
    SettingOption *optionLightSkin() const { return m_optionLightSkin.data(); }
    SettingOption *optionWintun() const { return m_optionWintun.data(); }
    SettingOption *optionForceReconnectOnSleepResume() const
    {
        return m_optionForceReconnectOnSleepResume.data();
    }
    SettingOptionModel *optionModelPreferences() { return &m_optionModelPreferences; }
    SettingOptionModel *optionModelAdvanced() { return &m_optionModelAdvanced; }
    bool isRestoreGwAvailable() const { return m_isRestoreGwAvailable; }
    bool isRestoreGwFormConfigAvailable() const { return m_isRestoreGwFormConfigAvailable; }
    bool isRestoreDNSAvailable() const { return m_isRestoreDNSAvailable; }
    bool isDebugBtnAvailable() const { return m_isDebugBtnAvailable; }
    bool isDebugLoadTest() const { return m_isDebugLoadTest; }
    QString getLocationsState() const { return m_getLocationsState; }
    LocationFavoriteModel *favoriteModel() { return &m_favoriteModel; }
    QDateTime connectedTime() const { return m_connectedTime; }
    QQmlApplicationEngine *qmlApplicationEngine() const { return m_qmlApplicationEngine; }
    bool v2RayAvailable() const { return m_v2RayAvailable; }
    bool v2RayProxyEnabled() const { return m_v2RayProxyEnabled; }
    bool hideV2Ray() const { return false; }
    Downloader *v2RayDownloader() const { return m_v2RayDownloader.data(); }
    QVariantMap heldChoices() const;

    // Selection helpers that are not part of the meta-object (model_selection.cpp).
    // Selects the location whose code (else id) is `id`; none when there is no such location.
    void setLocationById(const QString &id);
    static bool isNoProxyLocation(const ProxyLocation::Ptr &proxy);
    static bool proxyLocationHasIdTwo(const ProxyLocation::Ptr &proxy);
    static bool isV2RayProxyUsed(const ProxyLocation::Ptr &proxy);

    // Favourites (model_favorites.cpp).
    void saveFavoriteLocations();
    void loadFavoriteLocations();

    // Launch at log-on (model_logon.cpp).
    bool launchOnSystemStartApply(bool enable);
    void fixLaunchOnSystemStart();

    // Connection control that is not part of the meta-object (model_connection.cpp).
    // Asks the worker to disconnect and waits, at most 10 s (endDisconnectWaitMs once the
    // program's end is agreed), until it is Disconnected; with `processEvents` the GUI keeps
    // running meanwhile.
    void doDisconnect(bool processEvents);
    // The program's end waits longer for the tunnel to go than doDisconnect's other callers: an
    // OpenVPN that does not end at once on its exit event may still end (it is killed after a
    // while where something watches it), and the end must not leave it running with the kill
    // switch lifted. One that outlives the wait is reported by unrestoredAtEnd.
    static constexpr int endDisconnectWaitMs = 20000;
    // The configuration files of a connect, written through ConfigFileWriter into the program
    // folder; false when nothing usable was written (the connect must not go on), with why a
    // write failed in `error`.
    bool makeOVPNFile(int kind, QString transport, QString port, QString host, bool persistRemoteIp,
        const QString &gateway, bool mssfix, const QString &socksHost, const QString &socksPort,
        const QList<QString> &extraLines, const QString &netGatewayHost, QString *error = nullptr);
    bool configureV2ProxyConfFile(ProxyLocation::Ptr proxyLocation, QString *error = nullptr);
    // The reconnect after sleep: the wait before it starts and the pause between its
    // disconnect and its connect, in seconds (settings).
    static int forceReconnectOnSleepResumeDelaySec();
    static int forceReconnectOnSleepResumeConnectDelaySec();
    // How long the TAP driver installer may run.
    static constexpr int tapInstallerTimeoutMs = 300000;
    // Location switching: moves a live tunnel to `location`: disconnect, select, connect again.
    void selectLocationWithConnect(Location::Ptr location);

    // The tray icon's demands (model_tray.cpp).
    Connection *sysIconDemands_connection() override;
    QString sysIconDemands_applicationTitle() override;
    LocationModel *sysIconDemands_validLocations() override;
    RegionModel *sysIconDemands_regions() override;
    void sysIconDemands_onLocationSelected(Location::Ptr location) override;
    void sysIconDemands_onOpen() override;
    void sysIconDemands_onClose() override;
    void sysIconDemands_onDisconnect() override;
    void sysIconDemands_onRestoreGw() override;
    void sysIconDemands_onKillSwitchMenu() override;
    void sysIconDemands_onResume() override;
    QWindow *sysIconDemands_mainWindow() override;
    QWidget *sysIconDemands_mainWidget() override;
    void sysIconDemands_activateMainWindow() override;
    QList<Location::Ptr> sysIconDemands_locationsOfRegion(Region::Ptr region) override;
    bool sysIconDemands_useColorIcons() override;
    bool sysIconDemands_disconnectOffered() override;
    bool sysIconDemands_restoreGwOffered(bool halvesPresent) override;
    QVector<QList<Location::Ptr>> sysIconDemands_locationsOfRegions(
        const QList<Region::Ptr> &regions) override;

    // Windows and system messages (model_window.cpp).
    QWindow *mainWindow();
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void skinTypeChanged(Constants::SkinType skinType);
    void selectedProtocolChanged(Protocol::Ptr selectedProtocol);
    void selectedProtocolRawChanged(Protocol *selectedProtocolRaw);
    void selectedPortChanged(Port::Ptr selectedPort);
    void selectedPortRawChanged(Port *selectedPortRaw);
    void selectedLocationChanged(Location::Ptr selectedLocation);
    void selectedLocationRawChanged(Location *selectedLocationRaw);
    void selectedProxyLocationChanged(ProxyLocation::Ptr selectedLocation);
    void selectedProxyLocationRawChanged(ProxyLocation *selectedLocationRaw);
    void usernameChanged(QString username);
    void userpasswordChanged(QString userpassword);
    void userChangeSkinChanged(bool userChangeSkin);
    void locationsReceivedChanged(bool locationsReceived);
    void externalCountryChanged(QString externalCountry);
    void externalIPChanged(QString externalIP);
    void isRestoreGwAvailableChanged(bool isRestoreGwAvailable);
    void appVersionChanged(QString appVersion);
    void isRestoreDNSAvailableChanged(bool isRestoreDNSAvailable);
    void isRestoreGwFormConfigAvailableChanged(bool isRestoreGwFormConfigAvailable);
    void isDebugBtnAvailableChanged(bool isDebugBtnAvailable);
    void selectedRegionChanged(Region::Ptr selectedRegion);
    void selectedRegionRawChanged(Region *selectedRegionRaw);
    void goPreferencesPage();
    void goConnectPage();
    void goSelectLocation();
    void goSelectProxyLocation();
    void goSelectDNSFiltering();
    void goSelectProtocol();
    void goSelectPort();
    void showHelp();
    void resume();
    void displayCoefficientChanged(double displayCoefficient);
    void appNewVersionChanged(QString appNewVersion);
    void beforeAppClose();
    void qmlShowLog();
    void kDpiChanged(double kDpi);
    void getLocationsStateChanged(QString getLocationsState);
    void newsAttentionCounterChanged(int newsAttentionCounter);
    void connectionStateChanged(Constants::ConnectState connectionState);
    void isDebugLoadTestChanged(bool isDebugLoadTest);
    void qmlShowToast(QString msg, QString details);
    void connectedTimeChanged(QDateTime connectedTime);
    void changingLocationFlagChanged(bool changingLocationFlag);
    void applicationEngineChanged(QQmlApplicationEngine *qmlApplicationEngine);
    void connectLocationChanged(Location::Ptr connectLocation);
    void visualConnectionStateChanged(Constants::ConnectState visualConnectionState);
    void v2RayAvailableChanged(bool v2RayAvailable);
    void v2RayProxyEnabledChanged(bool v2RayProxyEnabled);
    void selectedDNSFilteringChanged(DNSFiltering::Ptr selectedDNSFiltering);
    void selectedDNSFilteringRawChanged(DNSFiltering *selectedDNSFilteringRaw);
    void v2RayDownloaderChanged(Downloader *v2RayDownloader);
    void heldChoicesChanged();

public slots:
    // Property setters (model_qml.cpp; the selection setters in model_selection.cpp).
    void setVisualConnectionState(Constants::ConnectState state);
    void setSelectedProtocol(Protocol::Ptr protocol);
    void setSelectedPort(Port::Ptr port);
    void setSelectedLocation(Location::Ptr location);
    void setSelectedProxyLocation(ProxyLocation::Ptr proxyLocation);
    void setSelectedRegion(Region::Ptr region);
    void setSelectedDNSFiltering(DNSFiltering::Ptr dnsFiltering);
    void setUsername(QString value);
    void setUserpassword(QString value);
    void setSkinType(Constants::SkinType value);
    void setUserChangeSkin(bool value);
    void setLocationsReceived(bool value);
    void setExternalCountry(QString value);
    void setExternalIP(QString value);
    void setAppVersion(QString value);
    void setAppNewVersion(QString value);
    void setKDpi(double value);
    void setNewsAttentionCounter(int value);
    void setChangingLocationFlag(bool value);
    void setConnectLocation(Location::Ptr location);
    void setIsRestoreGwAvailable(bool value);
    void setIsRestoreGwFormConfigAvailable(bool value);
    void setIsRestoreDNSAvailable(bool value);
    void setIsDebugBtnAvailable(bool value);
    void setIsDebugLoadTest(bool value);
    void setGetLocationsState(QString value);
    void setConnectedTime(QDateTime value);
    void setQmlApplicationEngine(QQmlApplicationEngine *engine);
    void setV2RayAvailable(bool value);
    void setV2RayProxyEnabled(bool value);

    // Construction and options (model.cpp).
    void optionBeforValueChanged(bool oldValue, bool newValue, bool &cancel);
    void optionValueChanged(bool newValue);
    // The user's switch of an option on a page; with `deferred` it is written from the event
    // loop (see runUserChange).
    void setOptionValue(SettingOption *option, bool value, bool deferred = false);
    void updateDependedOptions();
    void fillOptionTexts();

    // Selection (model_selection.cpp).
    void configureConnectionSettings(
        ConnectionSettingsAction action, Protocol::Ptr prevSelectedProtocol);
    void configureConnectionSettings(ConnectionSettingsAction action);
    void updateValidLocations();
    void dnsFilteringUpdate();
    void updateV2RayProxyEnabled();
    void saveConnectionParams();
    void selectPortById(QString id, bool deferred = false);
    bool selectProxyLocationById(QString id);
    bool selectDNSFilteringById(QString id);
    void userSelectProtocolById(int id, bool deferred = false);
    void userSelectLocationById(QString id, bool deferred = false);
    void userSelectProxyLocationById(QString id, bool deferred = false);
    void userSelectDNSFilteringById(QString id, bool deferred = false);
    void selectRegionById(QString id);
    int getSelectedRegionIndex();

    // Favourites (model_favorites.cpp).
    void invertLocationFavorite(QString id);

    // Connection control (model_connection.cpp).
    void writeOpenVpnCommand(QString cmd);
    void forceReconnect();
    // With `deferred` true (as the user interface calls them) these run from the event loop
    // once the handler that asked has returned: they may wait with events flowing.
    void vpnConnectDisconnect(bool deferred = false);
    void restoreGw(bool deferred = false);
    void restoreGwFromConfig();
    void restoreDNSNic(bool updateExternalInfo = true);
    void restoreDefaultRoute(bool needRequestIp = true, bool waitWhileRestored = true);
    void checkVpnInstalled();
    void sceneCompleted();
    void doConnectOnStartup();
    void onConnectionError(QString msg);
    void receiveWake();
    void receiveSleep();
    void onConnectionStateChanged(
        Constants::ConnectState oldState, Constants::ConnectState newState);

    // Shut-down (model_shutdown.cpp).
    void aboutToQuit();

    // Background refresh (model_refresh.cpp).
    void refreshTimerEvent();
    void v2RayDownload();
    void updateV2RayLocations();
    void updateNews();
    void updateExternalIp(bool completeOnly = false);
    void setupGetLocationsHandlers();
    void refreshLocations();
    void onNewVersion();
    void updateAvailableClicked();
    void onLocationsReceivedApply(QList<Location::Ptr> locations, QList<Region::Ptr> regions);

    // Diagnostics (model_diagnostics.cpp).
    void refreshDebugTimerEvent();
    QString getWindowsTroubleshootHelpText();
    QString getLogText();
    void saveLog();
    void onGeometryChanged(const QRect &geometry);
    void onAvailableGeometryChanged(const QRect &geometry);
    void onDevicePixelRatioChanged(qreal dpi);
    void onPhysicalSizeChanged(const QSizeF &size);
    void onVirtualGeometryChanged(const QRect &geometry);
    void onRefreshRateChanged(qreal refreshRate);

    // Windows (model_window.cpp).
    void resume_win();
    void minimizeClicked();
    bool onMainWindowClosing();
    bool beforClosing();
    void onClose();
    void installEventsFilters();
    void removeEventsFilters();
    void activateMainWindow();
    void minimizeMainWindow();
    void hideMainWindow();

    // Single-instance channel and its test client (model_ipc.cpp).
    void ipcServerNewConnection();
    void ipcClientRead();
    void ipcConnectionTest();
    void ipcClientError(QLocalSocket::LocalSocketError socketError);

    // Small services for QML (model_qml.cpp).
    void showToast(QString msg, QString details = QString());
    void resetChangingLocationFlag();
    void updateDropProtectionState();
    QString newsDateString(QDate date);
    QString makeTextLink(QString url, QString text, QString color = QStringLiteral("#269DE2"));
    QString checkUserName(QString value);
    QString checkUserPassword(QString value);
    bool isOSX();
    bool isWindows();
    bool isLinux();
    void dlog(QString text);
    void linkAktivated(const QString &url);
    void onNeedVPN(QString);
    void onClientArea(QString);
    void onWhatProtocolToUse(QString);
    void onNodesStatus(QString);
    void onSupport(QString);
    void onLegal(QString);
    void onRoadmap(QString);
    void onProtocol(QString);
    void resetPassword();
    void iPLeakCheck();
    void saveCredentials();
    void showLog();
    void onNewsReaded();
    QString getElapsedTimeString(QDateTime dt);
    void recalcDisplay();
    void onPhysicalDotsPerInchChanged(qreal dpi);
    void onLogicalDotsPerInchChanged(qreal dpi);
    void onMainWindowMinimized();
    void logDebugInfo();
    void minidump();
    void exception();
    void crash1();
    void manualTroubleshootingAndFixingClicked();
    QString versionPostfix();
    // Whether the selected protocol's port `portId` can be chosen now; the port selector asks.
    bool isPortAvailable(const QString &portId) const;

private:
    // The view model as the connection worker sees it: every call comes from the worker
    // thread and reads or writes only atomic or locked members of the model.
    class WorkerView : public ConnectionThread::ViewModel
    {
    public:
        explicit WorkerView(Model *model)
            : m(model)
        { }
        bool optionDoNotChangeDNS() const override;
        bool optionDisableDNS() const override;
        bool optionGatewayRemoval() const override;
        bool optionDisableLANTraffic() const override;
        bool optionWintunInUse() const override;
        void disableOptionBlockIPV6() override;
        QString username() const override;
        QString userpassword() const override;
        bool changingLocationFlag() const override;
        Constants::ConnectState visualConnectionState() const override;
        void setVisualConnectionState(Constants::ConnectState state) override;
        void setIsRestoreDNSAvailable(bool available) override;
        void setIsRestoreGwFormConfigAvailable(bool available) override;
        void setIsRestoreGwAvailable(bool available) override;
        void restoreDNSNic(bool updateExternalInfo) override;
        void takeOverFailed() override;
        void recordServerRoute(const QString &host) override;

    private:
        Model *m;
    };

    // Property setters: store the value and emit the property's change signal, only when the
    // value differs; true when it changed. Atomic members (also written by the worker) take
    // the value in one exchange.
    template<typename T, typename Signal>
    bool changeProperty(T &member, const T &value, Signal changed)
    {
        if (member == value)
            return false;
        member = value;
        emit(this->*changed)(value);
        return true;
    }
    template<typename T, typename Signal>
    bool changeProperty(std::atomic<T> &member, T value, Signal changed)
    {
        const bool differs = member.exchange(value) != value;
        if (differs)
            emit(this->*changed)(value);
        return differs;
    }
    // The same for a selected item, whose raw-pointer property QML reads as well.
    template<typename T, typename Signal, typename RawSignal>
    bool changeItem(QSharedPointer<T> &member, const QSharedPointer<T> &value, Signal changed,
        RawSignal rawChanged)
    {
        const bool differs = changeProperty(member, value, changed);
        if (differs)
            emit(this->*rawChanged)(value.data());
        return differs;
    }

    // Items the model builds itself belong to their shared pointers, never to the script
    // engine, which would otherwise take any parentless object a list model's data() hands it.
    template<typename T, typename... Args> static QSharedPointer<T> makeOwnedItem(Args &&...args)
    {
        QSharedPointer<T> item = Domain::makeItem<T>(std::forward<Args>(args)...);
        QQmlEngine::setObjectOwnership(item.data(), QQmlEngine::CppOwnership);
        return item;
    }

    // Construction steps (model.cpp).
    struct OptionRow;
    static const QList<OptionRow> &optionRows();
    static SettingOption::Ptr makeOption(const OptionRow &row);
    QList<SettingOption::Ptr> allOptions() const;
    void logWindowsVersion();
    void startConnectionThread();
    void buildCatalogue();
    void buildNewsAndHelp();
    void watchPrimaryScreen();
    // The log-on task checked at construction (model_logon.cpp), with the answer of the
    // Task Scheduler's query that the constructor started first.
    static QFuture<StartupTask::TaskQuery> startLaunchOnSystemStartQuery();
    void checkLaunchOnSystemStart(QFuture<StartupTask::TaskQuery> query);

    // Connection control (model_connection.cpp).
    // The connection's state: the one reader of it in the GUI thread (safe in any thread).
    Constants::ConnectState liveConnectionState() const;
    // The state's name as the log writes it.
    static QString stateText(Constants::ConnectState state);
    // The request on its way to the worker as far as this model has asked for it: Connect from
    // the moment a connect starts writing its files until the worker has served it, otherwise
    // what the worker has not served yet (None: nothing is on its way). What has been asked
    // counts before the live state: a Connect shows as Disconnected until the worker takes it
    // up. Every path that starts or stops a tunnel goes by this and the live state.
    Constants::RequestedAction requestOnItsWay() const;
    // A tunnel is up, coming up or asked for: a click on the button now means stop.
    bool tunnelUpOrOnItsWay() const;
    // "Disable killswitch" gives connectivity back: the kill switch's routes (`halvesPresent`)
    // hold the traffic back with no tunnel up, on its way or about to come up (a location
    // switch or the reconnect after sleep). Where a tunnel is up the routes are its kill
    // switch, which only the option turns off: lifting them alone would leave the switch on
    // and the protection gone.
    bool restoreGwOffered(bool halvesPresent) const;
    // No tunnel is up, on its way or about to come up, and no location change runs.
    bool tunnelDownAndIdle() const;
    // A location picked (the list, the tray) while a location switch or the reconnect after
    // sleep runs: a protocol pick that the change holds gives way to it.
    void locationPickedDuringChange();
    // The click's work once no wait of the connection control is in the way: stop what is up
    // or on its way, else connect.
    void connectOrDisconnect();
    // The connect of a click: the checks, the files and the Connect request.
    void requestConnect();
    // Connects only when no tunnel is up or on its way and nothing else is running: the
    // start-up's own connect, which must never turn the user's request into its opposite.
    void connectIfIdle();
    // Ends a location change: the flag goes, and a Disconnected that it kept from the page
    // (a stop during the change) is shown.
    void endLocationChange();
    // A change from the user interface (a pick of protocol, port, proxy or DNS filtering, an
    // option's switch), run from the event loop: never under the QML handler or menu action
    // that asked for it, whose item a wait of the change could destroy. While a location switch
    // or the reconnect after sleep waits, or another such change waits (an option's system
    // command), it is held and runs once that has ended, in the order asked: inside their waits
    // it would change what they are connecting with, or apply an option twice at once. Until
    // it has run, heldChoices shows what the user asked (`item` under `key` for a pick,
    // `value` for the switch of `option`), which the control shows. A second change of the
    // same control meanwhile takes the first one's place (the last click wins) and its turn.
    void runUserChange(const char *what, const QString &key, QObject *item,
        std::function<void()> change, SettingOption *option = nullptr, bool value = false);
    void runHeldChanges();
    // The item a held pick of `key` shows, else the model's own selection `current`.
    QObject *shownChoice(const QString &key, QObject *current) const;
    // A state change of the connection with the error flag it came with (the worker may have
    // moved on by the time the GUI thread hears of it).
    void applyConnectionState(
        Constants::ConnectState oldState, Constants::ConnectState newState, bool withError);
    // Copies the choices into the connection and writes the configuration files; false with a
    // toast shown when the connect cannot go on.
    bool prepareConnect();
    // Puts on disk, before the kill switch's host route to `host` goes in, that this client
    // adds it (any thread): a run that crashes from then on leaves a route the next run must
    // know to be its own.
    static void recordServerRoute(const QString &host);
    // The start-up Attach did not take the earlier run's OpenVPN over (GUI thread).
    void onTakeOverFailed();
    // Connects with the last choice when "AutoConnect" asks for it at start-up.
    void autoConnect();
    // Deletes the kill switch's host route to the server that a run left behind when it ended
    // without disconnecting (a crash), while no tunnel is up.
    void removeLeftoverServerRoute();
    // The tunnel is down: the record of its kill switch's host route goes (the worker took the
    // route away), or a route a crashed run recorded is deleted.
    void settleServerRoute();
    // The record of the kill switch's host route goes once the route is no longer in the route
    // table (a deletion that failed, or was cut short, leaves both); the recorded server.
    QString forgetServerRouteWhenGone();

    // Background refresh (model_refresh.cpp).
    void restartLocationsFetch();
    void onLocationsReceived();
    void onLocationsError(const QList<QString> &errors, bool silent);
    void onPingMeasured(const QString &id, int ms);
    void onExternalIpFinished();
    void onNewsFinished();
    void onV2RayLocationsFinished();
    void onV2RayDownloadFinished(const QString &error);

    // Windows messages (model_window.cpp): the handler the native event filter hands each
    // "windows_generic_MSG" to, and its answer to a session-end query.
    bool onWindowsMessage(const MSG *message, long *result);
    long answerQueryEndSession();
    // Opens the single-instance channel (model_ipc.cpp).
    void openIpcServer();

    // Members, in the order construction initialises them.
    QQmlApplicationEngine *m_qmlApplicationEngine = nullptr;
    Constants::SkinType m_skinType = Constants::SkinType_standart;
    ProtocolModel m_protocols;
    NewsModel m_news;
    LocationModel m_locations;
    HelpSectionModel m_helpSections;
    Protocol::Ptr m_selectedProtocol;
    Port::Ptr m_selectedPort;
    Location::Ptr m_selectedLocation;
    LocationModel m_validLocations;
    ProxyLocationModel m_proxyLocations;
    ProxyLocation::Ptr m_selectedProxyLocation;
    DNSFilteringModel m_dnsFilterings;
    DNSFiltering::Ptr m_selectedDNSFiltering;
    mutable QMutex m_credentialsLock;
    QString m_username;
    QString m_userpassword;
    // Made from the option table (model.cpp), first thing in the constructor's body.
    SettingOption::Ptr m_optionSavePassword;
    SettingOption::Ptr m_optionMinimizeOnClose;
    SettingOption::Ptr m_optionStartMinimized;
    SettingOption::Ptr m_optionAutoConnectOnLaunch;
    SettingOption::Ptr m_optionLaunchOnSystemStart;
    SettingOption::Ptr m_optionGatewayRemoval;
    SettingOption::Ptr m_optionCensoredCountry;
    SettingOption::Ptr m_optionBlockIPV6;
    SettingOption::Ptr m_optionDisableDNS;
    SettingOption::Ptr m_optionDoNotChangeDNS;
    SettingOption::Ptr m_optionLowerMTU;
    SettingOption::Ptr m_optionLibreSSL;
    SettingOption::Ptr m_optionDisableLANTraffic;
    SettingOption::Ptr m_optionProtocolPortOnConnectPage;
    SettingOption::Ptr m_optionConnectWhenChoosingNewLocation;
    SettingOption::Ptr m_optionMacUseColorIcons;
    SettingOption::Ptr m_optionDetailedDebug;
    SettingOption::Ptr m_optionUseSoftwareOpenGL;
    SettingOption::Ptr m_optionDisableLatencyTest;
    SettingOption::Ptr m_optionLightSkin;
    SettingOption::Ptr m_optionWintun;
    SettingOption::Ptr m_optionForceReconnectOnSleepResume;
    bool m_userChangeSkin = false;
    bool m_locationsReceived = false;
    QString m_externalCountry;
    QString m_externalIP;
    std::atomic<bool> m_isRestoreGwAvailable { true };
    QString m_appVersion;
    std::atomic<bool> m_isRestoreDNSAvailable { false };
    std::atomic<bool> m_isRestoreGwFormConfigAvailable { false };
    bool m_isDebugBtnAvailable = false;
    MTrayIcon *m_trayIcon = nullptr;
    Region::Ptr m_selectedRegion;
    RegionModel m_regions;
    QString m_appNewVersion;
    // The single-instance channel's server: reached over its socket file and, where the file
    // is gone, over a name that needs none (platform/instance).
    InstanceChannelServer m_ipcServer;
    QLocalSocket m_ipcClientSocket;
    quint16 m_ipcBlockSize = 0;
    QTimer m_refreshTimer;
    QTimer m_loadTestTimer;
    double m_kDpi = 1.0;
    QString m_getLocationsState;
    int m_newsAttentionCounter = 0;
    ConnectionThread *m_connectionThread = nullptr;
    bool m_isDebugLoadTest = false;
    SettingOptionModel m_optionModelPreferences;
    SettingOptionModel m_optionModelAdvanced;
    LocationFavoriteModel m_favoriteModel;
    QDateTime m_connectedTime;
    std::atomic<bool> m_changingLocationFlag { false };
    Location::Ptr m_connectLocation;
    std::atomic<int> m_visualConnectionState { Constants::ConnectState_Disconnected };
    bool m_v2RayAvailable = false;
    bool m_v2RayProxyEnabled = false;
    QList<ProtocolSettingGroup::Ptr> m_protocolSettingGroups;
    QSharedPointer<Downloader> m_v2RayDownloader;

    // Background tasks: one watcher per kind, made on the first request; a request while its
    // task runs sets the kind's asked-again flag and is served by one further run. A manual
    // catalogue refresh in flight shows its failure even when a periodic one made the
    // catalogue silent meanwhile.
    QFutureWatcher<GetExternalIpResult> *m_getExternalIpWatcher = nullptr;
    QFutureWatcher<GetNewsResult> *m_newsWatcher = nullptr;
    QFutureWatcher<GetProxyLocationsResult> *m_v2RayLocationsWatcher = nullptr;
    bool m_externalIpAskedAgain = false;
    // Counts the connection's state changes; the count when the running external-address
    // look-up began (its answer is shown only while the state is still the one it was asked in).
    quint64 m_connectionEpoch = 0;
    quint64 m_externalIpEpoch = 0;
    bool m_newsAskedAgain = false;
    bool m_v2RayLocationsAskedAgain = false;
    bool m_manualLocationsRefresh = false;
    // Counts the fillings of validLocations: a catalogue applied tells by it whether the
    // selection's configuration filled the list from the merged catalogue already.
    quint64 m_validLocationsFillings = 0;
    // Raised once, at shut-down: the tasks of this model observe it. The waits for them, the
    // catalogue and the version check end at the deadline set with it.
    StopRequest m_backgroundStop;
    QDeadlineTimer m_backgroundStopDeadline;
    // The running external-address look-up's own stop: a close cancels it (updateExternalIp
    // with true) rather than wait for it, and the shut-down's stop raises it too. A new one for
    // each look-up.
    StopRequest m_externalIpStop;

    // Held beside the members above: the worker's view of this object, whether the worker
    // started, the connection state as the GUI thread last heard of it, the Windows version
    // read at construction, and the wintun option's enabled flag for the worker.
    WorkerView m_workerView { this };
    bool m_started = false;
    Constants::ConnectState m_connectionState = Constants::ConnectState_Disconnected;
    quint32 m_windowsMajorVersion = 0;
    quint32 m_windowsMinorVersion = 0;
    std::atomic<bool> m_wintunEnabled { true };

    // Connection control. The GUI thread waits in several places (a location switch, the
    // reconnect after sleep, a disconnect, the TAP installer) while it keeps processing events,
    // so a click, a tray pick or a timer can arrive during a wait: these record what is
    // running, so that such a call is handled instead of starting the same wait again.
    bool m_switchRunning = false;
    bool m_switchTargetSelected = false;
    Location::Ptr m_switchTarget;
    Location::Ptr m_switchFollowUp;
    bool m_reconnectRunning = false;
    bool m_installCheckRunning = false;
    int m_disconnectWaits = 0;
    // Raised by every user click and every disconnect: a switch or reconnect that started
    // under an older value gives up after its wait, and so does a connect it queued.
    quint64 m_actionGeneration = 0;
    // Set once the user agreed to close the program, and while an agreed end of the session
    // stands: the tunnel goes down for good, so nothing connects any more (a pick or a queued
    // connect arriving in the disconnect's wait included).
    bool m_closeAgreed = false;
    bool m_sessionEndAgreed = false;
    // The start-up connect decision is made once, with the first catalogue.
    bool m_connectOnStartupPending = true;
    // When the last reconnect after sleep was accepted (invalid before the first).
    QElapsedTimer m_lastForceReconnect;
    // A connect is writing its files (its waits keep events flowing): it has not asked the
    // worker yet, but it is on its way.
    bool m_connectPreparing = false;
    // The changes of runUserChange not yet run (and the one running), and whether one is
    // running.
    struct HeldChange
    {
        const char *what;
        QString key;
        // A pick's item (it may go with its list, as a refreshed proxy list's do), or the
        // option switched and the value asked for.
        QPointer<QObject> item;
        QPointer<SettingOption> option;
        bool value;
        std::function<void()> change;
        bool running;
    };
    QList<HeldChange> m_heldChanges;
    bool m_userChangeRunning = false;
    // "Disable killswitch" is being carried out (its route commands keep events flowing).
    bool m_restoreGwRunning = false;

    // Set while a session-end query is answered: its disconnect waits with events flowing, so
    // messages arriving meanwhile are answered without a second wait, and a resume among them
    // is handled once the query is answered.
    bool m_answeringQueryEndSession = false;
    bool m_wakeAfterQueryEndSession = false;
    // At quit with no tunnel up: the server host route and the DNS servers that a run which
    // crashed left are put back, as the kill switch's half routes are.
    void restoreCrashLeftovers();
    // Set once quitOnRequest has begun the end.
    bool m_quitRequested = false;
};
