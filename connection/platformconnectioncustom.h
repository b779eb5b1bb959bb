#pragma once

#include "connection/connectstateobject.h"
#include "connection/openvpnconnectparams.h"

// A connection object that can be asked to connect: it holds the connect request that the
// connection thread fills, and leaves the connect itself to its one subclass, Connection.
// Lives in the connection worker thread.
class PlatformConnectionCustom : public ConnectStateObject
{
    Q_OBJECT
public:
    explicit PlatformConnectionCustom(QObject *parent = nullptr);

    // Takes the request and starts the connect in the caller's thread.
    void setParams(const OpenVpnConnectParams &value);
    const OpenVpnConnectParams &params() const { return connectParams; }
    // Debug dump of the held request; the password is never written.
    void dumpParams(const QString &title) const;

    virtual void doConnect() = 0;

protected:
    OpenVpnConnectParams connectParams;
};
