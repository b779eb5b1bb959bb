#include "connection/connection.h"

#include "core/alog.h"
#include "core/catchall.h"
#include "core/settings.h"
#include "domain/protocoltypename.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <QTimerEvent>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The phone-book entry of the client in the user's default phone book.
const WCHAR entryName[] = u"Zavix";

// The L2TP pre-shared key: a setting, with the key the service publishes as its default.
const char l2tpKeySetting[] = "l2tpPreSharedKey";
const char l2tpKeyDefault[] = "l2tp-zavix-psk";

// Reaches the connection from the dial notifier, which RAS calls on a thread of its own.
// The lock keeps the object alive while a notification is posted to it.
std::mutex notifierLock;
Connection *currentConnection = nullptr;
// Name of the last dial step with its outcome; written by the notifier under notifierLock.
QString rasStateText;

// A dial notification handed to the worker thread, with the state text as it was then (a
// copy of its own, shared with nothing the notifier goes on writing).
class RasEvent : public QEvent
{
public:
    RasEvent(QEvent::Type type, const QString &text)
        : QEvent(type)
        , text(QString::fromUtf16(text.utf16(), text.size()))
    { }
    const QString text;
};

void copyWide(const QString &text, WCHAR *target, int capacity)
{
    const int length = qMin(text.size(), capacity - 1);
    for (int i = 0; i < length; ++i)
        target[i] = text.at(i).unicode();
    target[length] = 0;
}

// Secrets do not stay behind on the stack once RAS has them.
void wipe(void *data, size_t size)
{
    volatile unsigned char *bytes = static_cast<volatile unsigned char *>(data);
    while (size--)
        *bytes++ = 0;
}

QString fromWide(const WCHAR *text, int capacity)
{
    int length = 0;
    while (length < capacity && text[length] != 0)
        ++length;
    return QString::fromUtf16(text, length);
}

const char *rasStateName(tagRASCONNSTATE state)
{
    switch (state) {
    case RASCS_OpenPort:
        return "OpenPort";
    case RASCS_PortOpened:
        return "PortOpened";
    case RASCS_ConnectDevice:
        return "ConnectDevice";
    case RASCS_DeviceConnected:
        return "DeviceConnected";
    case RASCS_AllDevicesConnected:
        return "AllDevicesConnected";
    case RASCS_Authenticate:
        return "Authenticate";
    case RASCS_AuthNotify:
        return "AuthNotify";
    case RASCS_AuthRetry:
        return "AuthRetry";
    case RASCS_AuthCallback:
        return "AuthCallback";
    case RASCS_AuthChangePassword:
        return "AuthChangePassword";
    case RASCS_AuthProject:
        return "AuthProject";
    case RASCS_AuthLinkSpeed:
        return "AuthLinkSpeed";
    case RASCS_AuthAck:
        return "AuthAck";
    case RASCS_ReAuthenticate:
        return "ReAuthenticate";
    case RASCS_Authenticated:
        return "Authenticated";
    case RASCS_PrepareForCallback:
        return "PrepareForCallback";
    case RASCS_WaitForModemReset:
        return "WaitForModemReset";
    case RASCS_WaitForCallback:
        return "WaitForCallback";
    case RASCS_Projected:
        return "Projected";
    case RASCS_StartAuthentication:
        return "StartAuthentication";
    case RASCS_CallbackComplete:
        return "CallbackComplete";
    case RASCS_LogonNetwork:
        return "LogonNetwork";
    case RASCS_SubEntryConnected:
        return "SubEntryConnected";
    case RASCS_SubEntryDisconnected:
        return "SubEntryDisconnected";
    case RASCS_Interactive:
        return "Interactive";
    case RASCS_RetryAuthentication:
        return "RetryAuthentication";
    case RASCS_CallbackSetByCaller:
        return "CallbackSetByCaller";
    case RASCS_PasswordExpired:
        return "PasswordExpired";
    case RASCS_InvokeEapUI:
        return "InvokeEapUI";
    case RASCS_Connected:
        return "Connected";
    case RASCS_Disconnected:
        return "Disconnected";
    }
    return nullptr;
}

} // namespace

