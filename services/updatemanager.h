#pragma once

#include "platform/instance/instancefilelock.h"
#include "platform/instance/instancelock.h"
#include "services/versionnumber.h"

#include <QDir>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QThread>

class QApplication;

// The version check: a thread of its own that asks the service, location after
// location, for "version.json" and announces a newer version than the running
// one with newVersionAvailable(). It downloads and runs nothing.
//
// Threads: run() and everything it calls live in the updater thread; the
// fields it fills are read by the GUI thread only after the queued signal.
// Destroying a running updater stops it (its waits end early) and joins it.
//
// The static members are the start-up's share: the update hand-over
// ("--update=") and the single-instance lock. They run in the GUI thread,
// before the view model exists.
class UpdateManager : public QThread
{
    Q_OBJECT

public:
    // What the hand-over did: nothing asked for (the start goes on), or it
    // ran and the program ends, having updated the folder or not.
    enum UpdateAtStartResult {
        UpdateAtStart_NotRequested,
        UpdateAtStart_Done,
        UpdateAtStart_Failed
    };

    // Why a folder named by "--update=" is refused, or Accepted.
    enum UpdateFolderCheck {
        UpdateFolder_Accepted,
        UpdateFolder_NotAbsolute,
        UpdateFolder_NotAFolder,
        UpdateFolder_SystemFolder,
        UpdateFolder_OverlapsNewCopy,
        UpdateFolder_NotAnInstallation,
        UpdateFolder_NewCopyFolderUnusable
    };

    // The hand-over into the folder named by the first "--update=" argument;
    // `app` is not consulted (arguments and folders come from the static
    // accessors). Shows its outcome in a message box.
    static UpdateAtStartResult updateAtStart(QApplication *app);
    // Whether the arguments ask for the hand-over (an argument that begins with
    // "--update="), which then waits for the lock itself.
    static bool handOverRequested();
    // Whether `folder` may be archived, emptied and overwritten by the new
    // copy whose install root is `newCopyRoot`; the folder's canonical path
    // goes to `canonical` when accepted.
    static UpdateFolderCheck checkUpdateFolder(
        const QString &folder, const QString &newCopyRoot, QString *canonical = nullptr);
    // Waits up to about 10 s for the single-instance lock to be free, then
    // frees it again; shows `failureText` when it stayed taken.
    static bool waitForPreviousInstance(const QString &failureText);
    // The install root of a program folder: the folder above "data" (or above
    // "Contents/MacOS"), any other folder unchanged.
    static QString installRootOf(const QString &path);
    // The first entry, depth first, whose name ends with `name` (ignoring
    // case), or an empty text; symbolic links are not followed.
    static QString findFile(const QString &name, const QDir &folder);

    // Takes the single-instance lock for the rest of this process's life (true
    // at once when it holds it already); false when another copy of this user
    // holds it (or it cannot be taken).
    static bool createSingleInstanceLock();
    // This process's lock: after a failed take, what holds it (the running
    // copy, or why it cannot be taken).
    static const InstanceLock &singleInstanceLock();
    // Takes the lock of the program folder ("zavix.lock" in it, this user's
    // own), which a copy of the same folder holds whatever namespaces it runs
    // in, for the rest of this process's life; false when another process
    // holds it (programFolderLock() names it). A folder where the file cannot
    // be made has no such lock: logged, and true.
    static bool createProgramFolderLock();
    static const InstanceFileLock &programFolderLock();
    // Gives the lock (and the program folder's) up before the process ends,
    // for a copy that starts its successor itself (an elevated restart, the
    // restart after a crash); no-op when not held.
    static void releaseSingleInstanceLock();
    // Removes the socket file of the local server `serverName` that a killed
    // copy of this user left behind, once the caller found that no copy serves
    // it; only while this process holds the single-instance lock. Anything
    // else at the path (another user's) is left alone. True when removed.
    static bool removeStaleInstanceServer(const QString &serverName);

    UpdateManager(QObject *parent, const QStringList &versionUrls, const QString &updatePackageUrl);
    ~UpdateManager() override;

    static bool parseVersion(const QString &text, VersionNumber &version);
    bool checkVersion(const QNetworkRequest &request, QString &url, VersionNumber &version);

    QString newVersionUrl;
    QStringList versionUrls;
    QString updatePackageUrl;
    VersionNumber currentVersion;
    VersionNumber newestVersion;

    // How long checkVersion waits for one location, and the pause after a failure.
    int checkTimeoutMs = 30000;
    int retryPauseMs = 3000;

signals:
    void newVersionAvailable();
    void newVersionDownloaded(QString fileName);
    void downloadError(QString errorString);

protected:
    void run() override;

private:
    // Sleeps `ms`, ending early when the thread is asked to stop.
    void pause(int ms);
};
