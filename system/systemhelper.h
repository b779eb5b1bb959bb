#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// The one interface through which the client reaches the operating system:
// administrator rights and elevated restarts, the route table and the kill
// switch, DNS servers and firewall rules of the physical adapters, running
// processes, the program folder and the system commands.
//
// One object per process, created by the first instance() call (normally
// start-up, on the GUI thread; safe from any thread, and the object belongs to
// the GUI thread whoever made it) and deleted by release() at exit; finalize()
// must run before that. The
// object itself holds no lock: it is called from the GUI thread, the
// connection worker thread and the route-change notification thread.
class SystemHelper : public QObject
{
    Q_OBJECT
public:
    enum ElevationInfo {
        ElevationInfo_Unknown = 0,
        ElevationInfo_NotElevated = 1,
        ElevationInfo_Elevated = 2
    };

    // execCommand's result for a program that could not be started at all
    // (missing, not executable): a failure of its own, never an exit code 0.
    static constexpr int CommandNotStarted = -2;

    explicit SystemHelper(QObject *parent = nullptr);
    ~SystemHelper() override;

    static SystemHelper *instance();
    static void release();

    // The operations, in the order of the virtual table.
    virtual void finalize();
    virtual bool unusedQueryA();
    virtual bool isElevatedRun();
    virtual bool isUserAdmin() = 0;
    virtual bool isUACSupported() = 0;
    virtual ElevationInfo currentProcessElevationInfo() = 0;
    virtual bool executeElevated(const QString &program);
    virtual bool executeElevated(const QString &program, const QStringList &arguments) = 0;
    virtual int getNetworkInterfaces(QStringList &interfaces) = 0;
    virtual bool isRouteManagementAvailable() = 0;
    virtual bool notifyServerHost(const QString &serverHost);
    virtual bool isDefaultRouteRemoved(bool) = 0;
    virtual bool unusedQueryB() = 0;
    virtual bool saveDefaultRoute() = 0;
    virtual bool removeDefaultRoute(const QString &host) = 0;
    virtual bool restoreDefaultRoute(bool) = 0;
    virtual void setSaveDefaultRouteOnChange(bool on) = 0;
    virtual void dumpRouteTable() = 0;
    virtual QString defaultRouteDescription() = 0;
    virtual bool staticRouteAdd(const QString &ip);
    virtual bool staticRouteDelete(const QString &ip);
    virtual bool initDnsControl();
    virtual bool setDNS(bool onPhysicalNics, const QString &dnsV4, const QString &dnsV6, int mode)
        = 0;
    virtual bool restoreDNS() = 0;
    virtual bool blockIPv6();
    virtual bool unblockIPv6();
    virtual bool isRestoreDNSAvailable();
    virtual bool restoreDNSFromConfig();
    virtual void checkGatewayConfig(bool *restoreAvailable);
    virtual void restoreGwFromConfig();
    virtual void logNetworkInfo();
    virtual bool isAppInstalled();
    virtual bool blockLanTraffic();
    virtual bool allowLanTraffic();
    virtual bool openUrl(const QString &url);
    virtual QString v2RayExecutableName() = 0;
    virtual QString v2RayExecutablePath() = 0;
    virtual bool isProcessRunning(QProcess *process, const QString &exePath, qint64 pid);
    virtual QString appDirPath() = 0;
    // Whether firewall rules that blockIPv6 adds are in place. At start-up,
    // before any tunnel exists, such rules are left over from a run that
    // crashed and would keep IPv6 off for good: the connection thread's
    // start-up removes them with unblockIPv6.
    virtual bool isIPv6Blocked();
    // Whether the kill switch's half routes that this client put in place are recorded as not
    // taken back yet. The record outlives a run that crashed: the halves it shows are this
    // client's to remove, whatever the kill-switch option is now.
    virtual bool isKillSwitchRecorded();
    // Whether a host route of staticRouteAdd's form (`ip`/31) is in the route table, whatever
    // its gateway: the record of such a route goes only once the route has.
    virtual bool isStaticRoutePresent(const QString &ip);

    // The command runner: starts `program` with `arguments`, waits (the
    // calling thread's events keep flowing, so callers can be re-entered)
    // until it ends or `timeoutMs` passes (0 or less: no time-out), hands back
    // its standard output and returns its exit code, -1 after a time-out, or
    // CommandNotStarted. Windows command names ("route", "netsh", "ping",
    // "schtasks.exe") are resolved by the platform's command mapping.
    // `stopRequested`, when given, is asked while the command runs: once it
    // answers true the wait ends as after a time-out (-1). `errorOutput`, when
    // given, receives what the program wrote to its standard error.
    static int execCommand(const QString &program, const QStringList &arguments, QString &output,
        int timeoutMs, bool quiet, bool kill,
        const std::function<bool()> &stopRequested = std::function<bool()>(),
        QString *errorOutput = nullptr);
    static int execCommandLine(const QString &program, QString &output, int timeoutMs);
    // The program is ending: from now on no command runs longer than `perCommandMs` (one that
    // runs already, from now on), and none starts or runs on once `totalMs` from now have passed.
    // A command cut short is stopped and its result is -1, as after its own time-out. Every
    // thread's commands, for the rest of the process: the end puts back what the protection
    // changed with commands, and a command that never returns must not keep the program from
    // ending. A later call changes nothing.
    static void limitCommandsForEnd(int perCommandMs, int totalMs);

    // Poll isProcessRunning every millisecond, with event processing, for up
    // to `timeoutSec` whole seconds (0 or less: one attempt).
    static bool waitForProcessRunning(
        QProcess *process, const QString &exePath, qint64 pid, int timeoutSec);
    static bool waitForProcessStopped(
        QProcess *process, const QString &exePath, qint64 pid, int timeoutSec);

signals:
    void receiveSleep();
    void receiveWake();
};

// Sleeps `ms` milliseconds, then processes the calling thread's pending events once.
void sleepProcessEvents(int ms);
// Waits `ms` milliseconds in a local event loop that delivers every event but user input.
void sleepMs(int ms);
// The form in which executable paths are compared: without "/" and "\",
// trimmed, lower case.
QString normalizeProcessPath(const QString &path);
