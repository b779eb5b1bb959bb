#include "connection/openvpnmanager.h"

#include "connection/tcpacknowledge.h"
#include "connection/tcpowner.h"
#include "platform/win/winkernel.h"

#include <QDebug>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTcpSocket>

namespace {
// Numbers the lines read from every manager in the log; never reset.
int g_lineCounter = 0;

bool contains(const QString &line, const char *word)
{
    return line.contains(QLatin1String(word), Qt::CaseInsensitive);
}

bool hasLineBreak(const QString &value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
        || value.contains(QChar(0));
}

// How long the peer check waits for the system's TCP table to show the far end
// of a fresh connection, and how often the peer's process is looked at.
constexpr int verifyAttemptsMax = 25;
constexpr int verifyRetryMs = 20;
constexpr int peerWatchMs = 250;
// OpenVPN opens its management port some milliseconds after its start; a refused connect to
// loopback costs next to nothing, and each millisecond waited here delays the whole connect.
constexpr int refusedRetryMs = 5;

// OpenVPN's state words, each with the comma that ends it in a state line, in the order they
// are looked for: first match wins, and "RECONNECTING," contains "CONNECTING,".
const struct
{
    const char *word;
    OpenVpnProcessState state;
} stateWords[] = {
    { "RECONNECTING,", OpenVpnProcessState_Reconnecting },
    { "CONNECTING,", OpenVpnProcessState_Connecting },
    { "WAIT,", OpenVpnProcessState_Wait },
    { "AUTH,", OpenVpnProcessState_Auth },
    { "GET_CONFIG,", OpenVpnProcessState_GetConfig },
    { "ASSIGN_IP,", OpenVpnProcessState_AssignIp },
    { "ADD_ROUTES,", OpenVpnProcessState_AddRoutes },
    { "CONNECTED,", OpenVpnProcessState_Connected },
    { "EXITING,", OpenVpnProcessState_Exiting },
    { "TCP_CONNECT,", OpenVpnProcessState_Connecting },
    // OpenVPN 2.4 and later also report these while a connect goes on;
    // read as unknown they would show the tunnel as down mid-connect.
    { "RESOLVE,", OpenVpnProcessState_Connecting },
    { "AUTH_PENDING,", OpenVpnProcessState_Auth },
};

// The reply to "state": a time, then one of the state words.
QRegularExpression stateReplyPattern()
{
    QStringList words;
    for (const auto &w : stateWords)
        words << QRegularExpression::escape(QString::fromLatin1(w.word));
    return QRegularExpression(QStringLiteral("^\\d+,(%1)").arg(words.join(QLatin1Char('|'))),
        QRegularExpression::CaseInsensitiveOption);
}
} // namespace

OpenVpnManager::OpenVpnManager(QObject *parent)
    : QObject(parent)
    , socket(new QTcpSocket(this))
{
    qRegisterMetaType<OpenVpnManagerState>("OpenVpnManagerState");
    qRegisterMetaType<OpenVpnProcessState>("OpenVpnProcessState");
    connect(socket, &QTcpSocket::connected, this, &OpenVpnManager::onSocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &OpenVpnManager::onSocketDisconnected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &OpenVpnManager::onSocketError);
    connect(socket, &QTcpSocket::hostFound, this, &OpenVpnManager::hostFound);
    connect(socket, &QTcpSocket::bytesWritten, this, &OpenVpnManager::bytesWritten);
    connect(socket, &QTcpSocket::readyRead, this, &OpenVpnManager::readyRead);
    connect(&peerWatch, &QTimer::timeout, this, &OpenVpnManager::watchPeer);
}

OpenVpnManager::~OpenVpnManager()
{
    // The socket would report its closing to a half-destroyed manager.
    socket->disconnect(this);
    delete socket;
    forgetPeer();
}

bool OpenVpnManager::isStoppedState(OpenVpnManagerState state)
{
    return state == OpenVpnManagerState_Idle || state == OpenVpnManagerState_StoppedWithError
        || state == OpenVpnManagerState_CantConnect || state == OpenVpnManagerState_Disconnected;
}

void OpenVpnManager::retryRefusedConnects(int msecs)
{
    refusedRetryUntil = QDeadlineTimer(qMax(0, msecs));
}

