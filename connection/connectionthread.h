#pragma once

#include "core/constants.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class Connection;

// The worker thread of the connection engine. It creates the one Connection inside itself, so
// that every tunnel driver, process, socket and timer of the engine lives in this thread;
// serves the view model's requests (Constants::RequestedAction) in a polling loop; and applies
// and reverts the leak protection through SystemHelper when the connection reports Connected
// or Disconnected.
//
// Threads: the object itself lives in the GUI thread, which calls askState, the waits,
// finalize and setPendingCommand; run, doConnect, doDisconnect and onConnectionStateChanged
// run in the worker. Every member both sides touch is atomic or locked.
class ConnectionThread : public QThread
{
    Q_OBJECT
    Q_PROPERTY(Connection *connection READ connection CONSTANT)

public:
    // What the worker needs of the view model that owns it (Model implements it). Every
    // member is called from the worker thread: an implementation keeps these values safe to
    // use across threads and never waits for the GUI thread, which may itself be waiting in
    // finalize. The setters store the value and emit the property's change signal only on a
    // change (QML receives it queued).
    class ViewModel
    {
    public:
        virtual ~ViewModel() = default;

        virtual bool optionDoNotChangeDNS() const = 0;
        virtual bool optionDisableDNS() const = 0;
        virtual bool optionGatewayRemoval() const = 0;
        virtual bool optionDisableLANTraffic() const = 0;
        // The wintun option is on and enabled.
        virtual bool optionWintunInUse() const = 0;
        // Disables the option optionBlockIPV6 (systems without IPv6 firewall rules).
        virtual void disableOptionBlockIPV6() = 0;
        virtual QString username() const = 0;
        virtual QString userpassword() const = 0;
        virtual bool changingLocationFlag() const = 0;
        virtual Constants::ConnectState visualConnectionState() const = 0;
        virtual void setVisualConnectionState(Constants::ConnectState state) = 0;
        virtual void setIsRestoreDNSAvailable(bool available) = 0;
        virtual void setIsRestoreGwFormConfigAvailable(bool available) = 0;
        virtual void setIsRestoreGwAvailable(bool available) = 0;
        virtual void restoreDNSNic(bool updateExternalInfo) = 0;
        // The OpenVPN an earlier run left could not be taken over (an Attach request): it was
        // ended, or it was ending already. The start goes on as after any crash.
        virtual void takeOverFailed() { }
        // Puts on disk the host route to the server that the worker is about to add for a
        // kill switch turned on after the connect (a connect records its own before it asks):
        // a crash from then on leaves a route the next run must know to be ours.
        virtual void recordServerRoute(const QString &host) { Q_UNUSED(host) }
    };

    // The connection's error text when the kill switch asked for cannot be put in place.
    static const QString killSwitchFailedText;

    explicit ConnectionThread(ViewModel *model, QObject *parent = nullptr);
    ~ConnectionThread() override;

    // Null before run has created it and after run has deleted it.
    Connection *connection() const { return connectionField.load(); }
    bool isOpenVpnInitialized() const { return openVpnInitialized.load(); }
    bool isAdaptersPresent() const { return adaptersPresent.load(); }
    bool isInitialized() const { return initialized.load(); }
    // The connection's own state, Disconnected while there is no connection; any thread.
    // Taken under the lock that run deletes the connection under.
    Constants::ConnectState currentConnectionState() const;
    // The view model lists the adapters again after installing a driver (GUI thread).
    void setAdaptersPresent(bool present) { adaptersPresent = present; }

