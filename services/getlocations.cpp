#include "services/getlocations.h"

#include "core/catchall.h"
#include "core/settings.h"
#include "services/getlocationsworker.h"
#include "services/locationsparser.h"
#include "services/pingoutput.h"
#include "services/storedlist.h"
#include "system/systemhelper.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>

namespace {

const QString storeSeparator = QStringLiteral("<<>>");

// A host may be handed to the ping command only when it is a plain address:
// the parsers keep IP literals only, and this keeps anything else, however it
// got into a location, from ever becoming an argument.
bool isPingableHost(const QString &host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : host) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.')
            && c != QLatin1Char(':') && c != QLatin1Char('-'))
            return false;
    }
    return true;
}

} // namespace

GetLocations::GetLocations(
    QObject *parent, const QStringList &locationsUrls, const QStringList &ikeLocationsUrls)
    : QObject(parent)
    , locationsUrls(locationsUrls)
    , ikeLocationsUrls(ikeLocationsUrls)
{
    storeThread.setMaxThreadCount(1);
}

GetLocations::~GetLocations()
{
    qDebug() << "virtual GetLocations::~GetLocations()";
    if (!m_stop.isRequested())
        qCritical() << "GetLocations was not stopped befer destroy";
    // A running std::thread destroyed unjoined would end the process, and the
    // threads and runs use this object (nothing to wait for after a stop()).
    stop();
}

void GetLocations::updateLocations()
{
    try {
        qInfo() << "GS1";
        qDebug() << "get servers run...";
        if (!watcher) {
            watcher = QSharedPointer<QFutureWatcher<GetLocationsResult>>::create();
            connect(watcher.data(), &QFutureWatcherBase::finished, this,
                &GetLocations::onWorkerFinished, Qt::DirectConnection);
        }
        if (watcher->isRunning())
            supersededRuns << watcher->future();
        supersededRuns.erase(
            std::remove_if(supersededRuns.begin(), supersededRuns.end(),
                [](const QFuture<GetLocationsResult> &run) { return run.isFinished(); }),
            supersededRuns.end());
        watcher->setFuture(QtConcurrent::run(getLocationsWorker, locationsUrls, ikeLocationsUrls,
            static_cast<GetLocationsContext *>(this)));
    }
    CATCHALL("GetLocations::updateLocations")
}

void GetLocations::updateLocationsSilently()
{
    setSilent(true);
    if (watcher && watcher->isRunning()) {
        qWarning() << "GetLocations thread already running";
        return;
    }
    updateLocations();
}

void GetLocations::restart(const QStringList &locationsUrls, const QStringList &ikeLocationsUrls)
{
    try {
        setSilent(false);
        if (this->locationsUrls != locationsUrls)
            this->locationsUrls = locationsUrls;
        if (this->ikeLocationsUrls != ikeLocationsUrls)
            this->ikeLocationsUrls = ikeLocationsUrls;
        updateLocations();
    }
    CATCHALL("GetLocations::restart")
}

void GetLocations::extractLocations(QList<Location::Ptr> &locations, QList<Region::Ptr> &regions)
{
    try {
        std::lock_guard<std::mutex> lock(mutex);
        this->locations.swap(locations);
        this->regions.swap(regions);
    }
    CATCHALL("GetLocations::extractLocations")
}

void GetLocations::setSilent(bool silent)
{
    if (m_silent == silent)
        return;
    m_silent = silent;
    emit silentChanged(m_silent);
}

SettingOption::Ptr GetLocations::optionDisableLatencyTest() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return m_optionDisableLatencyTest;
}

void GetLocations::setOptionDisableLatencyTest(SettingOption::Ptr optionDisableLatencyTest)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (m_optionDisableLatencyTest == optionDisableLatencyTest)
            return;
        m_optionDisableLatencyTest = optionDisableLatencyTest;
    }
    emit optionDisableLatencyTestChanged(optionDisableLatencyTest);
}

