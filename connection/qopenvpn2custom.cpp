/*
 * Bridges an OpenVpnManager, held by value, to the ConnectStateObject state. Every change of the
 * manager's own state, or of the VPN process state it reports, lands in one slot. That slot reads
 * both states afresh, maps the pair to one connection state and sets it, unless the program is
 * already being ended. The manager's authentication, adapter and credential failures are
 * re-emitted as error with a text, and the credentials are kept here as well as handed to the
 * manager.
 */
#include "connection/qopenvpn2custom.h"

#include <QDebug>

QOpenVPN2Custom::QOpenVPN2Custom(QObject *parent)
    : ConnectStateObject(parent)
{
    // Both state signals share one slot, because the mapping needs the pair and either half may
    // change on its own.
    connect(
        &manager, &OpenVpnManager::stateChanged, this, &QOpenVPN2Custom::managementStateChanged);
    connect(&manager, &OpenVpnManager::vpnProcessStateChanged, this,
        &QOpenVPN2Custom::managementStateChanged);
    connect(&manager, &OpenVpnManager::authVerificationFailed, this,
        &QOpenVPN2Custom::managementAuthVerificationFailed);
    connect(&manager, &OpenVpnManager::noTAPWindowsAdapters, this,
        &QOpenVPN2Custom::managementNoTAPWindowsAdapters);
    connect(&manager, &OpenVpnManager::credentialsRefused, this,
        &QOpenVPN2Custom::managementCredentialsRefused);
}

void QOpenVPN2Custom::writeManagementCommand(const QString &command)
{
    manager.writeCommand(command);
}

void QOpenVPN2Custom::setCredentials(QString user, QString pass)
{
    username = user;
    password = pass;
    manager.setUsername(user);
    manager.setPassword(pass);
}

// Order matters: a manager that is connecting or stopped decides alone, whatever the process
// reports, and only a connected manager looks at the process state. For example, manager Connected
// with process AddRoutes gives Connecting, and with process Exiting gives Disconnecting.
Constants::ConnectState QOpenVPN2Custom::mappedState(OpenVpnManagerState m, OpenVpnProcessState p)
{
    if (m == OpenVpnManagerState_Connecting)
        return Constants::ConnectState_Connecting;
    if (OpenVpnManager::isStoppedState(m))
        return Constants::ConnectState_Disconnected;
    if (p == OpenVpnProcessState_Unknown)
        return Constants::ConnectState_Disconnected;
    if (m == OpenVpnManagerState_Connected) {
        switch (p) {
        case OpenVpnProcessState_Connecting:
        case OpenVpnProcessState_Wait:
        case OpenVpnProcessState_Auth:
        case OpenVpnProcessState_GetConfig:
        case OpenVpnProcessState_AssignIp:
        case OpenVpnProcessState_AddRoutes:
        case OpenVpnProcessState_Reconnecting:
            return Constants::ConnectState_Connecting;
        case OpenVpnProcessState_Connected:
            return Constants::ConnectState_Connected;
        case OpenVpnProcessState_Exiting:
            return Constants::ConnectState_Disconnecting;
        default:
            break;
        }
    }
    // Any other pair, such as a connected manager with a process state outside the switch, yields
    // NoValue, which the slot logs and ignores.
    return Constants::ConnectState_NoValue;
}

bool QOpenVPN2Custom::isAnnounced(Constants::ConnectState current, Constants::ConnectState reported)
{
    // True whenever the current state is not Disconnecting; while it is, only Disconnected passes.
    return current != Constants::ConnectState_Disconnecting
        || reported == Constants::ConnectState_Disconnected;
}

void QOpenVPN2Custom::managementStateChanged()
{
    const OpenVpnManagerState m = manager.getState();
    const OpenVpnProcessState p = manager.getVpnProcessState();
    qDebug() << "void QOpenVPN2Custom::managementStateChanged()" << int(m) << "/" << int(p);
    const Constants::ConnectState value = mappedState(m, p);
    if (value == Constants::ConnectState_NoValue) {
        qCritical() << "unprocessed combination";
        return;
    }
    // A report equal to the current state is always set again, while a different one is dropped
    // during Disconnecting unless it is Disconnected.
    if (value != connectState() && !isAnnounced(connectState(), value)) {
        qDebug() << "OpenVPN is being ended: its report of"
                 << Constants::connectStateToString(value) << "is not taken";
        return;
    }
    setState(value, false);
}

void QOpenVPN2Custom::managementAuthVerificationFailed(QString)
{
    emit error(errorAuthFailed);
}

void QOpenVPN2Custom::managementNoTAPWindowsAdapters(QString)
{
    emit error(errorAllAdaptersInUse);
}

void QOpenVPN2Custom::managementCredentialsRefused(QString text)
{
    emit error(text);
}
