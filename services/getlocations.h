#pragma once

#include "core/settingoption.h"
#include "core/slicedrelease.h"
#include "domain/location.h"
#include "domain/region.h"
#include "services/getlocationscontext.h"
#include "services/getlocationsresult.h"

#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// The server catalogue: fetches the two server-list documents in a pool thread,
// keeps the current locations and regions, stores the documents enciphered in
// "locations.old" as the fallback of a later start, and measures the latency
// of every location with the system ping.
//
// Threads: lives in the GUI thread, where results are applied. The catalogue
// worker touches nothing of it but stopped(). One main ping thread (started by
// the first successful catalogue, ended by stop()) runs batches of 5 ping
// threads that take locations from the ping queue. `mutex` guards the two
// catalogue lists, the ping queue, the main ping thread pointer and the
// latency option pointer; it is never held while a thread is joined.
//
// The stored catalogue is enciphered and written by a thread of its own (the
// store thread), handed the two documents of each applied run by the GUI
// thread and touching nothing of the object: the GUI thread shows the
// catalogue meanwhile. One thread writes them one after the other, so the file
// always ends with the catalogue applied last. The store is handed over before
// locatoinsGetSuccessfully is emitted; the file is written a little later.
//
// Stopping comes in two steps: requestStop() aborts the worker's fetch in
// flight and the running ping commands and returns at once; waitStopped() then
// waits, as long as its caller allows, until every thread and run has ended
// and every catalogue handed to the store thread is written (a stop does not
// cut a store short, so nothing applied is lost). Only then may the object go.
// stop() is both, without a time limit.
class GetLocations : public QObject, public GetLocationsContext
{
    Q_OBJECT
    Q_PROPERTY(bool silent READ silent WRITE setSilent NOTIFY silentChanged)
    Q_PROPERTY(SettingOption::Ptr optionDisableLatencyTest READ optionDisableLatencyTest WRITE
            setOptionDisableLatencyTest NOTIFY optionDisableLatencyTestChanged)

public:
    GetLocations(
        QObject *parent, const QStringList &locationsUrls, const QStringList &ikeLocationsUrls);
    ~GetLocations() override;

    void updateLocationsSilently();
    void requestStop();
    // True once the main ping thread, every worker run and every store have
    // ended (they are joined then); false when `deadline` passed first.
    bool waitStopped(QDeadlineTimer deadline);
    StopRequest stopRequest() const override { return m_stop; }
    void restart(const QStringList &locationsUrls, const QStringList &ikeLocationsUrls);
    void extractLocations(QList<Location::Ptr> &locations, QList<Region::Ptr> &regions);
    bool getStoredLocations(QList<Location::Ptr> &locations, QList<Region::Ptr> &regions) const;
    // Enciphers the two documents and writes them as "locations.old", in the
    // calling thread; false when they are not written (logged).
    static bool storeLocations(const QString &locationsJson, const QString &ikeLocationsJson);

    bool silent() const { return m_silent; }
    SettingOption::Ptr optionDisableLatencyTest() const;

signals:
    void locatoinsGetSuccessfully();
    void locatoinsGetError(QList<QString> errors, bool silent);
    void silentChanged(bool silent);
    void optionDisableLatencyTestChanged(SettingOption::Ptr optionDisableLatencyTest);
    void pingMeasured(QString locationId, int ms);

public slots:
    void setSilent(bool silent);
    Location::Ptr extractPingTask();
    bool havePingTask();
    void stop();
    bool stopped() override;
    void setOptionDisableLatencyTest(SettingOption::Ptr optionDisableLatencyTest);
    void onPingMeasured(Location::Ptr location, int ms);
    void updateLocations();

private:
    void onWorkerFinished();
    void mainPingThreadFunction();
    static void pingThreadFunction(GetLocations *self, bool debugping);
    // Sleeps up to `ms`, returning early once a stop is requested.
    void sleepUnlessStopped(int ms);
    bool runsFinished() const;
    // Hands the documents of an applied run to the store thread.
    void storeInBackground(const QString &locationsJson, const QString &ikeLocationsJson);

    QStringList locationsUrls;
    QStringList ikeLocationsUrls;
    mutable std::mutex mutex;
    QList<Location::Ptr> locations;
    QList<Region::Ptr> regions;
    bool m_silent = false;
    QList<Location::Ptr> pingQueue;
    std::unique_ptr<std::thread> mainPingThread;
    // Set by the main ping thread as it returns, after its last batch.
    std::atomic<bool> mainPingThreadEnded { false };
    StopRequest m_stop;
    SettingOption::Ptr m_optionDisableLatencyTest;
    QSharedPointer<QFutureWatcher<GetLocationsResult>> watcher;
    // Runs the watcher no longer follows because a later updateLocations
    // re-pointed it while they ran. They still call stopped(), so stop() waits
    // for them too before the object may go.
    QList<QFuture<GetLocationsResult>> supersededRuns;
    // The store thread (at most one thread, so stores run in the order they
    // were handed over) and the stores handed to it that may not have ended.
    // Both are used from the GUI thread only.
    QThreadPool storeThread;
    QList<QFuture<bool>> stores;
    // The locations and regions of the run applied last, held until the next one is applied,
    // and then released a slice at a time: a refresh brings new objects for every location,
    // and dropping the last references to the earlier run's (from the ping queue, from the
    // watcher's result) in one piece would hold up the GUI thread for tens of milliseconds.
    QList<Location::Ptr> appliedLocations;
    QList<Region::Ptr> appliedRegions;
    SlicedRelease released;
};
