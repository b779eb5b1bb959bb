// Shut-down of the view model: the connection side of the client taken down at exit. GUI
// thread (endWithoutDisplay: the thread of the end without a display).
#include "app/model.h"

#include "connection/qopenvpn2.h"
#include "core/alog.h"
#include "core/catchall.h"
#include "core/settings.h"
#include "system/systemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

void Model::aboutToQuit()
{
    try {
        qDebug() << "void Model::aboutToQuit()";
        // Honours "savePass": without it no password is written, and none is left stored.
        saveCredentials();
        // The close paths disconnect before the application quits; this one does not.
        if (liveConnectionState() != Constants::ConnectState_Disconnected)
            qWarning() << "void Model::aboutToQuit()"
                       << "!connection()->isDisconnectedState()";
        // Also halves that a run which crashed left, whatever the option is now: the user has
        // been told that the kill switch goes on exit.
        if (m_optionGatewayRemoval->value() || SystemHelper::instance()->isKillSwitchRecorded())
            restoreDefaultRoute(false, true);
        if (liveConnectionState() == Constants::ConnectState_Disconnected)
            restoreCrashLeftovers();
        if (!Settings::instance()->fullLog())
            ALog::Clear();
        SystemHelper::instance()->finalize();
        qDebug() << "void Model::aboutToQuit()"
                 << "completed";
    }
    CATCHALL("Model::aboutToQuit")
}

void Model::quitOnRequest(const QString &reason)
{
    try {
        if (m_quitRequested) {
            // Its disconnect waits with events flowing: a second signal lands here and must
            // not cut the end short.
            qDebug() << "asked to end again:" << reason << "- already ending";
            return;
        }
        m_quitRequested = true;
        qDebug() << "asked to end:" << reason;
        // As after the Exit the user agreed to: a pick or a queued connect during the
        // disconnect's wait, or after it, must not bring a tunnel up.
        m_closeAgreed = true;
        if (m_trayIcon)
            m_trayIcon->hide();
        updateExternalIp(true);
        doDisconnect(true);
        emit beforeAppClose();
        // aboutToQuit follows and restores what the protection changed.
        QCoreApplication::quit();
    }
    CATCHALL("Model::quitOnRequest")
}

void Model::endWithoutDisplay()
{
    try {
        qDebug() << "ending without a display";
        m_quitRequested = true;
        m_closeAgreed = true;
        // Waits without events: they are the GUI thread's.
        doDisconnect(false);
        // What the GUI thread's handler of the change to Disconnected does for the system (it
        // runs no more).
        if (liveConnectionState() == Constants::ConnectState_Disconnected)
            settleServerRoute();
        aboutToQuit();
        if (m_connectionThread && !m_connectionThread->finalize())
            qWarning() << "ending without a display: the worker has not ended";
        Settings::instance()->sync();
    }
    CATCHALL("Model::endWithoutDisplay")
}

// With no tunnel up, a recorded server host route and a DNS record are what a run that crashed
// left (this run retires both as its tunnel goes down). They would keep the machine without
// name resolution, and with a route to a server nobody uses, after the program has ended.
void Model::restoreCrashLeftovers()
{
    // Logs the route it removes.
    removeLeftoverServerRoute();
    SystemHelper *helper = SystemHelper::instance();
    if (!helper->isRestoreDNSAvailable())
        return;
    if (helper->restoreDNSFromConfig())
        qDebug() << "DNS servers left changed by an earlier run restored from its record";
    else
        qWarning() << "DNS servers left changed by an earlier run: not every one restored, the "
                      "record is kept for the next start";
}

void Model::shutdown()
{
    // The background work starts winding down now, while the worker below ends its loop and
    // deletes the connection (which takes a live tunnel down).
    requestBackgroundStop();
    if (m_connectionThread)
        m_connectionThread->finalize();
    if (m_trayIcon)
        m_trayIcon->setVisible(false);
    m_refreshTimer.stop();
    disconnect(&m_refreshTimer, &QTimer::timeout, this, &Model::refreshTimerEvent);
    shutdownBackgroundSingletons();
    waitForBackgroundTasks();
}

QStringList Model::unrestoredAtEnd()
{
    QStringList left;
    try {
        SystemHelper *helper = SystemHelper::instance();
        // Read from the route table and the records, without a command: the end may have no
        // time left for one. The worker may have taken the host route away after the view
        // model last looked (its end cut short by the shut-down).
        const QString serverRoute = forgetServerRouteWhenGone();
        if (helper->isKillSwitchRecorded() && helper->isDefaultRouteRemoved(false))
            left << QStringLiteral("the kill switch's routes");
        if (!serverRoute.isEmpty())
            left << QStringLiteral("the host route to the server %1").arg(serverRoute);
        if (helper->isRestoreDNSAvailable())
            left << QStringLiteral("the DNS servers of the network adapters");
        const qint64 openVpn = QOpenVPN2::recordedProcessThatRuns(*Settings::instance());
        if (openVpn > 0)
            left << QStringLiteral("OpenVPN (process %1), which still runs").arg(openVpn);
        Settings::instance()->sync();
        if (!left.isEmpty())
            qCritical().noquote() << "the end could not put back:"
                                  << left.join(QStringLiteral("; "))
                                  << "- each is left recorded for the next start";
    }
    CATCHALL("Model::unrestoredAtEnd")
    return left;
}