Connection::Connection(QObject *parent)
    : PlatformConnectionCustom(parent)
    , openVpn(this)
{
    connHandle_ = nullptr;
    {
        std::lock_guard<std::mutex> locker(notifierLock);
        currentConnection = this;
    }
    QObject::connect(
        &openVpn, &QOpenVPN2::stateChanged, this, &Connection::openManagerStateChanged);
    QObject::connect(&openVpn, &QOpenVPN2::error, this, &Connection::error);
    QObject::connect(&openVpn, &QOpenVPN2::log, this, &Connection::doLog);
}

Connection::~Connection()
{
    // A dial in progress or a link up is hung up: RAS keeps both after this object (and the
    // process) is gone, with nobody left to end them. Not waited for: the thread is ending.
    stopStatusTimer();
    if (connHandle_) {
        qDebug() << "RasHangUp at the end of the connection";
        if (RasHangUpW(connHandle_) != ERROR_SUCCESS)
            qWarning() << "RasHangUp not SUCCESS";
        connHandle_ = nullptr;
    }
    // A notification still on its way must not reach a deleted object.
    std::lock_guard<std::mutex> locker(notifierLock);
    if (currentConnection == this)
        currentConnection = nullptr;
}

QString Connection::l2tpPreSharedKey()
{
    return Settings::instance()->valueOrDefault(l2tpKeySetting, l2tpKeyDefault).toString();
}

bool Connection::isOpenVpnKind(Constants::ProtocolType type)
{
    return type == Constants::ProtocolType_OPENVPN_ECC || type == Constants::ProtocolType_OPENVPN256
        || type == Constants::ProtocolType_OPENVPN_XOR
        || type == Constants::ProtocolType_OPENVPN128;
}

void Connection::doConnect()
{
    try {
        if (isOpenVpnKind(connectParams.protocol))
            connectOpenVpn();
        else
            connectRas();
    }
    CATCHALL("Connection::connect")
}

void Connection::connectOpenVpn()
{
    qDebug() << "Do connect to OpenVPN";
    // An OpenVPN left running by an earlier client carries the connection on; it may still
    // wait for the credentials of this connect.
    openVpn.setCredentials(connectParams.username, connectParams.password);
    if (openVpn.doAttach(60, false))
        return;
    // A disconnect asked for while taking over: starting a new program now would bring a
    // tunnel up that nobody wants any more.
    if (openVpn.isAttachCancelled()) {
        openVpn.disconnect();
        return;
    }
    openVpn.connect(connectParams);
}

void Connection::failRas(const QString &text)
{
    setError(text, Constants::ConnectState_Disconnected);
}

