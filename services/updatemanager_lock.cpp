// The single-instance lock: a copy of the client runs exactly while it holds a named lock that
// the system releases when its holder ends (platform/instance). The lock carries no data.

#include "services/updatemanager.h"

#include "platform/instance/instancechannel.h"
#include "platform/instance/instancelock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QMessageBox>
#include <QTimer>

namespace {

const QString singleInstanceKey = QStringLiteral("212e89b8-404a-4f1f-a798-50dcf04396eb");
// A full backlog of the server delays the connection; nothing else does.
const int connectWaitMs = 2000;

// The holder of this process's lock, released when the process ends.
InstanceLock &holder()
{
    static InstanceLock lock(singleInstanceKey);
    return lock;
}

InstanceFileLock &folderHolder()
{
    static InstanceFileLock lock(
        QCoreApplication::applicationDirPath() + QStringLiteral("/zavix.lock"));
    return lock;
}

} // namespace

bool UpdateManager::createSingleInstanceLock()
{
    qInfo() << "Up93";
    qInfo() << "Up95";
    InstanceLock &lock = holder();
    const bool held = lock.isHeld();
    const bool taken = lock.take();
    if (!taken)
        qDebug().noquote() << "single-instance lock not taken:" << lock.errorString();
    else if (!held && !lock.takenOverFrom().isEmpty())
        qWarning().noquote() << "single-instance lock taken over (no running copy held it):"
                             << lock.takenOverFrom();
    qInfo() << "Up96";
    return taken;
}

const InstanceLock &UpdateManager::singleInstanceLock()
{
    return holder();
}

bool UpdateManager::createProgramFolderLock()
{
    InstanceFileLock &lock = folderHolder();
    if (lock.take())
        return true;
    if (lock.isBusy()) {
        qDebug().noquote() << "program folder lock not taken:" << lock.errorString();
        return false;
    }
    qWarning().noquote() << "the program folder has no lock:" << lock.errorString();
    return true;
}

const InstanceFileLock &UpdateManager::programFolderLock()
{
    return folderHolder();
}

void UpdateManager::releaseSingleInstanceLock()
{
    holder().release();
    folderHolder().release();
}

bool UpdateManager::waitForPreviousInstance(const QString &failureText)
{
    qInfo() << "Up97";
    QEventLoop loop;
    InstanceLock probe(singleInstanceKey);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (probe.take())
            break;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!probe.isHeld()) {
        qDebug().noquote() << "single-instance lock still taken:" << probe.errorString();
        QMessageBox box(QMessageBox::Information, QString(), failureText);
        box.exec();
    }
    qInfo() << "Up98";
    // The probe's lock is released on return, so that the copy started after the hand-over can
    // take it.
    return probe.isHeld();
}

UpdateManager::InstanceServer UpdateManager::removeStaleInstanceServer(const QString &serverName)
{
    if (!holder().isHeld()) {
        qWarning().noquote() << serverName
                             << "left in place: this copy does not hold the single-instance lock";
        return InstanceServer_Kept;
    }
    const QString path = InstanceChannel::socketFilePath(serverName);
    const QFileInfo socket(path);
    if (!socket.exists())
        return InstanceServer_Free;
    const QString owner = socket.owner();
    // Holding the lock means that no copy that shares it serves this name. A copy of this
    // program that serves it is one the lock does not reach: one of another IPC namespace that
    // shares this temporary folder, or one whose lock was removed (ipcrm). It runs, and is never
    // taken for a stale file.
    const InstanceChannel::Knock found = InstanceChannel::knock(path, connectWaitMs);
    if (found.way == InstanceChannel::Reached::SocketFile
        && (found.outcome == InstanceChannel::Knock::Outcome::Answered
            || found.outcome == InstanceChannel::Knock::Outcome::Unanswered)) {
        qWarning().noquote() << "a running copy serves" << path
                             << "although the single-instance lock was free:"
                             << found.peer.describe();
        return InstanceServer_Running;
    }
    // No copy of this program serves this name: the file is left by one that was killed, or it
    // was put there by someone else.
    if (found.outcome == InstanceChannel::Knock::Outcome::Foreign)
        qWarning().noquote() << "the single-instance channel's socket file" << found.seen.value(0);
    if (!QLocalServer::removeServer(serverName)) {
        qWarning().noquote() << path << "is taken by" << owner
                             << "and cannot be removed: another user holds the name, the"
                                " single-instance channel will not listen";
        return InstanceServer_Kept;
    }
    qDebug().noquote() << "removed the stale socket" << path << "of" << owner;
    return InstanceServer_Free;
}
