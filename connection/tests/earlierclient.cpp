/*
 * Test helper that plays a previous client over the management interface of an OpenVPN that is
 * already running.
 */
#include "earlierclient.h"

#include "connection/openvpnmanager.h"
#include "tunnelfixture.h"

#include <QTest>

bool connectAsEarlierClient(qint64 pid, const QString &secret, quint16 port)
{
    OpenVpnManager earlier;
    // The peer check accepts only process `pid` as the owner of the far end.
    earlier.setPeerCheck([pid](qint64 owner) { return owner == pid; });
    earlier.setManagementPassword(secret);
    earlier.setUsername(TunnelFixture::user());
    earlier.setPassword(TunnelFixture::password());
    earlier.retryRefusedConnects(10000);
    earlier.startFullManagement(QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor(
            [&] { return earlier.getVpnProcessState() == OpenVpnProcessState_Connected; }, 30000))
        return false;
    earlier.disconnectFromVpnProcess();
    // After the dialogue is dropped, waits up to qWaitFor's default of 5 s for the manager to
    // stop.
    return QTest::qWaitFor([&] { return earlier.isManagerStopped(); });
}