QString OpenVpnManager::credentialProblem(const QString &value)
{
    // A line break would end the command early and start another one.
    if (hasLineBreak(value))
        return QStringLiteral("The user name or password contains a line break, which cannot be "
                              "sent to OpenVPN. Please correct it and connect again.");
    // Anything beyond Latin-1 would reach the server as "?" and fail as a wrong password.
    for (const QChar c : value) {
        if (c.unicode() > 0xFF)
            return QStringLiteral(
                "The user name or password contains characters that cannot be sent to OpenVPN "
                "(only Latin-1 letters and signs can be). Please correct it and connect again.");
    }
    return QString();
}

QString OpenVpnManager::quoteParameter(const QString &value)
{
    QString out = value;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return out;
}

void OpenVpnManager::start(QString host, quint16 port)
{
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void OpenVpnManager::startFullManagement(QString host, quint16 port)
{
    qDebug() << "void OpenVpnManager::startFullManagement(const QString&, quint16)"
             << socketStateName(socket->state());
    // A connection left from an earlier attach reports its closing now, not
    // after the states below are set.
    socket->abort();
    forgetPeer();
    refusal.clear();
    ++connectGeneration;
    setStates(OpenVpnManagerState_Connecting, OpenVpnProcessState_None);
    lastHost = host;
    lastPort = port;
    inStatistics = false;
    refusedRetryLogged = false;
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void OpenVpnManager::disconnectFromVpnProcess()
{
    refusedRetryUntil = QDeadlineTimer(0);
    peerWatch.stop();
    if (state == OpenVpnManagerState_Connecting) {
        // Nothing was said yet (no connection, or its peer not checked): there is nothing to
        // close gracefully, and no socket signal would end the Connecting state.
        abortSilently();
        forgetPeer();
        setState(OpenVpnManagerState_Disconnected);
        return;
    }
    socket->disconnectFromHost();
}

void OpenVpnManager::setUsername(QString value)
{
    if (value == username)
        return;
    username = value;
    emit onUsernameChanged(username);
}

void OpenVpnManager::setPassword(QString value)
{
    if (value == password)
        return;
    password = value;
    emit onPasswordChanged(password);
}

void OpenVpnManager::setState(OpenVpnManagerState value)
{
    if (value == state)
        return;
    state = value;
    emit stateChanged(state);
}

void OpenVpnManager::writeCommand(QString cmd)
{
    sendCommand(cmd, false, QString());
}

void OpenVpnManager::setVpnProcessState(OpenVpnProcessState value)
{
    if (value == vpnProcessState)
        return;
    vpnProcessState = value;
    emit vpnProcessStateChanged(vpnProcessState);
}

void OpenVpnManager::setStates(OpenVpnManagerState managerState, OpenVpnProcessState processState)
{
    const bool managerChanged = managerState != state;
    const bool processChanged = processState != vpnProcessState;
    state = managerState;
    vpnProcessState = processState;
    if (managerChanged)
        emit stateChanged(state);
    if (processChanged)
        emit vpnProcessStateChanged(vpnProcessState);
}

void OpenVpnManager::dumpState()
{
    qDebug() << "void OpenVpnManager::dumpState()";
    qDebug().noquote() << QString(38, QLatin1Char('='));
    qDebug() << "socket->state:" << socketStateName(socket->state());
    qDebug() << "vpnManager->state:" << int(state);
    qDebug() << "vpnProcessState:" << int(vpnProcessState);
}

void OpenVpnManager::sendCommand(const QString &cmd, bool hidden, const QString &logText)
{
    if (!hidden)
        qDebug().noquote() << ">>>>>>>" << cmd.trimmed() << logText;
    if (socket->state() == QAbstractSocket::ConnectedState && !peerVerified) {
        qDebug() << ">>>>>>> management peer not accepted: nothing sent";
        return;
    }
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(cmd.toLatin1());
        if (hidden && !logText.isEmpty())
            qDebug().noquote() << ">>>>>>>" << logText;
    } else {
        qDebug() << ">>>>>>> socket state != ConnectedState";
    }
}

void OpenVpnManager::onSocketConnected()
{
    qDebug() << "void OpenVpnManager::onSocketConnected()"
             << "connected";
    verifyAttempts = 0;
    verifyPeer(connectGeneration);
}

// The far end must belong to a process the peer check accepts before a single
// byte goes out: whatever listens on the port first gets the connection.
void OpenVpnManager::verifyPeer(int generation)
{
    if (generation != connectGeneration || state != OpenVpnManagerState_Connecting
        || socket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 owner = TcpOwner::ofConnection(
        socket->peerAddress(), socket->peerPort(), socket->localAddress(), socket->localPort());
    if (owner > 0) {
        if (peerCheck && peerCheck(owner))
            acceptPeer(owner);
        else
            refusePeer(QStringLiteral("the management port %1 is held by process %2, which is "
                                      "not the OpenVPN this client started")
                           .arg(socket->peerPort())
                           .arg(owner));
        return;
    }
    // The table may show a fresh connection a moment late; it may also not be readable.
    if (++verifyAttempts < verifyAttemptsMax) {
        QTimer::singleShot(verifyRetryMs, this, [this, generation] { verifyPeer(generation); });
        return;
    }
    refusePeer(QStringLiteral("the process that holds the management port %1 cannot be told")
                   .arg(socket->peerPort()));
}

void OpenVpnManager::acceptPeer(qint64 processId)
{
    // The handle names this very process for as long as it is held, whatever id it has.
    peerProcess = OpenProcess(SYNCHRONIZE, FALSE, DWORD(processId));
    if (!peerProcess || WaitForSingleObject(peerProcess, 0) != WAIT_TIMEOUT) {
        refusePeer(QStringLiteral("the OpenVPN process %1 has ended").arg(processId));
        return;
    }
    qDebug() << "management peer is process" << processId;
    peerVerified = true;
    peerWatch.start(peerWatchMs);
    setState(OpenVpnManagerState_Connected);
    if (state != OpenVpnManagerState_Connected || !peerVerified)
        return; // a listener of the state change closed the connection
    // OpenVPN reads the password line first and the commands after it from
    // the same buffer, so the dialogue can follow without waiting.
    if (!managementPassword.isEmpty())
        sendCommand(managementPassword + QLatin1Char('\n'), true,
            QStringLiteral("the management password is passed"));
    sendCommand(QStringLiteral("log on\n"), false, QString());
    sendCommand(QStringLiteral("state on\n"), false, QString());
    sendCommand(QStringLiteral("pid\n"), false, QString());
    sendCommand(QStringLiteral("state\n"), false, QString());
    // What OpenVPN said while its process was looked up.
    readyRead();
}

void OpenVpnManager::refusePeer(const QString &reason)
{
    qCritical().noquote() << "management connection given up, nothing sent:" << reason;
    refusal = reason;
    abortSilently();
    forgetPeer();
    setState(OpenVpnManagerState_CantConnect);
}

void OpenVpnManager::watchPeer()
{
    if (!peerProcess || WaitForSingleObject(peerProcess, 0) != WAIT_OBJECT_0)
        return;
    // The connection may outlive the program (a child holding the socket, a
    // program stopped in its tracks): without its program it reports nothing true.
    qCritical() << "the OpenVPN process behind the management connection has ended";
    abortSilently();
    forgetPeer();
    emit disconnected();
    setState(vpnProcessState == OpenVpnProcessState_Exiting ? OpenVpnManagerState_Disconnected
                                                            : OpenVpnManagerState_StoppedWithError);
}

void OpenVpnManager::forgetPeer()
{
    peerVerified = false;
    peerWatch.stop();
    if (peerProcess) {
        CloseHandle(peerProcess);
        peerProcess = nullptr;
    }
}

void OpenVpnManager::abortSilently()
{
    const QSignalBlocker blocker(socket);
    socket->abort();
}

void OpenVpnManager::onSocketDisconnected()
{
    qDebug() << "onSocketDisconnected";
    forgetPeer();
    emit disconnected();
    setState(OpenVpnManagerState_Disconnected);
}

void OpenVpnManager::onSocketError(QAbstractSocket::SocketError e)
{
    qDebug() << "error" << int(e) << socket->errorString();
    switch (e) {
    case QAbstractSocket::RemoteHostClosedError:
        emit errorRemoteHostClosed();
        setState(vpnProcessState == OpenVpnProcessState_Exiting
                ? OpenVpnManagerState_Disconnected
                : OpenVpnManagerState_StoppedWithError);
        break;
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
        if (e == QAbstractSocket::ConnectionRefusedError && state == OpenVpnManagerState_Connecting
            && !refusedRetryUntil.hasExpired()) {
            // Once per connect in the log: the retries of a port that stays shut would fill it.
            if (!refusedRetryLogged) {
                refusedRetryLogged = true;
                qDebug() << "management port not open yet, retrying";
            }
            QTimer::singleShot(refusedRetryMs, this, &OpenVpnManager::reconnectAfterRefusal);
            break;
        }
        qDebug() << "cant_connect";
        setState(OpenVpnManagerState_CantConnect);
        break;
    default:
        if (state == OpenVpnManagerState_Connecting || state == OpenVpnManagerState_Connected) {
            setState(OpenVpnManagerState_StoppedWithError);
            qCritical() << "openvpnmanager stopped_with_error";
        }
        break;
    }
}

void OpenVpnManager::reconnectAfterRefusal()
{
    if (state != OpenVpnManagerState_Connecting)
        return;
    if (refusedRetryUntil.hasExpired()) {
        qDebug() << "cant_connect";
        setState(OpenVpnManagerState_CantConnect);
        return;
    }
    socket->abort();
    socket->connectToHost(lastHost, lastPort, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void OpenVpnManager::hostFound()
{
    qDebug() << "hostFound";
}

void OpenVpnManager::bytesWritten(qint64) { }

void OpenVpnManager::readyRead()
{
    // What has arrived is acknowledged now, so that OpenVPN's next line is not held back.
    TcpAcknowledge::everySegment(socket->socketDescriptor());
    // Nothing a peer says counts before it is known to be OpenVPN; it waits in the socket.
    if (!peerVerified)
        return;
    // Only whole lines: a prompt split across two reads must not be missed.
    while (peerVerified && socket->canReadLine()) {
        const QByteArray raw = socket->readLine();
        if (raw.isEmpty())
            break;
        const int nul = raw.indexOf('\0');
        const QString line = QString::fromLatin1(nul < 0 ? raw : raw.left(nul));
        // A real-time notification (">STATE:", ">LOG:", ...) is never part of a reply.
        if (inStatistics && !line.startsWith(QLatin1Char('>'))) {
            QString bare = line;
            while (bare.endsWith(QLatin1Char('\n')) || bare.endsWith(QLatin1Char('\r')))
                bare.chop(1);
            if (bare == QLatin1String("END")) {
                inStatistics = false;
                continue;
            }
            qDebug().noquote() << "openvpn process" << ++g_lineCounter << ":    " << line.trimmed();
            continue;
        }
        processLine(line);
    }
    qDebug() << "read completed";
}

OpenVpnManager::LineKind OpenVpnManager::kindOf(const QString &line)
{
    if (line.startsWith(QLatin1Char('>'))) {
        if (line.startsWith(QLatin1String(">STATE:")))
            return LineKind::State;
        if (line.startsWith(QLatin1String(">PASSWORD:")))
            return LineKind::Password;
        if (line.startsWith(QLatin1String(">FATAL:")))
            return LineKind::Fatal;
        return LineKind::OtherNotification;
    }
    // The reply to "state" gives the state in the form of the notification, without its
    // prefix: a time and one of OpenVPN's state words. A line of the log history (the reply
    // to "log all") has its flags there instead.
    static const QRegularExpression stateReply = stateReplyPattern();
    return stateReply.match(line).hasMatch() ? LineKind::StateReply : LineKind::Reply;
}

void OpenVpnManager::processLine(const QString &line)
{
    qDebug().noquote() << "openvpn process" << ++g_lineCounter << ":" << line.trimmed();
    const LineKind kind = kindOf(line);
    // State words count only in the lines that report the state.
    const bool reportsState = kind == LineKind::State || kind == LineKind::StateReply;
    if (!reportsState || !processStateWord(line)) {
        if (kind == LineKind::State) {
            qCritical() << "unknown state";
            setVpnProcessState(OpenVpnProcessState_Unknown);
        } else {
            emit output(line);
        }
    }
    processPromptsAndErrors(line, kind);
    processReplies(line, kind);
}

// First match wins: "RECONNECTING," contains "CONNECTING,", so it goes first.
bool OpenVpnManager::processStateWord(const QString &line)
{
    for (const auto &w : stateWords) {
        if (contains(line, w.word)) {
            setVpnProcessState(w.state);
            return true;
        }
    }
    return false;
}

bool OpenVpnManager::refuseCredential(const QString &value)
{
    const QString problem = credentialProblem(value);
    if (problem.isEmpty())
        return false;
    qCritical() << "credentials that cannot be sent as they are; not sent";
    emit credentialsRefused(problem);
    // OpenVPN would wait for them for good: end the dialogue instead.
    socket->disconnectFromHost();
    return true;
}

void OpenVpnManager::sendCredential(const QString &format, const QString &value, bool hidden)
{
    if (refuseCredential(value))
        return;
    sendCommand(format.arg(quoteParameter(value)), hidden,
        hidden ? QStringLiteral("the password is passed") : QString());
}

// The prompts come as ">PASSWORD:" notifications, the adapter errors as ">FATAL:", and the
// go-ahead for the password as the reply to the user name.
void OpenVpnManager::processPromptsAndErrors(const QString &line, LineKind kind)
{
    if (kind == LineKind::Password && contains(line, "PASSWORD:Need 'Auth' username/password")) {
        if (username.isEmpty() || password.isEmpty()) {
            // Answered with nothing, OpenVPN would try the server with an empty account and
            // wait for the answer: the dialogue ends, and the owner ends or replaces OpenVPN.
            qCritical() << "OpenVPN asks for the credentials and none are known; not answered";
            socket->disconnectFromHost();
            return;
        }
        sendCredential(QStringLiteral("username \"Auth\" \"%1\"\n"), username, false);
    } else if (kind == LineKind::Reply && contains(line, "SUCCESS: 'Auth' username entered")) {
        sendCredential(QStringLiteral("password \"Auth\" \"%1\"\n"), password, true);
    } else if (kind == LineKind::Password && contains(line, "PASSWORD:Verification Failed")) {
        emit authVerificationFailed(line);
    } else if (kind == LineKind::Fatal
        && contains(line, "FATAL:There are no TAP-Windows adapters on this system.")) {
        emit noTAPWindowsAdapters(QStringLiteral("Connect error: ") + fatalErrorText(line));
    } else if (kind == LineKind::Fatal && contains(line, "FATAL")
        && contains(line, "adapters on this system are currently in use")) {
        emit noTAPWindowsAdapters(QStringLiteral("Connect error: ") + fatalErrorText(line));
    }
}

void OpenVpnManager::processReplies(const QString &line, LineKind kind)
{
    if (kind != LineKind::Reply)
        return;
    if (contains(line, "ERROR: the 'username' command requires")) {
        if (username.isEmpty()) {
            qCritical() << "empty username";
            socket->disconnectFromHost();
        } else if (!refuseCredential(username)) {
            sendCommand(QStringLiteral("username \"Auth\" %1\n").arg(username), false, QString());
        }
    } else if (contains(line, "SUCCESS: 'Auth' password entered, but not yet verified")) {
        // nothing further
    } else if (contains(line, "OpenVPN STATISTICS")) {
        // The reply to "status" ends with a bare "END". The same heading in a
        // ">LOG:" line (the dump of SIGUSR2) opens nothing: its end is a log line too.
        inStatistics = true;
    }
}

QString OpenVpnManager::fatalErrorText(const QString &line)
{
    const int at = line.indexOf(QLatin1String("fatal:"), 0, Qt::CaseInsensitive);
    return at < 0 ? line : line.mid(at + 6);
}

QString OpenVpnManager::socketStateName(int state)
{
    switch (state) {
    case 0:
        return QStringLiteral("Unconnected");
    case 1:
        return QStringLiteral("HostLookup");
    case 2:
        return QStringLiteral("Connecting");
    case 3:
        return QStringLiteral("Connected");
    case 4:
        return QStringLiteral("Bound");
    case 5:
        return QStringLiteral("Listening");
    case 6:
        return QStringLiteral("Closing");
    default:
        return QStringLiteral("[unknown socket state]");
    }
}
