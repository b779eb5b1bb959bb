// The QML main window (find, raise, minimise, hide, close with its questions) and the
// Windows messages that matter to a VPN client: the end of the session and resume from sleep.
// GUI thread only.
#include "app/model.h"

#include "core/catchall.h"
#include "platform/win/winuser.h"
#include "system/systemhelper.h"

#include <QApplication>
#include <QDebug>
#include <QLibrary>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

namespace {

const char mainWindowName[] = "mainWindow";
const char user32[] = "user32";

bool isLive(Constants::ConnectState state)
{
    return state == Constants::ConnectState_Connected
        || state == Constants::ConnectState_Connecting;
}

// Asks OK or Cancel in a box without parent; true for OK.
bool confirm(const QString &text, QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(QMessageBox::Information, Model::applicationTitle, text,
        QMessageBox::Ok | QMessageBox::Cancel);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return box.exec() != QMessageBox::Cancel;
}

} // namespace

QWindow *Model::mainWindow()
{
    try {
        const QWindowList windows = QGuiApplication::allWindows();
        for (QWindow *window : windows) {
            if (window->objectName() == QLatin1String(mainWindowName))
                return window;
        }
    }
    CATCHALL("Model::mainWindow")
    return nullptr;
}

void Model::installEventsFilters()
{
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(this);
}

void Model::removeEventsFilters()
{
    qApp->removeNativeEventFilter(this);
    qApp->removeEventFilter(this);
}

bool Model::eventFilter(QObject *, QEvent *)
{
    return false;
}

bool Model::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    try {
        if (eventType == "windows_generic_MSG")
            return onWindowsMessage(static_cast<const MSG *>(message), result);
    }
    CATCHALL("Model::nativeEventFilter")
    return false;
}

bool Model::onWindowsMessage(const MSG *message, long *result)
{
    const QString stateName = stateText(liveConnectionState());
    switch (message->message) {
    case WM_QUERYENDSESSION:
        qDebug() << "winMessage->message == WM_QUERYENDSESSION begin";
        qDebug() << "connectState:" << stateName;
        *result = answerQueryEndSession();
        qDebug() << "winMessage->message == WM_QUERYENDSESSION end";
        return true;
    case WM_ENDSESSION:
        qDebug() << "winMessage->message == WM_ENDSESSION";
        qDebug() << "connectState:" << stateName;
        // FALSE: the session goes on after all (another program held it up).
        if (!message->wParam)
            m_sessionEndAgreed = false;
        return false;
    case WM_POWERBROADCAST:
        if (message->wParam != PBT_APMRESUMESUSPEND && message->wParam != PBT_APMRESUMEAUTOMATIC)
            return false;
        qDebug() << "RESUME...";
        qDebug() << "connectState:" << stateName;
        qDebug() << (message->wParam == PBT_APMRESUMESUSPEND
                ? "WM_POWERBROADCAST+PBT_APMRESUMESUSPEND"
                : "WM_POWERBROADCAST+PBT_APMRESUMEAUTOMATIC");
        if (m_answeringQueryEndSession) {
            // Arrived while the session-end query waits for its disconnect: the reconnect
            // logic must not start inside that wait.
            qDebug() << "resume handled once the session-end query is answered";
            m_wakeAfterQueryEndSession = true;
        } else {
            receiveWake();
        }
        return false;
    default:
        return false;
    }
}

// The answer to WM_QUERYENDSESSION: 1 lets the session end, 0 holds it up.
long Model::answerQueryEndSession()
{
    auto state = [this] {
        return liveConnectionState();
    };

    // Windows Vista and 7 let a program name its reason for holding the session up.
    if (m_windowsMajorVersion == 6 && m_windowsMinorVersion <= 1) {
        QWindow *window = mainWindow();
        const HWND hwnd = window ? reinterpret_cast<HWND>(window->winId()) : nullptr;
        if (isLive(state())) {
            const QString reason = QStringLiteral("You are currently connected to VPN. Please, "
                                                  "disconnect first or your network settings "
                                                  "could be broken");
            const auto create = reinterpret_cast<ShutdownBlockReasonCreateFn>(
                QLibrary::resolve(QLatin1String(user32), "ShutdownBlockReasonCreate"));
            if (create)
                create(hwnd, reinterpret_cast<LPCWSTR>(reason.utf16()));
            return 0;
        }
        const auto destroy = reinterpret_cast<ShutdownBlockReasonDestroyFn>(
            QLibrary::resolve(QLatin1String(user32), "ShutdownBlockReasonDestroy"));
        if (destroy)
            destroy(hwnd);
    }

    if (m_answeringQueryEndSession) {
        // Asked again while the first query waits for its disconnect (the wait processes
        // events): answered from the state at hand, without a second disconnect and wait.
        qDebug() << "session-end query already being answered";
        return state() == Constants::ConnectState_Disconnected ? 1 : 0;
    }
    {
        const QScopedValueRollback<bool> answering(m_answeringQueryEndSession, true);
        // Nothing connects while the tunnel is taken down for the session's end, nor after the
        // end was agreed (unless it is called off).
        m_sessionEndAgreed = true;
        if (isLive(state()))
            doDisconnect(true);
        if (SystemHelper::instance()->isDefaultRouteRemoved(false))
            restoreDefaultRoute(false, true);
    }
    const long answer = state() == Constants::ConnectState_Disconnected ? 1 : 0;
    m_sessionEndAgreed = answer == 1;
    if (m_wakeAfterQueryEndSession) {
        m_wakeAfterQueryEndSession = false;
        receiveWake();
    }
    return answer;
}

