#pragma once

#include "platform/win/winkernel.h"
#include "platform/win/winnetio.h"
#include "system/systemhelper.h"

#include <QLibrary>
#include <QMap>

#include <atomic>
#include <functional>
#include <vector>

// The Windows implementation of SystemHelper. Routes are read and deleted
// through the IP Helper API (loaded by name, never linked) and added with the
// "route" command; DNS servers and firewall rules are changed with "netsh".
// The sources are split by topic: winsystemhelper.cpp (lifecycle, elevation,
// processes), winsystemhelper_routes.cpp (route table, kill switch, gateway
// record), winsystemhelper_dns.cpp (DNS, IPv6 firewall, network report).
class WinSystemHelper : public SystemHelper
{
    Q_OBJECT
public:
    explicit WinSystemHelper(QObject *parent = nullptr);
    ~WinSystemHelper() override;

    void finalize() override;
    bool isUserAdmin() override;
    bool isUACSupported() override;
    ElevationInfo currentProcessElevationInfo() override;
    using SystemHelper::executeElevated;
    bool executeElevated(const QString &program, const QStringList &arguments) override;
    int getNetworkInterfaces(QStringList &interfaces) override;
    bool isRouteManagementAvailable() override;
    bool isDefaultRouteRemoved(bool) override;
    bool unusedQueryB() override;
    bool saveDefaultRoute() override;
    bool removeDefaultRoute(const QString &host) override;
    bool restoreDefaultRoute(bool) override;
    void setSaveDefaultRouteOnChange(bool on) override;
    void dumpRouteTable() override;
    QString defaultRouteDescription() override;
    bool staticRouteAdd(const QString &ip) override;
    bool staticRouteDelete(const QString &ip) override;
    bool setDNS(bool onPhysicalNics, const QString &dnsV4, const QString &dnsV6, int mode) override;
    bool restoreDNS() override;
    bool blockIPv6() override;
    bool unblockIPv6() override;
    bool isRestoreDNSAvailable() override;
    bool restoreDNSFromConfig() override;
    void checkGatewayConfig(bool *restoreAvailable) override;
    void restoreGwFromConfig() override;
    void logNetworkInfo() override;
    bool isAppInstalled() override;
    QString v2RayExecutableName() override;
    QString v2RayExecutablePath() override;
    bool isProcessRunning(QProcess *process, const QString &exePath, qint64 pid) override;
    QString appDirPath() override;
    bool isIPv6Blocked() override;
    bool isKillSwitchRecorded() override;
    bool isStaticRoutePresent(const QString &ip) override;

private:
    using DnsMap = QMap<QString, QStringList>;

    // Routes.
    bool getDefaultRoute(
        MIB_IPFORWARD_ROW2 &ipv4, bool &ipv4Found, MIB_IPFORWARD_ROW2 &ipv6, bool &ipv6Found);
    bool getDefaultRoute(MIB_IPFORWARDROW &ipv4, bool &found);
    DWORD readIpForwardTable(std::vector<BYTE> &buffer);
    void logRouteRow(const MIB_IPFORWARD_ROW2 &row);
    void logRouteRow(const MIB_IPFORWARDROW &row);
    QString routeGatewayText(const MIB_IPFORWARD_ROW2 &row, bool full);
    QString routeGatewayText(const MIB_IPFORWARDROW &row, bool full);
    QString inetNtop6(const SOCKADDR_INET &address);
    bool readDefaultDestinationRows(
        QList<MIB_IPFORWARD_ROW2> &rows2, QList<MIB_IPFORWARDROW> &rows1);
    bool ipv4RoutePresent(const std::function<bool(ULONG, int, ULONG, NET_IFINDEX)> &match);
    bool killSwitchRoutePresent(const char *destination, bool killSwitchInterface);
    void takeBackKillSwitch();
    // Keeps the record of the kill switch in step: set before a half goes in, dropped once no
    // half is left.
    void recordKillSwitch(bool inPlace);
    void forgetKillSwitchWhenGone();
    void deleteKillSwitchRows();
    QStringList liveDefaultGateways();
    QString refreshGatewayRecord(const QStringList &liveGateways);
    int runRoute(const QStringList &arguments);
    static void WINAPI routeChangeCallback(
        PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type);
    static void cancelMibChangeNotify2Thread_threadFunction(
        HANDLE handle, CancelMibChangeNotify2Fn cancel);
    void cancelRouteChangeNotification();

    // DNS.
    bool getDnsServers(
        const QString &context, const QString &adapter, QStringList &entries, bool newSyntax);
    bool collectDnsServers(bool newSyntax, DnsMap &ipv4Map, DnsMap &ipv6Map);
    QString dnsMapToString(const DnsMap &map);
    bool applyDnsMap(bool physicalForm, DnsMap ipv4Map, DnsMap *ipv6Map);
    bool applyDnsServers(
        const QString &context, const QString &adapter, const QStringList &entries);
    int runNetsh(const QStringList &arguments);
    QStringList ipv6BlockRules();
    static DnsMap parseDnsRecord(const QString &text, bool ipv6);
    void writeDnsRecord(const QString &key, const DnsMap &map);
    static void keepOriginals(
        const DnsMap &current, const DnsMap &record, const QString &own, DnsMap &saved);
    void addToDnsRecord(const QString &key, DnsMap record, const DnsMap &saved);
    void retireDnsRecord(const QString &key, const DnsMap &restored);
    bool isVistaOrLater() const { return m_versionInfo.dwMajorVersion >= 6; }

    void findInstallLocation();

    OSVERSIONINFOW m_versionInfo;
    // Written by the worker thread (kill switch on) and the GUI thread (kill
    // switch lifted), read by the GUI thread's network report.
    std::atomic<bool> m_isRouteRemoved;
    // Written by the worker thread, read by the route-change notification thread.
    std::atomic<bool> m_saveDefaultRouteOnChange;
    HANDLE m_routeChangeHandle;
    QLibrary m_routingLibrary;
    QLibrary m_socketLibrary;
    GetIfEntry2Fn m_GetIfEntry2;
    GetIpForwardTable2Fn m_GetIpForwardTable2;
    FreeMibTableFn m_FreeMibTable;
    DeleteIpForwardEntry2Fn m_DeleteIpForwardEntry2;
    CreateIpForwardEntry2Fn m_CreateIpForwardEntry2;
    NotifyRouteChange2Fn m_NotifyRouteChange2;
    CancelMibChangeNotify2Fn m_CancelMibChangeNotify2;
    InetNtopFn m_inet_ntop;
    GetIpForwardTableFn m_GetIpForwardTable;
    CreateIpForwardEntryFn m_CreateIpForwardEntry;
    DeleteIpForwardEntryFn m_DeleteIpForwardEntry;
    bool m_dnsOnPhysicalNics;
    DnsMap m_savedDnsV4;
    DnsMap m_savedDnsV6;
    bool m_installedFlag;
    QString m_staticRoute;
};
