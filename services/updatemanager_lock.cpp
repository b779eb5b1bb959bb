// The single-instance lock: a copy of the client runs exactly while it holds a named lock that
// the system releases when its holder ends (platform/instance). The lock carries no data.

#include "services/updatemanager.h"

#include "platform/instance/instancechannel.h"
#include "platform/instance/instancelock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString singleInstanceKey = QStringLiteral("212e89b8-404a-4f1f-a798-50dcf04396eb");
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
    // Whoever removed it says so, whether or not it took the lock then: copies that start
    // together remove it once.
    if (!held && !lock.removedSet().isEmpty())
        qWarning().noquote() << "single-instance lock: removed what was in its place:"
                             << lock.removedSet();
    if (!taken)
        qDebug().noquote() << "single-instance lock not taken:" << lock.errorString();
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

bool UpdateManager::removeStaleInstanceServer(const QString &serverName)
{
    if (!holder().isHeld()) {
        qWarning().noquote() << serverName
                             << "left in place: this copy does not hold the single-instance lock";
        return false;
    }
    const QByteArray path = QFile::encodeName(InstanceChannel::socketFilePath(serverName));
    struct stat file;
    if (::lstat(path.constData(), &file) != 0)
        return false;
    // Only a socket of this user's own: a copy of another user's, or what someone else put
    // there, is not this copy's to remove (the channel then listens in a folder of its own).
    if (!S_ISSOCK(file.st_mode) || file.st_uid != ::geteuid()) {
        qWarning().noquote() << path << "is held by user" << file.st_uid << "and left alone";
        return false;
    }
    if (::unlink(path.constData()) != 0)
        return false;
    qDebug().noquote() << "removed the stale socket" << path;
    return true;
}
