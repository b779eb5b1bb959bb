// Background refresh: the server catalogue, external address, news, V2Ray list and version
// check fetched in the background and applied to the lists QML shows, the ten-minute refresh,
// the new-version message, and the download of the V2Ray program.
//
// Every handler here runs in the GUI thread: the tasks run in Qt's global pool and only their
// watchers' results come back; the catalogue object and the updater signal queued from their
// own threads.
#include "app/model.h"

#include "core/catchall.h"
#include "core/settings.h"
#include "services/getexternaliptask.h"
#include "services/getlocations.h"
#include "services/getnewstask.h"
#include "services/updatemanager.h"
#include "services/v2raypackage.h"
#include "services/v2rayproxylocations.h"
#include "system/systemhelper.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QtConcurrent>

namespace {

GetLocations *g_getLocations = nullptr;
UpdateManager *g_updateManager = nullptr;

// Lists that QML reads through list models: a row handed to script through data() would
// otherwise be taken over, and collected, by the script engine while the list still holds it.
template<typename T> void keepOwnedByLists(const QList<QSharedPointer<T>> &items)
{
    for (const QSharedPointer<T> &item : items) {
        if (item)
            QQmlEngine::setObjectOwnership(item.data(), QQmlEngine::CppOwnership);
    }
}

// One task per kind at a time: starts `run` when the watcher's last task has been handled
// (or none ran yet); otherwise only remembers that it was asked again.
template<typename Result, typename Run>
void startOrAskAgain(Model *model, QFutureWatcher<Result> *&watcher, bool &askedAgain,
    void (Model::*finished)(), const char *signature, const char *watcherName, Run run)
{
    if (!watcher) {
        watcher = new QFutureWatcher<Result>(model);
        QObject::connect(watcher, &QFutureWatcherBase::finished, model, finished);
    } else if (!watcher->isFinished()) {
        // The watcher's own flag, not the future's: it turns only when the finished handler
        // runs, so a request between the task's end and its handler is not lost.
        askedAgain = true;
        qDebug() << signature << watcherName;
        return;
    }
    askedAgain = false;
    watcher->setFuture(run());
}

// The end of every finished handler: a request made during the run is served now, once.
template<typename Call> void serveAskedAgain(bool &askedAgain, Model *model, Call call)
{
    if (!askedAgain)
        return;
    askedAgain = false;
    QTimer::singleShot(0, model, call);
}

// A task ended by the shut-down's stop request (or, the external address, by a close) brought
// no answer: nothing is applied, logged as an error or asked again.
void droppedAtShutdown(const char *task)
{
    qDebug() << task << "task stopped; result dropped";
}

// The message about a newer version: shown when the version check finds one, and again when
// the user clicks the update notice that QML shows from then on.
QString newVersionTitle()
{
    return Model::tr("VPN app update");
}

QString newVersionText()
{
    return QStringLiteral("A new version is available. <a href=\"") + linkChangelog
        + QStringLiteral("\">See changelog</a><br> Download and install it from our website.");
}

template<typename Result>
bool waitForWatcher(QFutureWatcher<Result> *watcher, const QDeadlineTimer &deadline)
{
    const QFuture<Result> future = watcher->future();
    while (!future.isFinished()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

} // namespace

GetLocations *Model::getLocationsInstance()
{
    if (!g_getLocations)
        g_getLocations = new GetLocations(
            nullptr, Settings::locationsUrls(false), Settings::locationsUrls(true));
    return g_getLocations;
}

UpdateManager *Model::updateManagerInstance()
{
    if (!g_updateManager) {
        const bool portable = QFileInfo::exists(
            SystemHelper::instance()->appDirPath() + QStringLiteral("/portable.conf"));
        qDebug() << "isPortable: " << (portable ? "true" : "false");
        g_updateManager = new UpdateManager(
            nullptr, Settings::versionUrls(), Settings::updateFileUrl(portable));
    }
    return g_updateManager;
}

void Model::setupGetLocationsHandlers()
{
    GetLocations *catalogue = getLocationsInstance();
    connect(catalogue, &GetLocations::locatoinsGetSuccessfully, this, &Model::onLocationsReceived);
    connect(catalogue, &GetLocations::locatoinsGetError, this, &Model::onLocationsError);
    connect(catalogue, &GetLocations::pingMeasured, this, &Model::onPingMeasured);
}

void Model::onLocationsReceived()
{
    try {
        qInfo() << "M0";
        m_manualLocationsRefresh = false;
        QList<Location::Ptr> locations;
        QList<Region::Ptr> regions;
        getLocationsInstance()->extractLocations(locations, regions);
        if (!locations.isEmpty())
            onLocationsReceivedApply(locations, regions);
    }
    CATCHALL("Model::onLocationsReceived")
}

void Model::onLocationsError(const QList<QString> &errors, bool silent)
{
    try {
        qInfo() << "M9";
        qDebug() << Q_FUNC_INFO << errors;
        // A refresh the user asked for reports its failure, also when a periodic refresh
        // made the catalogue silent while it ran.
        const bool show = !silent || m_manualLocationsRefresh;
        m_manualLocationsRefresh = false;
        if (!m_locationsReceived) {
            QList<Location::Ptr> locations;
            QList<Region::Ptr> regions;
            getLocationsInstance()->getStoredLocations(locations, regions);
            if (locations.isEmpty())
                setGetLocationsState(QStringLiteral("Can't update locations."));
            else
                onLocationsReceivedApply(locations, regions);
        }
        if (show) {
            // Every pass over the address list fails the same way while the service is down:
            // each distinct line is listed once.
            QStringList lines = QStringList(errors).join('\n').split('\n', Qt::SkipEmptyParts);
            lines.removeDuplicates();
            showToast(QStringLiteral("Get locations errors"), lines.join('\n'));
        }
    }
    CATCHALL("Model::onLocationsError")
}

void Model::onPingMeasured(const QString &id, int ms)
{
    const Location::Ptr location = m_locations.findById(id);
    if (location)
        location->setPingMs(ms);
    else
        qWarning() << "object not found" << id;
}

void Model::onLocationsReceivedApply(QList<Location::Ptr> locations, QList<Region::Ptr> regions)
{
    qInfo() << Q_FUNC_INFO;
    keepOwnedByLists(regions);
    // Only the locations that become rows: the merge updates the held ones from the others,
    // which are then dropped (a refresh brings a new object for every location).
    if (m_locations.rowCount() == 0) {
        keepOwnedByLists(locations);
    } else {
        QList<Location::Ptr> newRows;
        for (const Location::Ptr &location : qAsConst(locations)) {
            if (location && !m_locations.itemByKey(location->code()))
                newRows << location;
        }
        keepOwnedByLists(newRows);
    }
    m_regions.update(regions);
    // Region filters compare region objects: every location points at the list's own.
    for (const Location::Ptr &location : qAsConst(locations)) {
        if (location && location->region())
            location->setRegion(m_regions.itemByKey(location->region()->id()));
    }
    m_locations.update(locations);
    const quint64 fillings = m_validLocationsFillings;
    configureConnectionSettings(afterLocationsReceived);
    // The pickable list follows the catalogue, not only a change of protocol or region: a
    // merge may have removed or added locations of the selected kind. Filled once: a change
    // of the selection above (as at a start) filled it from the merged catalogue already.
    if (m_validLocationsFillings == fillings)
        updateValidLocations();
    qInfo() << "M5";
    if (!m_locationsReceived)
        doConnectOnStartup();
    qInfo() << "M6";
    if (!m_locationsReceived)
        setLocationsReceived(true);
    qInfo() << "M7";
    if (m_trayIcon)
        m_trayIcon->buildLocationsMenu();
    qInfo() << "M8";
    loadFavoriteLocations();
    // At debug level, which a user's log keeps: when the catalogue reached the lists, and how
    // large it was.
    qDebug() << "locations applied:" << m_locations.rowCount();
}

void Model::refreshLocations()
{
    for (int row = 0; row < m_locations.rowCount(); ++row) {
        if (const Location::Ptr location = m_locations.itemAt(row))
            location->setPingMs(-1);
    }
    m_manualLocationsRefresh = true;
    getLocationsInstance()->setSilent(false);
    getLocationsInstance()->updateLocations();
    updateV2RayLocations();
}

void Model::restartLocationsFetch()
{
    getLocationsInstance()->restart(Settings::locationsUrls(false), Settings::locationsUrls(true));
}

void Model::refreshTimerEvent()
{
    try {
        qInfo() << Q_FUNC_INFO;
        getLocationsInstance()->updateLocationsSilently();
        updateNews();
        updateV2RayLocations();
        updateV2RayProxyEnabled();
    }
    CATCHALL("Model::refreshTimerEvent")
}

void Model::updateExternalIp(bool completeOnly)
{
    if (completeOnly) {
        // The close: the program ends, and nobody will see the address. A look-up started at
        // Connected may go through a tunnel that is about to go down; waited for, it would hold
        // the close (the disconnect, the protection's restore) for up to its time-out.
        if (m_getExternalIpWatcher && !m_getExternalIpWatcher->isFinished()) {
            qDebug() << Q_FUNC_INFO
                     << "the external address look-up is cancelled: the program closes";
            m_externalIpStop.request();
        }
        return;
    }
    startOrAskAgain(this, m_getExternalIpWatcher, m_externalIpAskedAgain,
        &Model::onExternalIpFinished, Q_FUNC_INFO, "!getExternalIpWatcher->isFinished", [this] {
            m_externalIpStop = StopRequest();
            if (m_backgroundStop.isRequested())
                m_externalIpStop.request();
            m_externalIpEpoch = m_connectionEpoch;
            return QtConcurrent::run(
                getExternalIpTask, Settings::geoServiceUrl(), m_externalIpStop);
        });
}

void Model::updateNews()
{
    startOrAskAgain(this, m_newsWatcher, m_newsAskedAgain, &Model::onNewsFinished, Q_FUNC_INFO,
        "!newsWatcher->isFinished",
        [this] { return QtConcurrent::run(getNewsTask, Settings::newsUrls(), m_backgroundStop); });
}

void Model::updateV2RayLocations()
{
    startOrAskAgain(this, m_v2RayLocationsWatcher, m_v2RayLocationsAskedAgain,
        &Model::onV2RayLocationsFinished, Q_FUNC_INFO, "!v2RayLocationsWatcher->isFinished",
        [this] {
            return QtConcurrent::run(
                getV2RayProxyLocationsTask, Settings::v2rayConfUrls(), m_backgroundStop);
        });
}

void Model::onExternalIpFinished()
{
    try {
        const GetExternalIpResult result = m_getExternalIpWatcher->result();
        if (result.cancelled) {
            droppedAtShutdown("external IP");
            return;
        }
        if (m_externalIpEpoch != m_connectionEpoch) {
            // Looked up before the tunnel came or went: not where traffic leaves now.
            qDebug() << Q_FUNC_INFO << "the connection changed since the look-up began;"
                     << "its answer is not shown";
        } else if (result.errors.isEmpty()) {
            if (m_connectionState == Constants::ConnectState_Connected && m_connectLocation
                && m_trayIcon)
                m_trayIcon->setToolTip(m_connectLocation->caption() + QStringLiteral(" - [")
                    + result.ip + QStringLiteral("]"));
            setExternalCountry(result.country.isEmpty() ? QStringLiteral("-") : result.country);
            setExternalIP(result.ip.isEmpty() ? QStringLiteral("-") : result.ip);
        } else {
            qCritical() << "Get external Ip error:" << result.errors;
        }
    }
    CATCHALL("Model::onExternalIpFinished")
    serveAskedAgain(m_externalIpAskedAgain, this, [this] { updateExternalIp(); });
}

void Model::onNewsFinished()
{
    try {
        const GetNewsResult result = m_newsWatcher->result();
        if (result.cancelled) {
            droppedAtShutdown("news");
            return;
        }
        if (result.errors.isEmpty()) {
            keepOwnedByLists(result.news);
            m_news.setItems(result.news);
            const int highest = m_news.maxNewsId();
            const int last = Settings::instance()->lastNotifiedNewsId().toInt();
            if (last < highest)
                setNewsAttentionCounter(highest - last);
        } else {
            qCritical() << "Get news error:" << result.errors;
        }
    }
    CATCHALL("Model::onNewsFinished")
    serveAskedAgain(m_newsAskedAgain, this, &Model::updateNews);
}

void Model::onV2RayLocationsFinished()
{
    try {
        const GetProxyLocationsResult result = m_v2RayLocationsWatcher->result();
        // Neither the stored list nor the shown one changes for a run that brought no answer.
        if (result.cancelled) {
            droppedAtShutdown("V2Ray list");
            return;
        }
        QList<ProxyLocation::Ptr> fetched = result.proxyLocations;
        if (!result.errors.isEmpty() && fetched.isEmpty()) {
            qCritical() << "Get v2Ray Locations  error:" << result.errors;
            getStoredProxyLocations(fetched);
        }
        for (const ProxyLocation::Ptr &proxy : qAsConst(fetched)) {
            if (proxy->id().startsWith(QLatin1String("cf"))
                && proxy->id().endsWith(QLatin1String("proxy")))
                proxy->setFirstCountryCode(QStringLiteral("cloudflare"));
        }
        keepOwnedByLists(fetched);
        QList<ProxyLocation::Ptr> shown {
            makeOwnedItem<ProxyLocation>(noProxyLocationId, QStringLiteral("None (disabled)"),
                QString(), QString(), QString(), QString(), QString()),
            makeOwnedItem<ProxyLocation>(localSocksProxyLocationId,
                QStringLiteral("Your own local SOCKS5 proxy"), QStringLiteral("127.0.0.1 1080"),
                QString(), QString(), QString(), QString()),
        };
        shown << fetched;
        m_proxyLocations.setItems(shown);
        configureConnectionSettings(afterProxyLocationsReceived);
    }
    CATCHALL("Model::onV2RayLocationsFinished")
    serveAskedAgain(m_v2RayLocationsAskedAgain, this, &Model::updateV2RayLocations);
    updateV2RayProxyEnabled();
}

void Model::onNewVersion()
{
    qInfo() << "M14";
    const UpdateManager *updater = updateManagerInstance();
    setAppNewVersion(QStringLiteral("%1.%2.%3")
                         .arg(updater->newestVersion.major)
                         .arg(updater->newestVersion.minor)
                         .arg(updater->newestVersion.patch));
    QMessageBox::information(nullptr, newVersionTitle(), newVersionText());
    qInfo() << "M14-1";
}

void Model::updateAvailableClicked()
{
    QMessageBox box(
        QMessageBox::Information, newVersionTitle(), newVersionText(), QMessageBox::Close);
    box.exec();
}

void Model::v2RayDownload()
{
    qDebug() << Q_FUNC_INFO;
    if (m_v2RayDownloader) {
        qDebug() << "downloader not empty";
        return;
    }
    const QStringList urls = Settings::v2rayDownloadUrls();
    if (urls.isEmpty()) {
        qDebug() << "urls is empty";
        return;
    }
    // Released from the event loop: the finished handler below clears it while the
    // downloader is still emitting.
    m_v2RayDownloader
        = QSharedPointer<Downloader>(Downloader::create(QUrl(urls.first())), &QObject::deleteLater);
    QQmlEngine::setObjectOwnership(m_v2RayDownloader.data(), QQmlEngine::CppOwnership);
    connect(m_v2RayDownloader.data(), &Downloader::finished, this, &Model::onV2RayDownloadFinished);
    emit v2RayDownloaderChanged(m_v2RayDownloader.data());
}

void Model::onV2RayDownloadFinished(const QString &error)
{
    try {
        const QByteArray zip = m_v2RayDownloader ? m_v2RayDownloader->data() : QByteArray();
        qDebug() << "Downloader::completed / size:" << zip.size();
        if (!error.isEmpty())
            qDebug() << "download error:" << error;
        // The folder is the client's own, and V2Ray is later run with administrator
        // rights: only V2Ray's own files are taken, checked before anything is written, and
        // a refused archive leaves the folder as it was.
        const QString folder
            = QFileInfo(SystemHelper::instance()->v2RayExecutablePath()).absolutePath();
        QString reason;
        if (!extractV2RayPackage(zip, folder, &reason)) {
            qDebug() << "extractAll failed" << reason;
            showToast(QStringLiteral("Zip extraction error."));
        }
    }
    CATCHALL("Model::onV2RayDownloadFinished")
    qDebug() << "END status()";
    m_v2RayDownloader.reset();
    emit v2RayDownloaderChanged(nullptr);
    updateV2RayProxyEnabled();
}

void Model::requestBackgroundStop()
{
    if (!m_backgroundStop.isRequested()) {
        m_backgroundStop.request();
        m_backgroundStopDeadline = QDeadlineTimer(backgroundStopTimeoutMs);
    }
    m_externalIpStop.request();
    if (g_getLocations)
        g_getLocations->requestStop();
    if (g_updateManager)
        g_updateManager->requestInterruption();
}

void Model::shutdownBackgroundSingletons()
{
    // Everything is asked first, so that the catalogue, the version check and the tasks all
    // wind down at once, within the one bound.
    requestBackgroundStop();
    // An object whose threads do not end in time is left to the process's end: deleting it
    // would pull it from under them.
    if (g_getLocations) {
        GetLocations *catalogue = g_getLocations;
        g_getLocations = nullptr;
        catalogue->disconnect(this);
        if (catalogue->waitStopped(m_backgroundStopDeadline))
            delete catalogue;
        else
            qWarning() << Q_FUNC_INFO << "the catalogue does not end; left running";
    }
    if (g_updateManager) {
        UpdateManager *updater = g_updateManager;
        g_updateManager = nullptr;
        updater->disconnect(this);
        if (updater->wait(m_backgroundStopDeadline))
            delete updater;
        else
            qWarning() << Q_FUNC_INFO << "the version check does not end; left running";
    }
}

void Model::waitForBackgroundTasks()
{
    requestBackgroundStop();
    const QDeadlineTimer deadline = m_backgroundStopDeadline;
    auto release = [&deadline](auto *&watcher, const char *name) {
        if (!watcher)
            return;
        if (!waitForWatcher(watcher, deadline))
            qWarning() << "void Model::shutdown()" << name << "still running; given up";
        delete watcher;
        watcher = nullptr;
    };
    release(m_newsWatcher, "news task");
    release(m_getExternalIpWatcher, "external IP task");
    release(m_v2RayLocationsWatcher, "V2Ray list task");
}