    // GUI thread.
    // Waits until run has created the connection (true), or the worker ended without it or
    // `timeoutMs` passed (false). The worker signals both: no polling.
    bool waitForConnection(int timeoutMs);
    // A Disconnect asked while a Connect or Attach is pending takes its place (the connect is
    // cut short) and is served after it; any other request while one is pending is refused.
    bool askState(Constants::RequestedAction action);
    // The request asked for and not yet served (None when there is none); any thread.
    Constants::RequestedAction pendingRequest() const;
    // No request is pending and the worker has finished reacting to the last state change
    // (the protection put in place or taken away); any thread.
    bool isWorkCompleted() const;
    bool waitInitializeCompleted(int seconds);
    bool waitWorkCompleted(int seconds);
    // Stops the worker and waits for it, at most finalizeLimitMs; true when it has ended.
    bool finalize();
    void setFinalizeLimitMs(int ms) { finalizeLimitMs = ms; }
    // Finalizes the thread and deletes it once its worker has ended. A worker still running
    // then is left running, not deleted (Qt aborts the process when a running QThread is
    // deleted): false, and the object stays with the process.
    static bool finalizeAndDelete(ConnectionThread *thread);
    // One management command for OpenVPN, sent by the worker at its next pass.
    void setPendingCommand(const QString &command);
    // The kill-switch option changed: a tunnel that is up (or reconnecting after a drop) is
    // brought in line with it at the worker's next pass, and with no tunnel the halves go once
    // the option is off (a tunnel on its way takes the option as it is once Connected). Any
    // thread.
    void matchKillSwitchToOption();

public slots:
    void onConnectionStateChanged(
        Constants::ConnectState oldState, Constants::ConnectState newState);

protected:
    void run() override;

private:
    void doConnect();
    void doDisconnect();
    void sendPendingCommand();
    // Runs `work` as a state change is handled: a change reported meanwhile (its commands let
    // OpenVPN's reports in) waits until it is done, and is then handled in order.
    void handleInTurn(const std::function<void()> &work);
    // Ends the idle pause of the worker's loop early (a request, a command, the stop).
    void wakeWorker();
    // Wakes waitForConnection (the connection is there, or the worker has ended).
    void announceStart();
    // One state change: the protection and the view model's visual state.
    void handleStateChange(Constants::ConnectState oldState, Constants::ConnectState newState);
    void onConnected(Connection *connection);
    void onDisconnected(Connection *connection);
    // The tunnel takes the protection options as they are now, not as the connect copied them:
    // the user may have changed one since (while the tunnel came up, or while a location switch
    // held the change). A kill switch turned on meanwhile gets its host route to the server.
    void takeProtectionOptions(Connection *connection);
    void addServerRoute(Connection *connection);
    void putKillSwitchInPlace(Connection *connection);
    // A tunnel that is up follows the kill-switch option: its halves go in or go; with none,
    // halves left go once the option is off.
    void matchKillSwitch(Connection *connection);
    // The kill switch as the tunnel is to have it: the option, for an OpenVPN tunnel only.
    bool killSwitchWanted() const;
    // Takes the halves away (whatever put them there) and tells the view model.
    void liftHalves();

    std::atomic<int> requestedAction { Constants::RequestedAction_None };
    ViewModel *model;
    std::atomic<Connection *> connectionField { nullptr };
    std::atomic<bool> openVpnInitialized { false };
    std::atomic<bool> adaptersPresent { false };
    std::atomic<bool> initialized { false };
    std::atomic<bool> stop { false };
    int finalizeLimitMs = 120000;
    std::mutex pendingCommandLock;
    QString pendingCommand;
    // Set by matchKillSwitchToOption, taken by the worker's next pass.
    std::atomic<bool> killSwitchChanged { false };
    // For waitWorkCompleted only (readers of the state use currentConnectionState): the state
    // the last change announced (written first thing in onConnectionStateChanged), and the state
    // that onConnectionStateChanged finished with. Kept after the connection is deleted, so a
    // wait after finalize sees the last change handled.
    std::atomic<int> connectionState { Constants::ConnectState_Disconnected };
    std::atomic<int> lastHandledState { Constants::ConnectState_Disconnected };
    // Worker thread only: a state change is being handled, and the changes reported while it
    // is, handled after it.
    bool handlingStateChange = false;
    QList<QPair<Constants::ConnectState, Constants::ConnectState>> deferredStateChanges;
    // Worker thread only: the last Connected put DNS servers of ours on the adapters.
    bool publicDnsSet = false;
    // Worker thread only: the last Connected blocked IPv6, or the start kept rules of an earlier
    // run for its OpenVPN: the next Disconnected takes them away.
    bool ipv6Blocked = false;
    // Worker thread only: the tunnel asked for last is not an OpenVPN one (a connect of a
    // remote-access protocol; a take-over is always OpenVPN's). The kill switch exists for
    // OpenVPN only.
    bool rasTunnel = false;
    // Worker thread only: the tunnel has been Connected since its last Disconnected (a
    // Connecting then is OpenVPN's own reconnect, which keeps its routes).
    bool tunnelUp = false;
    // Held by run: whether the system is newer than Windows XP (major version above 5).
    bool aboveMajorVersion5 = true;
    // Serialises the GUI thread's calls into the Connection against its deletion by run.
    mutable std::mutex connectionLock;
    std::mutex wakeLock;
    std::condition_variable wake;
    std::mutex startLock;
    std::condition_variable started;
};
