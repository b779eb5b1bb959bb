#pragma once

#include "connection/openvpnconnectparams.h"
#include "connection/qopenvpn2custom.h"
#include "connection/v2rayprocess.h"
#include "platform/win/wintypes.h"

#include <QProcess>
#include <QStringList>
#include <atomic>

class Settings;

// Starts, attaches to and stops the OpenVPN program. The program runs detached
// with a named exit event (so that it can outlive the client and be taken over
// by the next one) and is driven over its management interface on
// 127.0.0.1:7506. Everything runs in the connection worker thread, except that
// another thread may set attachCancelled.
class QOpenVPN2 : public QOpenVPN2Custom
{
    Q_OBJECT
public:
    static constexpr quint16 managementPort = 7506;

    explicit QOpenVPN2(QObject *parent = nullptr);
    ~QOpenVPN2() override;

    bool connect(const OpenVpnConnectParams &request);
    bool attachWithSavedCredentials(int maxSeconds, bool authAvailable, QString *message = nullptr);
    void disconnect();
    bool isOpenVpnProcessRunning();
    bool initialize();
    bool showAdapters();
    static QString executablePath();
    // Records the program with this id as the one this client started, with its management
    // secret, as a client run does for the OpenVPN it starts (before it starts, then its id).
    static void rememberProgram(qint64 pid, const QString &managementSecret);

    // The client run that recorded in `settings` the OpenVPN it started (or took over), while
    // both still run (each the same process: its id and start time); 0 when none, also for a
    // record of an earlier version, which names no client. A copy that starts looks whether a
    // copy that runs owns the tunnel.
    static qint64 recordedOwner(const Settings &settings);
    // The process id of the OpenVPN a client run recorded in `settings`, while that very process
    // (its start time is the recorded one) has not ended; 0 otherwise.
    static qint64 recordedProcessThatRuns(const Settings &settings);

    // Read by the version test; public for the tests of the version table.
    static bool isSupportedVersionLine(const QString &firstLine);

    QStringList lastArguments() const { return arguments; }
    qint64 pid() const { return processId; }
    // The V2Ray the tunnel goes through (started here or taken over); 0 when none.
    qint64 v2RayPid() const { return v2ray.pid(); }
    // Cuts short the connect or attach in progress; any thread. The cancel
    // holds until clearAttachCancel, which is called as each connect or attach
    // request begins (before the request's own work), so that one raised while
    // the program starts, or before the connect reaches the driver, is not lost.
    void cancelAttach() { attachCancelled = true; }
    void clearAttachCancel() { attachCancelled = false; }
    bool isAttachCancelled() const { return attachCancelled; }

public slots:
    bool doAttach(int maxSeconds, bool authAvailable, QString *message);
    bool doAttach(int maxSeconds, bool authAvailable)
    {
        return doAttach(maxSeconds, authAvailable, nullptr);
    }
    void dumpState();
    void onVpnProcessReadyRead();
    void onVpnProcessFinished();

private:
    bool startOpenVpnProcess(QString *failure);
    // Ends a failed connect in Disconnected, with the reason as the error
    // unless one was reported already.
    void failWith(const QString &text);
    QString attachFailureText(const QString &attachMessage) const;
    // Why the program started last stopped, from its output; empty when it
    // says nothing the user can act on.
    QString startFailureReason() const;
    // A cancel, or the worker thread being stopped, ends every wait.
    bool stopRequested() const;
    bool attachToProgram(int maxSeconds, QString *message);
    // Ends the program, its management connection and V2Ray, whatever the state says.
    void endProgram();
    // The tunnel has ended (Disconnected) without a disconnect doing it: OpenVPN died, or its
    // management connection was lost. What this object started or took over for that tunnel
    // (the exit event's program, V2Ray) ends with it; a program of an earlier run that was
    // never taken over keeps its record.
    void endWhatTheTunnelLeft();
    // Looked at once the report of Disconnected has been handled: unless a connect, attach or
    // disconnect is under way (each ends what it started itself), and once the program is
    // gone, what the tunnel left ends.
    void onTunnelEnded();
    // Ends a connect, attach or disconnect (operationsUnderWay); the last one to end with the
    // tunnel ended has what the tunnel left looked at, as a report of Disconnected would.
    void endOperation();
    bool isOurOpenVpn(qint64 pid);
    // The program of our OpenVPN: the one this object started last, whatever the LibreSSL
    // setting says since (the user may change it while the tunnel starts or runs; it holds
    // from the next connect on); before a start, the one the setting names.
    QString ourProgramPath() const;
    // What process `pid` runs: our OpenVPN program, nothing any more (it is ending), or another.
    enum class Program { Ours, Ending, Other };
    Program programOf(qint64 pid) const;
    bool runsOpenVpnExecutable(qint64 pid) const;
    // Our OpenVPN is the process with the id and start time recorded when it was started.
    bool ourProcessRuns();
    // What the next client run needs to take over or end the program about to start: the
    // management secret and the exit event name, on disk before it starts; its process id
    // and start time as soon as it exists (recordProcess).
    bool recordStart();
    void recordProcess();
    // The program of the record has ended: nothing is left to take over.
    void forgetRecord();
    // Takes the record of an earlier client run for the take-over; false when it names no
    // running program.
    bool loadRecord();
    // A take-over that failed: ends the program of the record (and only it) through its
    // exit event and forgets the record.
    void endRecordedProgram();
    static void removeStaleSecretFiles(const QString &folder, const QString &keep);
    // Runs the program with one option and returns its output, within a time limit.
    static QByteArray query(const QString &option);
    bool openExitEvent();
    void closeExitEvent();
    // Sets the exit event and waits for OpenVPN (and a process this object
    // started) to end.
    void stopOpenVpnProcess();
    bool writeManagementSecret();
    void removeManagementSecretFile();
    bool attachFailure(const QString &text, QString *message);
    // Waits until the program this object started runs, at most `seconds` whole seconds.
    bool waitForOurProcess(int seconds);
    // The exit event of the record is set: the program was asked to end and is ending.
    bool recordedProgramAskedToEnd() const;

    OpenVpnConnectParams params;
    QString exitEventName;
    HANDLE exitEvent = nullptr;
    QStringList arguments;
    QProcess process;
    qint64 processId = 0;
    // The program started last (see ourProgramPath).
    QString startedProgram;
    // Start time of processId: an id alone may name another process once ours has ended.
    quint64 processStartTime = 0;
    std::atomic<bool> attachCancelled { false };
    V2RayProcess v2ray;

    QString managementSecret;
    QString managementSecretFile;
    // Where the program started last writes its output ("openvpn.log" in the
    // configuration folder), read back to tell why it stopped.
    QString outputFile;
    bool errorReported = false;
    // Connects, attaches and disconnects under way (they nest): while one is, a report of
    // Disconnected waits for its end (endOperation).
    int operationsUnderWay = 0;
};
