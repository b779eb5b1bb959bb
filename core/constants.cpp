/*
 * Turns connect states into the fixed words shown for them and registers ConnectState with the
 * meta-type system, once through a start-up hook that runs when the core application is built and
 * again on any explicit call.
 */
#include "core/constants.h"

#include <QCoreApplication>
#include <QMetaType>

QString Constants::connectStateToString(ConnectState state)
{
    switch (state) {
    case ConnectState_Disconnected:
        return QStringLiteral("Disconnected");
    case ConnectState_Connected:
        return QStringLiteral("Connected");
    case ConnectState_Connecting:
        return QStringLiteral("Connecting");
    case ConnectState_Disconnecting:
        return QStringLiteral("Disconnecting");
    // ConnectState_NoValue and any number outside the enumeration end here.
    default:
        return QStringLiteral("Unknown ConnectState");
    }
}

int Constants::registerMetaTypes()
{
    return qRegisterMetaType<Constants::ConnectState>("Constants::ConnectState");
}

static void registerConstantsMetaTypes()
{
    Constants::registerMetaTypes();
}
Q_COREAPP_STARTUP_FUNCTION(registerConstantsMetaTypes)