void Connection::connectRas()
{
    setState(Constants::ConnectState_Connecting, false);

    DWORD size = 0;
    DWORD count = 0;
    RasEnumDevicesW(nullptr, &size, &count);
    std::vector<RASDEVINFOW> devices(
        qMax<size_t>(1, (size + RASDEVINFOW_SIZE - 1) / RASDEVINFOW_SIZE));
    devices[0].dwSize = RASDEVINFOW_SIZE;
    size = DWORD(devices.size()) * RASDEVINFOW_SIZE;
    DWORD result = RasEnumDevicesW(devices.data(), &size, &count);
    if (result != ERROR_SUCCESS) {
        qDebug().noquote() << QStringLiteral("RasEnumDevices return error code: %1").arg(result);
        failRas("RasEnumDevices return error code");
        return;
    }

    const Constants::ProtocolType protocol = connectParams.protocol;
    const QString deviceKey = protocol == Constants::ProtocolType_PPTP ? "pptp"
        : protocol == Constants::ProtocolType_IKEv2                    ? "ikev2"
                                                                       : "l2tp";
    qDebug().noquote() << "Do connect to " + protocolTypeName(protocol);

    const RASDEVINFOW *device = nullptr;
    for (DWORD i = 0; i < count && i < devices.size(); ++i) {
        const QString type = fromWide(devices[i].szDeviceType, RAS_MaxDeviceType + 1).toLower();
        const QString name = fromWide(devices[i].szDeviceName, RAS_MaxDeviceName + 1).toLower();
        if (type.contains("vpn") && name.contains(deviceKey)) {
            device = &devices[i];
            break;
        }
    }
    if (!device) {
        qDebug() << "Unable to find device with VPN PPTP";
        failRas("Unable to find device with VPN PPTP");
        return;
    }

    RASENTRYW entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = RASENTRYW_SIZE;
    entry.dwfOptions = RASEO_RemoteDefaultGateway | RASEO_RequireEncryptedPw
        | RASEO_RequireMsEncryptedPw | RASEO_RequireDataEncryption | RASEO_SecureLocalFiles
        | RASEO_RequireMsCHAP2;
    copyWide(connectParams.serverIP, entry.szLocalPhoneNumber, RAS_MaxPhoneNumber + 1);
    entry.dwfNetProtocols = RASNP_Ip;
    entry.dwFramingProtocol = RASFP_Ppp;
    std::memcpy(entry.szDeviceType, device->szDeviceType, sizeof entry.szDeviceType);
    std::memcpy(entry.szDeviceName, device->szDeviceName, sizeof entry.szDeviceName);
    entry.dwType = RASET_Vpn;
    entry.dwEncryptionType = ET_RequireMax;
    const DWORD options2 = RASEO2_SecureFileAndPrint | RASEO2_SecureClientForMSNet
        | RASEO2_DontNegotiateMultilink | RASEO2_ReconnectIfDropped;
    if (protocol == Constants::ProtocolType_PPTP) {
        entry.dwVpnStrategy = VS_PptpOnly;
        entry.dwfOptions2 = options2;
    } else {
        entry.dwVpnStrategy
            = protocol == Constants::ProtocolType_IKEv2 ? VS_Ikev2Only : VS_L2tpOnly;
        entry.dwfOptions2 = options2 | RASEO2_UsePreSharedKey;
    }
    entry.dwRedialCount = 99;
    entry.dwRedialPause = 60;
    devices.clear();
    if (RasSetEntryPropertiesW(nullptr, entryName, &entry, RASENTRYW_SIZE, nullptr, 0)
        != ERROR_SUCCESS) {
        failRas("RasSetEntryProperties return error code");
        return;
    }

    if (protocol != Constants::ProtocolType_PPTP && protocol != Constants::ProtocolType_IKEv2) {
        RASCREDENTIALSW credentials;
        std::memset(&credentials, 0, sizeof credentials);
        credentials.dwSize = RASCREDENTIALSW_SIZE;
        credentials.dwMask = RASCM_PreSharedKey;
        copyWide(l2tpPreSharedKey(), credentials.szPassword, PWLEN + 1);
        result = RasSetCredentialsW(nullptr, entryName, &credentials, FALSE);
        wipe(&credentials, sizeof credentials);
        if (result != ERROR_SUCCESS) {
            failRas("RasSetCredentials return error code");
            return;
        }
    }

    RASDIALPARAMSW params;
    std::memset(&params, 0, sizeof params);
    params.dwSize = RASDIALPARAMSW_SIZE;
    copyWide(QString::fromUtf16(entryName), params.szEntryName, RAS_MaxEntryName + 1);
    copyWide(connectParams.username, params.szUserName, UNLEN + 1);
    copyWide(connectParams.password, params.szPassword, PWLEN + 1);
    result = RasSetEntryDialParamsW(nullptr, &params, FALSE);
    if (result != ERROR_SUCCESS) {
        wipe(&params, sizeof params);
        qDebug().noquote() << "RasSetEntryDialParams return error code: " + QString::number(result);
        failRas("RasSetEntryDialParams return error code");
        return;
    }

    result = RasDialW(nullptr, nullptr, &params, 0,
        reinterpret_cast<LPVOID>(&Connection::RasDialFunc), &connHandle_);
    wipe(&params, sizeof params);
    if (result != ERROR_SUCCESS) {
        const QString text = QStringLiteral("RasDial return error code: %1").arg(result);
        qDebug().noquote() << text;
        connHandle_ = nullptr;
        failRas(text);
    }
    // On success the state stays Connecting; the outcome arrives through RasDialFunc.
}

