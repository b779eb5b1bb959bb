#include "app/singleinstancestart.h"

#include "app/bringrunningapplicationtofront.h"
#include "app/terminationsignals.h"
#include "connection/qopenvpn2.h"
#include "core/constants.h"
#include "core/settings.h"
#include "platform/instance/instancechannel.h"
#include "platform/instance/instancelock.h"
#include "services/updatemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>

#include <memory>

namespace {

constexpr int exitHandedOver = 0;
constexpr int exitNotRun = 1;
// A copy that runs answers at once, unless its event loop is busy for a while.
constexpr int knockWaitMs = 10000;

// Said where the user sees it: a message box (where a display shows one), and the log, which is
// standard error for a copy that does not run.
void tell(const QString &text, TerminationSignals *termination)
{
    qCritical().noquote() << text;
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return;
    QMessageBox box(
        QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    if (termination) {
        termination->deliver();
        QObject::connect(termination, &TerminationSignals::requested, &box,
            [&box] { box.done(QMessageBox::Ok); });
    }
    box.exec();
}

// A running copy that this copy could not ask to show its window: why, for the user.
QString notReached(const InstanceProcess &copy, const InstanceChannel::Knock &knock)
{
    const QString why = knock.outcome == InstanceChannel::Knock::Outcome::Unanswered
        ? QStringLiteral("It did not answer the request to show its window (it may wait for an "
                         "answer to a question of its own).")
        : QStringLiteral("This copy cannot reach it (it runs in other namespaces, or its channel "
                         "is not open), so its window cannot be shown.");
    return QStringLiteral("Zavix is already running on this computer: %1. Only one copy can run "
                          "at a time. %2 This copy ends.")
        .arg(copy.describe(), why);
}

// Asks `copy` to show its window, unless `asked`, the start's own knock, did already and was
// answered; the exit code.
int handOver(const InstanceProcess &copy, const InstanceChannel::Knock &asked,
    TerminationSignals *termination)
{
    if (asked.outcome == InstanceChannel::Knock::Outcome::Answered) {
        qDebug().noquote() << "bringRunningApplicationToFront";
        logFrontRequest(asked);
        return exitHandedOver;
    }
    const InstanceChannel::Knock knock = bringRunningApplicationToFront(copy, termination);
    if (knock.outcome == InstanceChannel::Knock::Outcome::Answered)
        return exitHandedOver;
    qCritical().noquote() << "the single-instance channel:"
                          << knock.seen.join(QStringLiteral("; "));
    tell(notReached(copy, knock), termination);
    return exitNotRun;
}

// The client that recorded the OpenVPN in the settings file, while both still run and it is a
// copy of this user (the OpenVPN runs on its own, so that it outlives a client that crashes: it
// is nobody's child).
InstanceProcess ownerOfRecordedOpenVpn()
{
    std::unique_ptr<Settings> settings(Settings::createForFile(Settings::fileName()));
    const InstanceProcess owner = InstanceProcess::of(QOpenVPN2::recordedOwner(*settings));
    if (!owner.isCopy())
        return InstanceProcess();
    qWarning().noquote() << "the OpenVPN recorded in" << Settings::fileName()
                         << "belongs to a running copy:" << owner.describe();
    return owner;
}

} // namespace

bool SingleInstanceStart::take(TerminationSignals *termination, int *exitCode)
{
    if (!UpdateManager::createSingleInstanceLock()) {
        const InstanceLock &lock = UpdateManager::singleInstanceLock();
        if (lock.state() == InstanceLock::State::HeldByCopy) {
            *exitCode = handOver(lock.holder(), InstanceChannel::Knock(), termination);
            return false;
        }
        tell(QStringLiteral("Zavix cannot start: %1.").arg(lock.errorString()), termination);
        *exitCode = exitNotRun;
        return false;
    }
    // A copy that the lock does not reach: one of another IPC namespace. Its channel answers
    // (which is the request to show its window), its folder's lock is held, or its OpenVPN tells
    // of it.
    const InstanceChannel::Knock knock = InstanceChannel::knock(ipcServerName, knockWaitMs);
    InstanceProcess copy;
    bool found = knock.outcome != InstanceChannel::Knock::Outcome::NoCopy;
    if (found) {
        copy = knock.peer;
        qWarning().noquote() << "a running copy serves" << knock.address
                             << "although the single-instance lock was free:" << copy.describe();
    } else if (!UpdateManager::createProgramFolderLock()) {
        // A copy of this program folder, whatever namespaces it runs in: the folder's settings,
        // log and tunnel are its own. The file is this user's alone: its holder is a copy.
        found = true;
        copy = UpdateManager::programFolderLock().holder();
        qWarning().noquote() << "the program folder's lock is held although the single-instance "
                                "lock was free:"
                             << UpdateManager::programFolderLock().errorString();
    } else {
        copy = ownerOfRecordedOpenVpn();
        found = copy.isKnown();
    }
    if (!found) {
        // No copy serves the socket file now: one that is there was left by a killed copy.
        UpdateManager::removeStaleInstanceServer(ipcServerName);
        return true;
    }
    // This copy does not run: the locks are the running copy's to take again.
    UpdateManager::releaseSingleInstanceLock();
    *exitCode = handOver(copy, knock, termination);
    return false;
}
