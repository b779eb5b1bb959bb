// Location switching and shut-down of the view model: a live tunnel moved to another
// location (the QML list, the tray's "&Connections" menu and the reconnect after sleep all go
// through selectLocationWithConnect), and the connection side of the client taken down at
// exit. GUI thread.
#include "app/model.h"

#include "core/alog.h"
#include "core/catchall.h"
#include "core/settings.h"
#include "system/systemhelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

namespace {

const char switchSignature[] = "void Model::selectLocationWithConnect(Location::Ptr)";

} // namespace

void Model::selectLocationWithConnect(Location::Ptr location)
{
    try {
        if (!location) {
            qWarning() << switchSignature << "empty location object";
            return;
        }
        if (m_closeAgreed || m_sessionEndAgreed) {
            qDebug() << switchSignature << "the program closes or the session ends: no switch";
            return;
        }
        if (m_switchRunning) {
            // A pick while a switch waits (its waits keep the GUI running): the running switch
            // goes to the latest pick; once it has selected its location, one more switch
            // follows it instead of a second one starting inside its waits.
            qDebug() << switchSignature << "switch in progress, next location:" << location->host();
            if (m_switchTargetSelected)
                m_switchFollowUp = location;
            else
                m_switchTarget = location;
            return;
        }
        if (m_reconnectRunning) {
            // A pick while the reconnect after sleep waits replaces it: the reconnect gives up
            // and this switch connects to the pick.
            qDebug() << switchSignature << "replaces the pending reconnect";
            ++m_actionGeneration;
        }
        m_switchRunning = true;
        m_switchTargetSelected = false;
        m_switchTarget = location;
        m_switchFollowUp.reset();
        // A click from here on (vpnConnectDisconnect, a disconnect) raises the generation:
        // the switch then connects nothing.
        const quint64 generation = m_actionGeneration;
        auto state = [this] {
            return stateText(liveConnectionState());
        };

        qDebug() << switchSignature << "P1" << location->host() << state();
        m_connectionThread->waitWorkCompleted(180);
        qDebug() << switchSignature << "P1-1" << state();
        if (!m_changingLocationFlag)
            setChangingLocationFlag(true);

        if (liveConnectionState() == Constants::ConnectState_Connected
            && generation == m_actionGeneration) {
            qDebug() << switchSignature << "P2";
            connectOrDisconnect();
            m_connectionThread->waitWorkCompleted(180);
            qDebug() << switchSignature << "P3" << state();
        }
        qDebug() << switchSignature << "P5" << state();

        if (generation != m_actionGeneration) {
            qDebug() << switchSignature << "given up: the user acted meanwhile";
            setChangingLocationFlag(false);
        } else if (liveConnectionState() != Constants::ConnectState_Connected) {
            qDebug() << switchSignature << "P6";
            setSelectedLocation(m_switchTarget);
            m_switchTargetSelected = true;
            sleepMs(100);
            m_connectionThread->waitWorkCompleted(180);
            // Queued: the connect runs from the event loop once this has returned. A click
            // before then has already decided for the user.
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == m_actionGeneration)
                        connectOrDisconnect();
                },
                Qt::QueuedConnection);
            QTimer::singleShot(500, this, &Model::resetChangingLocationFlag);
        } else if (m_changingLocationFlag) {
            setChangingLocationFlag(false);
        }
        qDebug() << switchSignature << "P7";

        m_switchRunning = false;
        m_switchTarget.reset();
        const Location::Ptr followUp = m_switchFollowUp;
        m_switchFollowUp.reset();
        if (followUp && followUp != m_selectedLocation && generation == m_actionGeneration)
            QTimer::singleShot(0, this, [this, followUp] { selectLocationWithConnect(followUp); });
    } catch (...) {
        m_switchRunning = false;
        catchAllReport(Q_FUNC_INFO, "Model::selectLocationWithConnect");
    }
}

void Model::userSelectLocationById(QString id, bool deferred)
{
    try {
        if (deferred) {
            QMetaObject::invokeMethod(this, "userSelectLocationById", Qt::QueuedConnection,
                Q_ARG(QString, id), Q_ARG(bool, false));
            return;
        }
        // A row of a list shown before the last catalogue merge: its location is gone. Any
        // other location in its place would be one the user did not choose.
        if (!m_locations.findById(id)) {
            qWarning() << "void Model::userSelectLocationById(QString, bool)"
                       << "not in the catalogue:" << id;
            updateValidLocations();
            showToast(tr("This location is no longer available. Please pick another one."));
            return;
        }
        const Location::Ptr before = m_selectedLocation;
        setLocationById(id);
        configureConnectionSettings(userSelectedLocation, Protocol::Ptr());
        if (m_optionConnectWhenChoosingNewLocation->value() && m_selectedLocation != before) {
            selectLocationWithConnect(m_selectedLocation);
            emit goConnectPage();
        }
    }
    CATCHALL("Model::userSelectLocationById")
}

void Model::sysIconDemands_onLocationSelected(Location::Ptr location)
{
    selectLocationWithConnect(location);
}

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
        if (m_optionGatewayRemoval->value())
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
