// The QML main window and the Windows messages that matter to the client.
//
// Not wired yet: no window is found, raised, minimised or closed from here, no close is
// allowed through onMainWindowClosing/beforClosing, and no system message is handled.
#include "app/model.h"

QWindow *Model::mainWindow()
{
    return nullptr;
}

QWidget *Model::sysIconDemands_mainWidget()
{
    return nullptr;
}

void Model::sysIconDemands_onClose() { }

bool Model::nativeEventFilter(const QByteArray &, void *, long *)
{
    return false;
}

bool Model::eventFilter(QObject *, QEvent *)
{
    return false;
}

void Model::resume_win() { }

void Model::minimizeClicked() { }

bool Model::onMainWindowClosing()
{
    return false;
}

bool Model::beforClosing()
{
    return false;
}

void Model::installEventsFilters() { }

void Model::removeEventsFilters() { }

void Model::activateMainWindow() { }

void Model::minimizeMainWindow() { }

void Model::hideMainWindow() { }