void WINAPI Connection::RasDialFunc(UINT unMsg, tagRASCONNSTATE rasconnstate, DWORD dwError)
{
    Q_UNUSED(unMsg)
    try {
        std::lock_guard<std::mutex> locker(notifierLock);
        if (const char *name = rasStateName(rasconnstate))
            rasStateText = QString::fromLatin1(name);
        if (dwError == ERROR_SUCCESS && rasconnstate == RASCS_Connected && currentConnection)
            QCoreApplication::postEvent(
                currentConnection, new RasEvent(RasConnectedEvent, rasStateText));
        if (dwError == ERROR_SUCCESS) {
            rasStateText += ": Ok";
            qDebug().noquote() << rasStateText;
            return;
        }
        WCHAR buffer[1024];
        buffer[0] = 0;
        RasGetErrorStringW(dwError, buffer, 1024);
        rasStateText += ": " + fromWide(buffer, 1024);
        if (currentConnection)
            QCoreApplication::postEvent(
                currentConnection, new RasEvent(RasErrorEvent, rasStateText));
        qDebug().noquote() << rasStateText;
    }
    CATCHALL("Connection::RasDialFunc")
}

void Connection::customEvent(QEvent *event)
{
    try {
        if (event->type() != RasConnectedEvent && event->type() != RasErrorEvent)
            return;
        // A notification that was already on its way when the dial was hung up has nothing
        // left to report.
        if (connectState() != Constants::ConnectState_Connecting || !connHandle_) {
            qWarning() << "RAS notification after the dial ended:"
                       << static_cast<RasEvent *>(event)->text;
            return;
        }
        if (event->type() == RasConnectedEvent) {
            setState(Constants::ConnectState_Connected, false);
            timerId = startTimer(100, Qt::CoarseTimer);
            return;
        }
        // RAS keeps the port of a failed dial until its handle is hung up.
        RasHangUpW(connHandle_);
        connHandle_ = nullptr;
        setError(static_cast<RasEvent *>(event)->text, Constants::ConnectState_Disconnected);
    }
    CATCHALL("Connection::customEvent")
}

void Connection::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event)
    try {
        if (!connHandle_)
            return;
        RASCONNSTATUSW status;
        std::memset(&status, 0, sizeof status);
        status.dwSize = RASCONNSTATUSW_SIZE;
        if (RasGetConnectStatusW(connHandle_, &status) == ERROR_INVALID_HANDLE) {
            connHandle_ = nullptr;
            stopStatusTimer();
            setState(Constants::ConnectState_Disconnected, true);
        }
    }
    CATCHALL("Connection::timerEvent")
}

void Connection::stopStatusTimer()
{
    if (timerId != 0) {
        killTimer(timerId);
        timerId = 0;
    }
}

