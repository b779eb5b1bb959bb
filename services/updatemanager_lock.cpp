// The single-instance lock: a copy of the client runs exactly while it holds a
// named shared-memory segment. The segment carries no data.

#include "services/updatemanager.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QTimer>

#include <unistd.h>

namespace {

const QString singleInstanceKey = QStringLiteral("212e89b8-404a-4f1f-a798-50dcf04396eb");
const int segmentSize = 512;
// A full backlog of the server delays the connection; nothing else does.
const int connectWaitMs = 2000;

// The holder of this process's lock, released when the process ends.
QSharedMemory &holder()
{
    static QSharedMemory memory(singleInstanceKey);
    return memory;
}

// Where System V shared memory is used (Linux), a segment outlives a holder
// that was killed, and would lock out every later start. Such a segment is
// removed by attaching to it and detaching again: the detach removes a segment
// that nobody else has attached. That step must not meet another copy in the
// middle of its own create (between making the segment and attaching to it, it
// has no attachment yet), and QSharedMemory::create resets the semaphore that
// would order them; so every take of the lock is done under this semaphore of
// our own, which is never reset. The kernel gives it back when its holder dies.
QSystemSemaphore &takeGuard()
{
    static QSystemSemaphore guard(
        singleInstanceKey + QStringLiteral("-take"), 1, QSystemSemaphore::Open);
    return guard;
}

// Whether a server accepts a connection on the name. A listening server
// accepts at once, also while its event loop is busy; a file without a server
// refuses at once.
bool serverAnswers(const QString &serverName)
{
    QLocalSocket probe;
    probe.connectToServer(serverName);
    const bool answered = probe.waitForConnected(connectWaitMs);
    probe.abort();
    return answered;
}

bool takeSegment(QSharedMemory &memory)
{
    QSystemSemaphore &guard = takeGuard();
    const bool guarded = guard.acquire();
    if (!guarded)
        qWarning().noquote() << "single-instance lock taken without its guard:"
                             << guard.errorString();

    bool created = memory.create(segmentSize, QSharedMemory::ReadWrite);
    if (!created && memory.error() == QSharedMemory::AlreadyExists) {
        QSharedMemory stale(singleInstanceKey);
        const bool attached = stale.attach(QSharedMemory::ReadOnly);
        if (attached)
            stale.detach();
        else if (stale.error() == QSharedMemory::PermissionDenied)
            qWarning().noquote() << "single-instance lock is held by another user:"
                                 << stale.errorString();
        // Also when the attach found nothing: the holder may have ended
        // between the two steps.
        created = memory.create(segmentSize, QSharedMemory::ReadWrite);
        if (created && attached)
            qDebug().noquote() << "single-instance lock: removed the segment of a copy"
                                  " that ended without releasing it";
    }
    if (!created)
        qDebug().noquote() << "single-instance lock not taken:" << memory.errorString();

    if (guarded)
        guard.release();
    return created;
}

} // namespace

bool UpdateManager::createSingleInstanceLock()
{
    qInfo() << "Up93";
    qInfo() << "Up95";
    QSharedMemory &memory = holder();
    const bool created = memory.isAttached() || takeSegment(memory);
    qInfo() << "Up96";
    return created;
}

void UpdateManager::releaseSingleInstanceLock()
{
    QSharedMemory &memory = holder();
    if (memory.isAttached())
        memory.detach();
}

bool UpdateManager::waitForPreviousInstance(const QString &failureText)
{
    qInfo() << "Up97";
    QEventLoop loop;
    QSharedMemory probe(singleInstanceKey);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (takeSegment(probe))
            break;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!probe.isAttached()) {
        QMessageBox box(QMessageBox::Information, QString(), failureText);
        box.exec();
    }
    qInfo() << "Up98";
    // The probe's segment is released on return, so that the copy started
    // after the hand-over can take the lock.
    return probe.isAttached();
}

UpdateManager::InstanceServer UpdateManager::removeStaleInstanceServer(const QString &serverName)
{
    if (!holder().isAttached()) {
        qWarning().noquote() << serverName
                             << "left in place: this copy does not hold the single-instance lock";
        return InstanceServer_Kept;
    }
    const QString path = QDir::isAbsolutePath(serverName)
        ? serverName
        : QDir::tempPath() + QLatin1Char('/') + serverName;
    const QFileInfo socket(path);
    if (!socket.exists())
        return InstanceServer_Free;
    const QString owner = socket.owner();
    // Holding the lock should mean that no copy of ours serves this name. But the
    // lock is found through a key file in the temporary folder: when that file is
    // removed while a copy runs (a tidy-up of the folder), the next start takes a
    // lock of its own. A server of this user that answers is that copy, never a
    // stale file. (Another user's file is no copy of ours, answering or not.)
    if (socket.ownerId() == ::geteuid() && serverAnswers(serverName)) {
        qWarning().noquote() << "a running copy answers on" << path
                             << "although the single-instance lock was free";
        return InstanceServer_Running;
    }
    // No copy of ours serves this name: the file is left by one that was
    // killed, or it was put there by someone else.
    if (!QLocalServer::removeServer(serverName)) {
        qWarning().noquote() << path << "is taken by" << owner
                             << "and cannot be removed: another user holds the name, the"
                                " single-instance channel will not listen";
        return InstanceServer_Kept;
    }
    qDebug().noquote() << "removed the stale socket" << path << "of" << owner;
    return InstanceServer_Free;
}
