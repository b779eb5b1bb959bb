#pragma once

#include "connection/connectstateobject.h"
#include "connection/openvpnmanager.h"

// Turns the two states of the management client into the connection state,
// and the client's login and adapter failures into the user's error texts.
// Owned by, and used in, the connection worker thread.
class QOpenVPN2Custom : public ConnectStateObject
{
    Q_OBJECT
public:
    explicit QOpenVPN2Custom(QObject *parent = nullptr);

    void writeManagementCommand(const QString &command);
    void setCredentials(QString username, QString password);

    // The state the two management states stand for; NoValue for a combination
    // that changes nothing.
    static Constants::ConnectState mappedState(
        OpenVpnManagerState managerState, OpenVpnProcessState processState);
    // Whether OpenVPN's report of `reported` becomes the state while the state is `current`.
    // Once the program is being ended (Disconnecting), only its end counts: a CONNECTED it
    // reached on its way out, while a connect was being cut short, brings no tunnel up.
    static bool isAnnounced(Constants::ConnectState current, Constants::ConnectState reported);

public slots:
    void managementStateChanged();
    void managementAuthVerificationFailed(QString line);
    void managementNoTAPWindowsAdapters(QString line);
    void managementCredentialsRefused(QString text);

protected:
    OpenVpnManager manager;
    QString username;
    QString password;
};