void Connection::disconnect(bool)
{
    try {
        const auto state = connectState();
        if (state == Constants::ConnectState_Disconnecting
            || state == Constants::ConnectState_Disconnected)
            return;
        setState(Constants::ConnectState_Disconnecting, false);
        if (connHandle_) {
            ConnectStateExitGuard guard(this, Constants::ConnectState_Disconnected);
            // The status poll watches for drops; our own hang-up is not one.
            stopStatusTimer();
            qDebug() << "Befor: RasHangUp";
            const DWORD result = RasHangUpW(connHandle_);
            qDebug() << "After: RasHangUp";
            waitMs(200);
            qDebug() << "After: "
                     << "processMessages(200)";
            if (result != ERROR_SUCCESS)
                qWarning() << "RasHangUp not SUCCESS";
            // The handle becomes invalid once RAS has torn the link down. A link that never
            // goes is given up after a while, and at once when the thread is being stopped.
            QElapsedTimer waited;
            waited.start();
            for (;;) {
                RASCONNSTATUSW status;
                std::memset(&status, 0, sizeof status);
                status.dwSize = RASCONNSTATUSW_SIZE;
                if (RasGetConnectStatusW(connHandle_, &status) == ERROR_INVALID_HANDLE)
                    break;
                if (waited.elapsed() >= hangUpWaitSeconds * 1000
                    || QThread::currentThread()->isInterruptionRequested()) {
                    qWarning() << "RasHangUp: the connection is still there, given up after"
                               << waited.elapsed() << "ms";
                    break;
                }
                waitMs(200);
            }
            qDebug() << "After while ";
            connHandle_ = nullptr;
        }
        openVpn.disconnect();
    }
    CATCHALL("Connection::disconnect")
}

void Connection::resetCurrentConnecting()
{
    qDebug() << Q_FUNC_INFO;
    // Only the OpenVPN driver has a connect to cut short; the flag is cleared when the next
    // OpenVPN connect or attach request begins, so raising it for a dial changes nothing.
    openVpn.cancelAttach();
}

void Connection::openManagerStateChanged(
    Constants::ConnectState oldState, Constants::ConnectState newState)
{
    Q_UNUSED(oldState)
    try {
        if (connHandle_)
            qWarning() << "connHandle_ != 0";
        setState(newState, false);
    }
    CATCHALL("Connection::openManagerStateChanged")
}

void Connection::doLog(const QString &msg)
{
    try {
        qDebug().noquote() << msg;
    }
    CATCHALL("Connection::doLog")
}

bool Connection::initializeOpenVpn()
{
    return openVpn.initialize();
}

bool Connection::showAdapters()
{
    return openVpn.showAdapters();
}

bool Connection::isOpenVpnProcessRunning()
{
    return openVpn.isOpenVpnProcessRunning();
}

bool Connection::isRasLinkUp() const
{
    std::vector<RASCONNW> connections(4);
    connections[0].dwSize = sizeof(RASCONNW);
    DWORD size = DWORD(connections.size() * sizeof(RASCONNW));
    DWORD count = 0;
    DWORD result = RasEnumConnectionsW(connections.data(), &size, &count);
    if (result == ERROR_BUFFER_TOO_SMALL) {
        connections.resize(size / sizeof(RASCONNW) + 1);
        connections[0].dwSize = sizeof(RASCONNW);
        size = DWORD(connections.size() * sizeof(RASCONNW));
        result = RasEnumConnectionsW(connections.data(), &size, &count);
    }
    if (result != ERROR_SUCCESS) {
        qWarning() << "RasEnumConnections return error code:" << result;
        return false;
    }
    for (DWORD i = 0; i < count && i < connections.size(); ++i) {
        if (fromWide(connections[i].szEntryName, RAS_MaxEntryName + 1)
            == QString::fromUtf16(entryName))
            return true;
    }
    return false;
}

void Connection::beginConnectRequest()
{
    openVpn.clearAttachCancel();
}

bool Connection::attachOpenVpn(const QString &username, const QString &password)
{
    // The earlier client may have been killed before it answered OpenVPN's request for them.
    openVpn.setCredentials(username, password);
    return openVpn.doAttach(60, false);
}

bool Connection::isAttachCancelled() const
{
    return openVpn.isAttachCancelled();
}

void Connection::writeManagementCommand(const QString &command)
{
    openVpn.writeManagementCommand(command);
}
