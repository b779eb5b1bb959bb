#pragma once

#include <QObject>
#include <QString>

// Shared vocabulary of the whole client. The enumerations are declared to the
// meta-object system so that QML reads them as attached values of the
// uncreatable type "Constants" (registered by the application shell).
class Constants : public QObject
{
    Q_OBJECT
public:
    enum SkinType {
        SkinType_UNKNOWN = 0,
        SkinType_standart = 1,
        SkinType_standart_light = 2,
        SkinType_light = 3
    };
    Q_ENUM(SkinType)

    enum DNSFiltering {
        DNSFiltering_disabled = 0,
        DNSFiltering_secureDNS = 1,
        DNSFiltering_secureDNS_localStreaming = 2
    };
    Q_ENUM(DNSFiltering)

    enum Protocol { Protocol_UNKNOWN = 0, Protocol_UDP = 1, Protocol_TCP = 2, Protocol_AUTO = 3 };
    Q_ENUM(Protocol)

    enum ProtocolType {
        ProtocolType_UNKNOWN = 0,
        ProtocolType_OPENVPN_ECC = 1,
        ProtocolType_IKEv2 = 2,
        ProtocolType_L2TP = 3,
        ProtocolType_OPENVPN256 = 4,
        ProtocolType_OPENVPN_XOR = 5,
        ProtocolType_OPENVPN128 = 6,
        ProtocolType_PPTP = 7,
        ProtocolType_CISCOIPSEC = 8
    };
    Q_ENUM(ProtocolType)

    enum LocationType { LocationType_Common = 0, LocationType_Ike = 1 };
    Q_ENUM(LocationType)

    enum ConnectState {
        ConnectState_NoValue = 0,
        ConnectState_Disconnected = 1,
        ConnectState_Connected = 2,
        ConnectState_Connecting = 3,
        ConnectState_Disconnecting = 4
    };
    Q_ENUM(ConnectState)

    // Handed from the view model to the connection thread; not visible to QML.
    enum RequestedAction {
        RequestedAction_None = 0,
        RequestedAction_Connect = 1,
        RequestedAction_Disconnect = 2,
        RequestedAction_Attach = 3
    };

    static QString connectStateToString(ConnectState state);

    // Registers Constants::ConnectState under its own name so that it can travel
    // in queued signals. Safe to call more than once; also done at start-up.
    static int registerMetaTypes();

private:
    Constants() = delete;
};

// Hosts of the service. They are deployment values; everything built from them
// below keeps its fixed scheme, port and path.
namespace ServiceHosts {
inline const QString redirect = QStringLiteral("go.zavix.net");
inline const QString website = QStringLiteral("www.zavix.net");
inline const QString news = QStringLiteral("news.zavix.net");
inline const QString geo = QStringLiteral("geo.zavix.net");
inline const QString api = QStringLiteral("api.zavix.net");
// Mirror bucket on a cloud object-storage host, and a second object-storage host.
inline const QString mirrorStorage = QStringLiteral("objects.zavix-cdn.net");
inline const QString mirrorBucket = QStringLiteral("zavix-mirror");
inline const QString secondStorage = QStringLiteral("zavix-mirror.storage2.zavix-cdn.net");
// Plain address host of the alternative API list.
inline const QString ipAddress = QStringLiteral("198.51.100.20");

// Help links: the redirect host with the query key "to" holding the web site's
// page address, deliberately not percent-encoded.
inline QString helpLink(const QString &pagePath)
{
    return QStringLiteral("https://") + redirect + QStringLiteral("/?to=https://") + website
        + pagePath;
}
} // namespace ServiceHosts

// Keys inside a per-protocol settings group.
inline const QString groupKeyLocation = QStringLiteral("location");
inline const QString groupKeyKillSwitch = QStringLiteral("killswitch");
inline const QString groupKeyDnsFiltering = QStringLiteral("dnsFiltering");
inline const QString groupKeyProxyLocation = QStringLiteral("proxyLocation");
inline const QString groupKeyPort = QStringLiteral("port");

