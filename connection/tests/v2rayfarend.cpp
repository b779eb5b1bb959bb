/*
 * Runs the far-end script under bash on a free loopback port and reports success once that port
 * accepts connections while the script still runs. The destructor kills a process still running.
 */
#include "v2rayfarend.h"

#include "tunnelfixture.h"

#include <QTcpSocket>
#include <QtTest>

const QString V2RayFarEnd::userId = QStringLiteral("3b2d7a51-0c5e-4f7e-9a43-6f8e2b1d9c07");
const QString V2RayFarEnd::path = QStringLiteral("/zavix-ws");

V2RayFarEnd::~V2RayFarEnd()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool V2RayFarEnd::start(const QString &dir)
{
    listenPort = TunnelFixture::freeLoopbackPort();
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The script makes the certificate and configuration, then becomes V2Ray.
    process.start(QStringLiteral("bash"),
        { QStringLiteral(ZAVIX_V2RAY_FAREND), dir, QString::number(listenPort), userId, path });
    if (!process.waitForStarted())
        return false;
    // A script that exits ends the wait at once, and the state check after it then gives false
    // instead of waiting the full ten seconds.
    return QTest::qWaitFor(
               [this] {
                   if (process.state() == QProcess::NotRunning)
                       return true;
                   QTcpSocket probe;
                   probe.connectToHost(QStringLiteral("127.0.0.1"), listenPort);
                   return probe.waitForConnected(100);
               },
               10000)
        && process.state() == QProcess::Running;
}
