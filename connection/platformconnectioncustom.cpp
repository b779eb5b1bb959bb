/*
 * Takes a connect request into the held copy and starts the connect through doConnect, which the
 * subclass supplies; dumpParams writes that held copy to the debug log. The copy is kept in
 * connectParams for the subclass to read and for params() to return.
 */
#include "connection/platformconnectioncustom.h"

#include "domain/protocoltypename.h"

#include <QDebug>

PlatformConnectionCustom::PlatformConnectionCustom(QObject *parent)
    : ConnectStateObject(parent)
{ }

void PlatformConnectionCustom::setParams(const OpenVpnConnectParams &value)
{
    // Field by field, so only these ten fields change; any other field of connectParams keeps its
    // earlier value.
    connectParams.protocol = value.protocol;
    connectParams.serverIP = value.serverIP;
    connectParams.username = value.username;
    connectParams.password = value.password;
    connectParams.ovpnFile = value.ovpnFile;
    connectParams.configPath = value.configPath;
    connectParams.withV2RayProxy = value.withV2RayProxy;
    connectParams.bWithReconnect = value.bWithReconnect;
    connectParams.lowerMTU = value.lowerMTU;
    connectParams.openVpnWintun = value.openVpnWintun;
    // Called last, once every copied field is in place for doConnect to read.
    doConnect();
}

void PlatformConnectionCustom::dumpParams(const QString &title) const
{
    const auto flag = [](bool value) {
        return value ? "true" : "false";
    };
    qDebug() << "============== OpenVpnConnectParams =" << title << "=================";
    qDebug() << "protocol:" << protocolTypeName(connectParams.protocol);
    qDebug() << "serverIP:" << connectParams.serverIP;
    qDebug() << "username:" << connectParams.username;
    qDebug() << "ovpnFile:" << connectParams.ovpnFile;
    qDebug() << "configPath:" << connectParams.configPath;
    qDebug() << "withV2RayProxy:" << flag(connectParams.withV2RayProxy);
    qDebug() << "bWithReconnect:" << flag(connectParams.bWithReconnect);
    qDebug() << "lowerMTU:" << flag(connectParams.lowerMTU);
    qDebug() << "openVpnWintun:" << flag(connectParams.openVpnWintun);
}