// Program files.
inline const QString appExecutableName = QStringLiteral("zavix.exe");
inline const QString appExecutableNameAlt = QStringLiteral("zavix.exe");
inline const QString launcherExecutableName = QStringLiteral("zavix-launcher.exe");

// OpenVPN failure texts shown to the user (one line of HTML each).
inline const QString errorAllAdaptersInUse
    = QStringLiteral("Error: all adapters in use.<br />Solution at <a href='")
    + ServiceHosts::helpLink(QStringLiteral("/all-adapters-in-use")) + QStringLiteral("'>https://")
    + ServiceHosts::redirect + QStringLiteral("/?...</a>");
inline const QString errorAuthFailed
    = QStringLiteral("Wrong VPN credentials. Error 'AUTH_FAILED'.<br />Solution at <a href='")
    + ServiceHosts::helpLink(QStringLiteral("/auth-failed")) + QStringLiteral("'>https://")
    + ServiceHosts::redirect + QStringLiteral("/?...</a>");

// Addresses, identifiers and resources.
inline const QString zeroAddress = QStringLiteral("0.0.0.0");
inline const QString zeroAddressAlt = QStringLiteral("0.0.0.0");
inline const QString openVpnExitEventPrefix = QStringLiteral("qopenvpn_exit_event_");
inline const QString trayIconBlack = QStringLiteral(":/MainWindow/Images/vpn-black.png");
inline const QString trayIconGrey = QStringLiteral(":/MainWindow/Images/vpn-grey.png");
inline const QString trayIconApp = QStringLiteral(":/MainWindow/Images/zavix.ico");
inline const QString trayIconRed = QStringLiteral(":/MainWindow/Images/zavix-red.png");
inline const QString newsDocumentUrl
    = QStringLiteral("http://") + ServiceHosts::news + QStringLiteral(":8001/api/news.json");
inline const QString ipcServerName = QStringLiteral("zavix.ipcServer");
inline const QString startupTaskName = QStringLiteral("zavix autostart");
inline const QString xorOnlyMarker = QStringLiteral("OpenVPN XOR ONLY");
inline const QString noProxyLocationId = QStringLiteral("1");
inline const QString localSocksProxyLocationId = QStringLiteral("2");
inline const QString proxyCountryCode = QStringLiteral("cloudflare");
inline const QString fallbackLocationCode = QStringLiteral("nl3");
inline const QString statusConnecting = QStringLiteral("Connecting...");
inline const QString statusCancellation = QStringLiteral("Cancellation...");
inline const QString statusDisconnecting = QStringLiteral("Disconnecting...");
inline const QString fallbackLocationCodeAlt = QStringLiteral("nl3");
inline const QString dnsServerIpv4 = QStringLiteral("1.1.1.1");
inline const QString dnsServerIpv6 = QStringLiteral("2001:4860:4860::8888");

// Web links opened in the user's browser.
inline const QString linkAccounts = ServiceHosts::helpLink(QStringLiteral("/vpn-accounts"));
inline const QString linkClientArea = ServiceHosts::helpLink(QStringLiteral("/clientarea.php"));
inline const QString linkWhichProtocol
    = ServiceHosts::helpLink(QStringLiteral("/kb/which-protocol-to-use"));
inline const QString linkStatus = ServiceHosts::helpLink(QStringLiteral("/status"));
inline const QString linkSupport = ServiceHosts::helpLink(QStringLiteral("/support"));
inline const QString linkLegal = ServiceHosts::helpLink(QStringLiteral("/legal"));
inline const QString linkWhatProtocols
    = ServiceHosts::helpLink(QStringLiteral("/what-vpn-protocols"));
inline const QString linkRoadmap = ServiceHosts::helpLink(QStringLiteral("/roadmap"));
inline const QString linkChangelog = ServiceHosts::helpLink(QStringLiteral("/software-changelog"));
inline const QString linkProducts
    = ServiceHosts::helpLink(QStringLiteral("/clientarea.php?action=products"));
inline const QString linkIpLeakCheck
    = QStringLiteral("https://") + ServiceHosts::geo + QStringLiteral("/");
