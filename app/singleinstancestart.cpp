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

#include <unistd.h>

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
    QString why;
    if (copy.userId() >= 0 && uid_t(copy.userId()) != ::geteuid())
        why = QStringLiteral("It runs for user %1, and a copy of another user is not asked to "
                             "show its window.")
                  .arg(copy.userName());
    else if (copy.isKnown() && !copy.mayBeReachedFromHere())
        why = QStringLiteral("This copy cannot reach it (it runs in another network namespace, "
                             "with another temporary folder), so its window cannot be shown.");
    else if (knock.outcome == InstanceChannel::Knock::Outcome::Foreign)
        why = QStringLiteral("Its window cannot be shown: the name it listens on is held by %1.")
                  .arg(knock.peer.describe());
    else if (knock.refused)
        why = QStringLiteral("It turned the request to show its window away.");
    else
        why = QStringLiteral("It did not answer the request to show its window (it may still be "
                             "starting, or wait for an answer to a question of its own).");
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

// The copy whose tunnel the OpenVPN recorded in the settings file is, while both still run: a
// copy of this program from this folder that ran when that OpenVPN started (the OpenVPN runs on
// its own, so that it outlives a client that crashes: it is nobody's child).
InstanceProcess ownerOfRecordedOpenVpn()
{
    std::unique_ptr<Settings> settings(Settings::createForFile(Settings::fileName()));
    const InstanceProcess openVpn = InstanceProcess::of(QOpenVPN2::recordedProcessId(*settings));
    if (!openVpn.isRunning() || openVpn.programFolder() != InstanceProcess::self().programFolder())
        return InstanceProcess();
    const QList<InstanceProcess> copies = InstanceProcess::otherCopiesFromThisFolder();
    for (const InstanceProcess &copy : copies) {
        if (copy.startedBefore(openVpn)) {
            qWarning().noquote() << "the OpenVPN recorded in" << Settings::fileName() << "("
                                 << openVpn.describe()
                                 << ") belongs to a running copy:" << copy.describe();
            return copy;
        }
    }
    return InstanceProcess();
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
        tell(QStringLiteral("Zavix cannot start: %1. Only a copy of Zavix that runs may hold "
                            "it; an administrator can remove it (ipcrm) while none runs.")
                 .arg(lock.errorString()),
            termination);
        *exitCode = exitNotRun;
        return false;
    }
    // A copy that the lock does not reach: one of another IPC namespace, or one whose lock was
    // removed. Its channel answers (which is the request to show its window), or its OpenVPN
    // tells of it.
    const InstanceChannel::Knock knock = InstanceChannel::knock(ipcServerName, knockWaitMs);
    InstanceProcess copy;
    switch (knock.outcome) {
    case InstanceChannel::Knock::Outcome::Answered:
    case InstanceChannel::Knock::Outcome::Unanswered:
        copy = knock.peer;
        qWarning().noquote() << "a running copy serves" << ipcServerName
                             << "although the single-instance lock was free:" << copy.describe();
        break;
    case InstanceChannel::Knock::Outcome::Foreign:
        qWarning().noquote() << "the single-instance channel is held by another program, which "
                                "is no running copy:"
                             << knock.seen.join(QStringLiteral("; "));
        break;
    case InstanceChannel::Knock::Outcome::NoServer:
        break;
    }
    // A copy of this program folder, whatever namespaces it runs in: the folder's settings, log
    // and tunnel are its own.
    bool folderInUse = false;
    if (!copy.isKnown() && !UpdateManager::createProgramFolderLock()) {
        folderInUse = true;
        copy = UpdateManager::programFolderLock().holder();
        qWarning().noquote() << "the program folder's lock is held although the single-instance "
                                "lock was free:"
                             << UpdateManager::programFolderLock().errorString();
    }
    if (!copy.isKnown())
        copy = ownerOfRecordedOpenVpn();
    // No copy serves the socket file now: one that is there was left by a killed copy.
    if (!copy.isKnown() && !folderInUse
        && UpdateManager::removeStaleInstanceServer(ipcServerName)
            != UpdateManager::InstanceServer_Running)
        return true;
    // This copy does not run: the locks are the running copy's to take again.
    UpdateManager::releaseSingleInstanceLock();
    if (copy.isKnown()) {
        *exitCode = handOver(copy, knock, termination);
    } else if (folderInUse) {
        tell(QStringLiteral("Zavix cannot start: %1.")
                 .arg(UpdateManager::programFolderLock().errorString()),
            termination);
        *exitCode = exitNotRun;
    } else {
        const InstanceChannel::Knock found = bringRunningApplicationToFront();
        *exitCode = found.outcome == InstanceChannel::Knock::Outcome::Answered ? exitHandedOver
                                                                               : exitNotRun;
    }
    return false;
}