void GetLocations::onWorkerFinished()
{
    // A run ended by a stop brought no answer: nothing is applied, stored or
    // reported, as the owner is going away.
    if (m_stop.isRequested()) {
        qDebug() << "GS run ended by a stop; not applied";
        return;
    }
    GetLocationsResult result;
    try {
        result = watcher->result();
    } catch (...) {
        // The worker catches its own failures; this is the last line, as an
        // exception must never leave a handler of the event loop.
        result = GetLocationsResult();
        result.errors << QStringLiteral("catalogue run failed");
    }
    if (!result.errors.isEmpty()) {
        qCritical() << "Get Locations error:" << result.errors;
        emit locatoinsGetError(result.errors, m_silent);
        return;
    }
    // What the lists and the ping queue held before is released from the event loop later,
    // with the run applied before this one.
    QList<Location::Ptr> previousLocations;
    QList<Region::Ptr> previousRegions;
    QList<Location::Ptr> previousQueue;
    {
        std::lock_guard<std::mutex> lock(mutex);
        previousLocations.swap(locations);
        previousRegions.swap(regions);
        locations = result.locations;
        regions = result.regions;
    }
    // The stored copy is the fallback when the service cannot be reached: a catalogue in
    // which every location was refused (or none came) must not replace a usable one.
    const bool usable = std::any_of(
        result.locations.cbegin(), result.locations.cend(), [](const Location::Ptr &l) {
            return !l->host().isEmpty() || !l->remoteIdentifier().isEmpty();
        });
    // Handed to the store thread here, before the catalogue is announced; written there while
    // the GUI thread shows it.
    if (!usable)
        qWarning() << "Get Locations: no usable location in the catalogue, the stored one is kept";
    else if (!result.locationsJson.isEmpty())
        storeInBackground(result.locationsJson, result.ikeLocationsJson);
    {
        std::lock_guard<std::mutex> lock(mutex);
        previousQueue.swap(pingQueue);
        pingQueue.append(result.locations);
    }
    released.add(previousQueue);
    released.add(previousLocations);
    released.add(previousRegions);
    released.add(appliedLocations);
    released.add(appliedRegions);
    appliedLocations = result.locations;
    appliedRegions = result.regions;
    emit locatoinsGetSuccessfully();
    std::lock_guard<std::mutex> lock(mutex);
    if (!mainPingThread && !m_stop.isRequested())
        mainPingThread = std::make_unique<std::thread>(&GetLocations::mainPingThreadFunction, this);
}

void GetLocations::storeInBackground(const QString &locationsJson, const QString &ikeLocationsJson)
{
    // Enciphering compresses the documents at zlib's level 9, a tenth of a second and more for
    // 20,000 locations, and the write waits for the disk: the GUI thread shows the catalogue
    // meanwhile.
    stores.erase(std::remove_if(stores.begin(), stores.end(),
                     [](const QFuture<bool> &store) { return store.isFinished(); }),
        stores.end());
    stores << QtConcurrent::run(
        &storeThread, &GetLocations::storeLocations, locationsJson, ikeLocationsJson);
}

bool GetLocations::storeLocations(const QString &locationsJson, const QString &ikeLocationsJson)
{
    // The file holds the two documents joined by the separator and is read back by splitting
    // there: a document whose text holds the separator (a name in it) would read back as
    // nothing, and must not replace a stored catalogue that reads.
    const QString text = locationsJson + storeSeparator + ikeLocationsJson;
    if (text.split(storeSeparator, Qt::KeepEmptyParts)
        != QStringList { locationsJson, ikeLocationsJson }) {
        qWarning().noquote() << "Get Locations: a document holds" << storeSeparator
                             << "and would not read back; the stored catalogue is kept";
        return false;
    }
    return StoredList::write(Settings::oldLocationsPath(), text, "Can't open Locations file");
}

bool GetLocations::getStoredLocations(
    QList<Location::Ptr> &locations, QList<Region::Ptr> &regions) const
{
    try {
        locations.clear();
        regions.clear();
        // A store under way replaces the file whole: this reads the catalogue stored before
        // it or the new one, never a mix.
        const QString text
            = StoredList::read(Settings::oldLocationsPath(), "Can't open Locations file");
        if (text.isEmpty())
            return false;
        const QStringList parts = text.split(storeSeparator, Qt::KeepEmptyParts);
        if (parts.size() != 2) {
            qDebug() << "invalid locations file format";
            return false;
        }
        QMap<QString, Location::Ptr> map;
        parseLocationsStr(parts.at(0), map, regions);
        parseLocationsVpns(parts.at(1), map, regions);
        locations = map.values();
        return true;
    }
    CATCHALL_RETURN("GetLocations::getStoredLocations", false)
}

Location::Ptr GetLocations::extractPingTask()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pingQueue.isEmpty() ? Location::Ptr() : pingQueue.takeFirst();
}

bool GetLocations::havePingTask()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !pingQueue.isEmpty();
}

bool GetLocations::stopped()
{
    return m_stop.isRequested();
}

void GetLocations::stop()
{
    requestStop();
    waitStopped(QDeadlineTimer(QDeadlineTimer::Forever));
}

