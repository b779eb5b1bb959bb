#pragma once

#include "core/constants.h"

#include <QString>

// One connect request for the OpenVPN driver, filled by the connection thread.
struct OpenVpnConnectParams
{
    Constants::ProtocolType protocol = Constants::ProtocolType_UNKNOWN;
    QString serverIP;
    QString username;
    QString password;
    QString ovpnFile;
    QString configPath;
    bool withV2RayProxy = false;
    bool bWithReconnect = false;
    bool lowerMTU = false;
    bool openVpnWintun = false;
};
