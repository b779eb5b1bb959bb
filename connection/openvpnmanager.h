#pragma once

#include "platform/win/wintypes.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTcpSocket;

// Socket-side state of the management connection. 0, 3, 4 and 5 count as stopped.
enum OpenVpnManagerState {
    OpenVpnManagerState_Idle = 0,
    OpenVpnManagerState_Connecting = 1,
    OpenVpnManagerState_Connected = 2,
    OpenVpnManagerState_StoppedWithError = 3,
    OpenVpnManagerState_CantConnect = 4,
    OpenVpnManagerState_Disconnected = 5
};

// The last state word OpenVPN reported.
enum OpenVpnProcessState {
    OpenVpnProcessState_None = 0,
    OpenVpnProcessState_Connecting = 1,
    OpenVpnProcessState_Wait = 2,
    OpenVpnProcessState_Auth = 3,
    OpenVpnProcessState_GetConfig = 4,
    OpenVpnProcessState_AssignIp = 5,
    OpenVpnProcessState_AddRoutes = 6,
    OpenVpnProcessState_Connected = 7,
    OpenVpnProcessState_Reconnecting = 8,
    OpenVpnProcessState_Exiting = 9,
    OpenVpnProcessState_Unknown = 10
};

Q_DECLARE_METATYPE(OpenVpnManagerState)
Q_DECLARE_METATYPE(OpenVpnProcessState)

// Client of OpenVPN's management interface (a line protocol over TCP on the
// loopback address). It switches on OpenVPN's log and state notifications,
// answers the credential prompts, follows OpenVPN's state words and reports a
// failed login and missing or busy adapters. Lives in the thread that owns the
// connection objects; every member is used from that thread only.
//
// Any local program can listen on the management port before OpenVPN does, so
// nothing is sent and nothing read is acted on until the process that holds
// the far end of the connection has been accepted by the peer check; while the
// connection lasts that process is watched, and its end ends the connection.
class OpenVpnManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString username READ getUsername WRITE setUsername NOTIFY onUsernameChanged)
    Q_PROPERTY(QString password READ getPassword WRITE setPassword NOTIFY onPasswordChanged)
    Q_PROPERTY(OpenVpnManagerState state READ getState WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(OpenVpnProcessState vpnProcessState READ getVpnProcessState WRITE setVpnProcessState
            NOTIFY vpnProcessStateChanged)
public:
    explicit OpenVpnManager(QObject *parent = nullptr);
    ~OpenVpnManager() override;

    QString getUsername() const { return username; }
    QString getPassword() const { return password; }
    OpenVpnManagerState getState() const { return state; }
    OpenVpnProcessState getVpnProcessState() const { return vpnProcessState; }

    static bool isStoppedState(OpenVpnManagerState state);
    bool isManagerStopped() const { return isStoppedState(state); }

    // OpenVPN started with a management password asks for it first; the secret
    // is sent before anything else and never logged. Empty: no password.
    void setManagementPassword(const QString &secret) { managementPassword = secret; }

    // OpenVPN opens its management port a few milliseconds after it starts. For
    // that long a refused connection is retried instead of ending in CantConnect;
    // 0 ends the retrying.
    void retryRefusedConnects(int msecs);

    // Escapes a value for a double-quoted parameter of the management protocol.
    static QString quoteParameter(const QString &value);

    // Who may hear what this client sends: called with the process that holds
    // the far end of the management connection before anything is sent; true
    // accepts it. Without a check no peer is accepted.
    using PeerCheck = std::function<bool(qint64 processId)>;
    void setPeerCheck(PeerCheck check) { peerCheck = std::move(check); }
    // Why the last management connection was given up before anything was
    // sent (the peer was not accepted); empty when it was not.
    QString peerRefusal() const { return refusal; }

    // Why a user name or password cannot be sent over the management protocol,
    // as a text for the user; empty when it can. OpenVPN reads the parameters
    // as 8-bit text ending at the line end.
    static QString credentialProblem(const QString &value);

signals:
    void onUsernameChanged(QString username);
    void onPasswordChanged(QString password);
    void authVerificationFailed(QString line);
    void noTAPWindowsAdapters(QString line);
    void errorRemoteHostClosed();
    void disconnected();
    void stateChanged(OpenVpnManagerState state);
    void output(QString line);
    void vpnProcessStateChanged(OpenVpnProcessState vpnProcessState);
    // The user name or password cannot be sent (credentialProblem); the
    // dialogue ends without them.
    void credentialsRefused(QString text);

public slots:
    void start(QString host, quint16 port);
    void startFullManagement(QString host, quint16 port);
    void disconnectFromVpnProcess();
    virtual void foo() { }
    void setUsername(QString value);
    void setPassword(QString value);
    void setState(OpenVpnManagerState value);
    void writeCommand(QString cmd);
    void setVpnProcessState(OpenVpnProcessState value);
    void setStates(OpenVpnManagerState managerState, OpenVpnProcessState processState);
    void dumpState();

    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError e);
    void hostFound();
    void bytesWritten(qint64);
    void readyRead();

private:
    // What a line of OpenVPN is, by how it begins: a real-time notification (">" and its kind
    // up to a colon) or part of the reply to a command. Only some kinds may carry what the
    // client acts on; a log line (">LOG:") may hold any text, options the server pushed
    // among it.
    enum class LineKind {
        State, // ">STATE:"
        Password, // ">PASSWORD:"
        Fatal, // ">FATAL:"
        OtherNotification, // ">LOG:", ">INFO:", ">ECHO:", ">HOLD:", ...
        StateReply, // the reply to "state": "<time>,<state word>,..."
        Reply // any other line of a reply ("SUCCESS: ...", "ERROR: ...", "END", ...)
    };
    static LineKind kindOf(const QString &line);

    void sendCommand(const QString &cmd, bool hidden, const QString &logText);
    void processLine(const QString &line);
    bool processStateWord(const QString &line);
    void processPromptsAndErrors(const QString &line, LineKind kind);
    void processReplies(const QString &line, LineKind kind);
    void sendCredential(const QString &format, const QString &value, bool hidden);
    void reconnectAfterRefusal();
    void verifyPeer(int generation);
    void acceptPeer(qint64 processId);
    void refusePeer(const QString &reason);
    void watchPeer();
    void forgetPeer();
    void abortSilently();
    bool refuseCredential(const QString &value);
    static QString fatalErrorText(const QString &line);
    static QString socketStateName(int state);

    QTcpSocket *socket;
    QString username;
    QString password;
    OpenVpnManagerState state = OpenVpnManagerState_Idle;
    OpenVpnProcessState vpnProcessState = OpenVpnProcessState_None;

    QString managementPassword;
    QString lastHost;
    quint16 lastPort = 0;
    QDeadlineTimer refusedRetryUntil { 0 };
    bool refusedRetryLogged = false;
    bool inStatistics = false;

    PeerCheck peerCheck;
    bool peerVerified = false;
    int connectGeneration = 0;
    int verifyAttempts = 0;
    HANDLE peerProcess = nullptr;
    QTimer peerWatch;
    QString refusal;
};
