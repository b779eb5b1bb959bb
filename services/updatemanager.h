#pragma once

#include "services/versionnumber.h"

#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QThread>

// The version check: a thread of its own that asks the service, location after
// location, for "version.json" and announces a newer version than the running
// one with newVersionAvailable(). It downloads and runs nothing.
//
// Threads: run() and everything it calls live in the updater thread; the
// fields it fills are read by the GUI thread only after the queued signal.
// Destroying a running updater stops it (its waits end early) and joins it.
class UpdateManager : public QThread
{
    Q_OBJECT

public:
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