void Model::resume_win()
{
    try {
        const QString word = liveConnectionState() == Constants::ConnectState_Connected
            ? tr("Connected")
            : tr("Disconnected");
        if (m_trayIcon && QSystemTrayIcon::isSystemTrayAvailable()
            && QSystemTrayIcon::supportsMessages())
            m_trayIcon->showMessage(QStringLiteral("ZAVIX"),
                applicationTitle + QLatin1Char(' ') + word, QSystemTrayIcon::Information, 10000);
        emit resume();
        if (QWindow *window = mainWindow())
            window->requestUpdate();
        else
            qDebug() << "mainWindow() == null";
    }
    CATCHALL("Model::resume_win")
}

void Model::minimizeClicked()
{
    try {
        QWindow *window = mainWindow();
        if (!window) {
            qDebug() << "window == null";
            return;
        }
        const QWindow::Visibility visibility = window->visibility();
        qDebug() << "Current visibility:" << visibility;
        if (visibility != QWindow::Minimized && visibility != QWindow::Hidden)
            QTimer::singleShot(0, this, &Model::minimizeMainWindow);
        if (visibility != QWindow::Hidden)
            QTimer::singleShot(0, this, &Model::hideMainWindow);
    }
    CATCHALL("Model::minimizeClicked")
}

void Model::hideMainWindow()
{
    try {
        QWindow *window = mainWindow();
        if (!window) {
            qDebug() << "window == null";
            return;
        }
        qDebug() << "hide main window" << window->visibility();
        window->hide();
        window->setVisibility(QWindow::Hidden);
    }
    CATCHALL("Model::hideMainWindow")
}

void Model::minimizeMainWindow()
{
    try {
        QWindow *window = mainWindow();
        if (!window) {
            qDebug() << "window == null";
            return;
        }
        qDebug() << Q_FUNC_INFO << window->visibility();
        if (window->visibility() != QWindow::Minimized)
            window->showMinimized();
    }
    CATCHALL("Model::minimizeMainWindow")
}

void Model::activateMainWindow()
{
    try {
        QWindow *window = mainWindow();
        if (!window) {
            qDebug() << "mainWindow() == null";
            return;
        }
        window->showNormal();
        window->raise();
        window->requestActivate();

        qDebug() << "====================ALL APP Windows===============";
        const QWindowList all = QGuiApplication::allWindows();
        for (QWindow *w : all)
            qDebug() << "window: " << w;
        qDebug() << "====================TOP LEVEL APP WINDOWS===============";
        const QWindowList topLevel = QGuiApplication::topLevelWindows();
        for (QWindow *w : topLevel)
            qDebug() << "window: " << w;
    }
    CATCHALL("Model::activateMainWindow")
}

bool Model::onMainWindowClosing()
{
    try {
        qDebug() << Q_FUNC_INFO << "begin";
        QWindow *window = mainWindow();
        const bool shown
            = window && window->isVisible() && window->visibility() != QWindow::Minimized;
        bool closes = false;
        if ((shown || !window) && m_optionMinimizeOnClose->value()) {
            QTimer::singleShot(0, this, &Model::minimizeClicked);
        } else if (beforClosing()) {
            QCoreApplication::quit();
            closes = true;
        }
        qDebug() << Q_FUNC_INFO << "end";
        return closes;
    }
    CATCHALL_RETURN("Model::onMainWindowClosing", false)
}

bool Model::beforClosing()
{
    try {
        auto state = [this] {
            return liveConnectionState();
        };
        if (isLive(state())) {
            activateMainWindow();
            if (isLive(state()) && !confirm(tr("Closing will disconnect your VPN")))
                return false;
        }
        if (SystemHelper::instance()->isDefaultRouteRemoved(false)
            && state() == Constants::ConnectState_Disconnected
            && !confirm(tr("Kill switch will be disabled on exit")))
            return false;

        // The program quits once its window has closed. Only now that the user agreed: while
        // a question is open with no window shown, closing the question would end the program
        // there and then, whatever the answer (and with the tunnel up).
        QGuiApplication::setQuitOnLastWindowClosed(true);
        // From here the program quits: a pick or a queued connect during the disconnect's
        // wait, or after it, must not bring a tunnel up.
        m_closeAgreed = true;
        updateExternalIp(true);
        doDisconnect(true);
        emit beforeAppClose();
        return true;
    } catch (...) {
        catchAllReport(Q_FUNC_INFO, "Model::beforClosing");
        QGuiApplication::setQuitOnLastWindowClosed(false);
        m_closeAgreed = false;
        return false;
    }
}

void Model::onClose()
{
    try {
        qDebug() << "MainViewWindow::onClose";
        if (!confirm(tr("Closing will disconnect your VPN"), QMessageBox::Cancel))
            return;
        // As the box says: the tunnel goes down before the program ends, and stays down.
        m_closeAgreed = true;
        doDisconnect(true);
        QCoreApplication::quit();
    }
    CATCHALL("Model::onClose")
}
