#pragma once

#include "connection/platformconnectioncustom.h"
#include "connection/qopenvpn2.h"
#include "platform/ras/ras.h"

#include <QEvent>

class QTimerEvent;

// The one connection object of the engine. The OpenVPN kinds are handed to the embedded
// OpenVPN driver, whose states this object takes over; PPTP, L2TP/IPsec and IKEv2 are dialled
// through the remote-access service: a phone-book entry "Zavix" in the default phone book, its
// credentials, an asynchronous dial, a status poll every 100 ms while connected, hang-up.
//
// Created, driven and deleted in the connection worker thread. The dial notifications arrive
// on a thread of the remote-access service and are posted to this object as events, so that
// every state change and the status timer happen in the worker thread. The GUI thread calls
// resetCurrentConnecting only.
class Connection : public PlatformConnectionCustom
{
    Q_OBJECT
public:
    // Events posted by the dial notifier.
    static constexpr QEvent::Type RasConnectedEvent = QEvent::Type(1001);
    static constexpr QEvent::Type RasErrorEvent = QEvent::Type(1002);
    // How long a hang-up may take before the connection is given up as Disconnected.
    static constexpr int hangUpWaitSeconds = 30;

    explicit Connection(QObject *parent = nullptr);
    ~Connection() override;

    void doConnect() override;
    void disconnect(bool);
    // Cuts short an OpenVPN connect or attach in progress, or the next one; any thread.
    void resetCurrentConnecting();
    // A connect or attach request begins: a cut short raised for an earlier one is dropped.
    // Called before the request's connect or attach, never from inside it, so that a cut short
    // raised after it holds.
    void beginConnectRequest();

    bool initializeOpenVpn();
    bool showAdapters();
    bool isOpenVpnProcessRunning();
    // A link of the client's phone-book entry is dialling or up (one a crashed run left, say).
    bool isRasLinkUp() const;
    // Takes over an OpenVPN left running, answering its request for credentials with these.
    bool attachOpenVpn(const QString &username, const QString &password);
    // The last OpenVPN connect or attach was cut short.
    bool isAttachCancelled() const;
    void writeManagementCommand(const QString &command);

    // The L2TP pre-shared key: the setting "l2tpPreSharedKey", by default the key the client
    // used to have built in.
    static QString l2tpPreSharedKey();

public slots:
    void openManagerStateChanged(
        Constants::ConnectState oldState, Constants::ConnectState newState);
    static void doLog(const QString &msg);

protected:
    void timerEvent(QTimerEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    static void WINAPI RasDialFunc(UINT unMsg, tagRASCONNSTATE rasconnstate, DWORD dwError);
    static bool isOpenVpnKind(Constants::ProtocolType type);

    void connectOpenVpn();
    void connectRas();
    void failRas(const QString &text);
    void stopStatusTimer();

    HRASCONN connHandle_ = nullptr;
    int timerId = 0;
    QOpenVPN2 openVpn;
};