void GetLocations::requestStop()
{
    m_stop.request();
}

bool GetLocations::runsFinished() const
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (mainPingThread && !mainPingThreadEnded)
            return false;
    }
    if (watcher && !watcher->future().isFinished())
        return false;
    if (!std::all_of(stores.begin(), stores.end(),
            [](const QFuture<bool> &store) { return store.isFinished(); }))
        return false;
    return std::all_of(supersededRuns.begin(), supersededRuns.end(),
        [](const QFuture<GetLocationsResult> &run) { return run.isFinished(); });
}

bool GetLocations::waitStopped(QDeadlineTimer deadline)
{
    // Polled rather than joined: a join cannot give up, and the caller's
    // time is bounded. After a stop request everything ends within moments.
    while (!runsFinished()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mutex);
        thread.swap(mainPingThread);
    }
    if (thread && thread->joinable())
        thread->join();
    supersededRuns.clear();
    stores.clear();
    return true;
}

void GetLocations::onPingMeasured(Location::Ptr location, int ms)
{
    location->setPingMs(ms);
    emit pingMeasured(location->code(), ms);
}

void GetLocations::sleepUnlessStopped(int ms)
{
    m_stop.sleepFor(ms);
}

void GetLocations::mainPingThreadFunction()
{
    qInfo() << "ping all locations... thread" << QThread::currentThreadId();
    QThread::currentThread()->setPriority(QThread::LowPriority);
    sleepUnlessStopped(1000);
    const bool debugping
        = Settings::instance()->valueOrInit(QStringLiteral("debugping"), false).toBool();
    for (;;) {
        if (m_stop.isRequested()) {
            qDebug() << "stop main ping thread " << QThread::currentThreadId();
            qInfo() << "main ping thread completed" << QThread::currentThreadId();
            mainPingThreadEnded = true;
            return;
        }
        const SettingOption::Ptr option = optionDisableLatencyTest();
        if (option && option->value()) {
            sleepUnlessStopped(1000);
            continue;
        }
        if (havePingTask()) {
            std::thread batch[5];
            for (std::thread &t : batch)
                t = std::thread(&GetLocations::pingThreadFunction, this, debugping);
            for (std::thread &t : batch)
                t.join();
            continue;
        }
        sleepUnlessStopped(300);
    }
}

void GetLocations::pingThreadFunction(GetLocations *self, bool debugping)
{
    qInfo() << "pingThreadFunctiond" << QThread::currentThreadId();
    QThread::currentThread()->setPriority(QThread::LowPriority);
    QElapsedTimer started;
    started.start();
    const auto stopRequested = [self] {
        return self->m_stop.isRequested();
    };
    const auto stoppedHere = [] {
        qInfo() << "stop ping thread (context stopped)" << QThread::currentThreadId();
    };
    for (;;) {
        if (stopRequested()) {
            stoppedHere();
            return;
        }
        const Location::Ptr location = self->extractPingTask();
        if (!location) {
            qInfo() << "stop ping thread (work completed)" << QThread::currentThreadId()
                    << started.elapsed() << "ms";
            return;
        }
        const QString host = location->host();
        // A location without a usable host goes through its attempts like one
        // whose ping fails at once, but nothing is ever run for it.
        const bool pingable = isPingableHost(host);
        static const int timeouts[] = { 3000, 4000, 5000 };
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (stopRequested()) {
                stoppedHere();
                return;
            }
            QString output;
            // A stop kills the running ping at once; its cut-off answer is no
            // measurement and is not reported.
            const int exitCode = pingable ? SystemHelper::execCommand(QStringLiteral("ping"),
                                     { host, QStringLiteral("-n"), QStringLiteral("1") }, output,
                                     timeouts[attempt], !debugping, true, stopRequested)
                                          : 1;
            if (stopRequested()) {
                stoppedHere();
                return;
            }
            if (exitCode != 0)
                self->onPingMeasured(location, -1);
            const int ms = parsePingOutput(output, exitCode);
            if (ms >= 0) {
                self->onPingMeasured(location, ms);
                if (debugping)
                    qInfo() << location->id() << ms << " Ms"
                            << "/" << host << "/" << location->remoteIdentifier();
                else
                    qInfo() << location->caption() << ms << " Ms";
                break;
            }
            if (exitCode != 0)
                qInfo() << "can't ping location:" << location->id();
            qInfo() << "can't parse ping result:" << location->id();
            self->onPingMeasured(location, -1);
            if (attempt < 2 && debugping)
                qDebug() << "ping additional attempt" << attempt + 2;
        }
    }
}
