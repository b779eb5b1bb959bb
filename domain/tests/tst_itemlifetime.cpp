#include "domain/itemlifetime.h"
#include "domain/locationmodel.h"

#include <QAtomicInt>
#include <QRandomGenerator>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records the thread in which an object is destroyed.
struct DestroyProbe
{
    explicit DestroyProbe(QObject *object)
    {
        QObject::connect(
            object, &QObject::destroyed, object, [this] { thread = QThread::currentThread(); },
            Qt::DirectConnection);
    }
    std::atomic<QThread *> thread { nullptr };
};

// Builds a catalogue the way the server-list task does: in a worker thread,
// then hands every object to the GUI thread. (Standard threads and locks
// here, which ThreadSanitizer sees, unlike the uninstrumented Qt ones.)
QList<Location::Ptr> buildCatalogue(int round, QThread *gui)
{
    QList<Location::Ptr> list;
    QRandomGenerator random(round);
    for (int i = 0; i < 60; ++i) {
        // About two thirds of the codes come again in the next round.
        const int code = int(random.bounded(90));
        Location::Ptr location = Domain::makeItem<Location>(QString());
        location->setCode(QStringLiteral("c%1").arg(code));
        location->setCaption(QStringLiteral("caption %1 of round %2").arg(code).arg(round));
        location->setCity(QStringLiteral("city %1").arg(round));
        location->moveToThread(gui);
        list << location;
    }
    return list;
}

} // namespace

class TestItemLifetime : public QObject
{
    Q_OBJECT

private slots:
    void lastHolderInOwnThreadDeletesAtOnce()
    {
        Location::Ptr location = Domain::makeItem<Location>(QStringLiteral("x"));
        DestroyProbe probe(location.data());
        location.reset();
        QCOMPARE(probe.thread.load(), QThread::currentThread());
    }

    void lastHolderInWorkerHandsBackToOwnThread()
    {
        Location::Ptr location = Domain::makeItem<Location>(QStringLiteral("x"));
        DestroyProbe probe(location.data());
        std::thread worker([held = std::move(location)]() mutable { held.reset(); });
        worker.join();
        QVERIFY(!location);
        QCOMPARE(probe.thread.load(), nullptr);
        QTRY_COMPARE(probe.thread.load(), QThread::currentThread());
    }

    // An item whose thread runs no event loop (a pool worker that built it and
    // never handed it over) cannot take a deferred delete; it goes at once.
    void itemOfThreadWithoutEventLoopIsDeletedDirectly()
    {
        Location::Ptr location;
        std::thread builder([&] { location = Domain::makeItem<Location>(QStringLiteral("x")); });
        builder.join();
        QPointer<Location> watch = location.data();
        location.reset();
        QVERIFY(watch.isNull());
    }

    // Latencies stored concurrently: the last store wins, changes are
    // announced, and every receiver, a direct one too, hears of them in the
    // item's thread.
    void concurrentPingStores()
    {
        Location::Ptr location = Domain::makeItem<Location>(QStringLiteral("x"));
        QAtomicInt emitted;
        QAtomicInt foreignThread;
        QObject guiReceiver;
        QThread *receivedIn = nullptr;
        int lastReceived = 0;
        connect(location.data(), &Location::pingMsChanged, &guiReceiver, [&](int ms) {
            receivedIn = QThread::currentThread();
            lastReceived = ms;
        });
        QThread *itemThread = location->thread();
        connect(
            location.data(), &Location::pingMsChanged, this,
            [&] {
                emitted.ref();
                if (QThread::currentThread() != itemThread)
                    foreignThread.ref();
            },
            Qt::DirectConnection);

        std::vector<std::thread> pingers;
        for (int t = 0; t < 4; ++t) {
            pingers.emplace_back([location, t] {
                for (int i = 0; i < 5000; ++i)
                    location->setPingMs((i + t) % 3 * 10);
            });
        }
        for (std::thread &pinger : pingers)
            pinger.join();
        location->setPingMs(77);
        QTRY_VERIFY(emitted.loadRelaxed() > 1);
        QCOMPARE(lastReceived, 77);
        QCOMPARE(foreignThread.loadRelaxed(), 0);
        QCOMPARE(receivedIn, QThread::currentThread());
        QCOMPARE(location->pingMs(), 77);
    }

    // The whole life of a catalogue: workers build and hand over, the GUI
    // thread merges and works on the items through queued calls, and ping
    // threads hold items, store latencies and are often their last holders.
    // Destroying an item in a ping thread while the GUI thread runs a queued
    // call on it is a use-after-free; with the thread-aware deleter every item
    // is destroyed in the GUI thread, after the calls already queued for it.
    void stressWorkersPingersAndMerges()
    {
        QThread *gui = QThread::currentThread();
        LocationModel model;
        QAtomicInt destroyedElsewhere;
        std::atomic<bool> stop { false };
        std::mutex queueLock;
        QList<Location::Ptr> pingQueue;

        std::vector<std::thread> pingers;
        for (int t = 0; t < 4; ++t) {
            pingers.emplace_back([&, t] {
                QRandomGenerator random(t);
                while (!stop.load()) {
                    QList<Location::Ptr> batch;
                    {
                        std::lock_guard<std::mutex> guard(queueLock);
                        batch.swap(pingQueue);
                    }
                    for (const Location::Ptr &location : qAsConst(batch))
                        location->setPingMs(int(random.bounded(200)));
                    // Measuring takes time; meanwhile the GUI thread merges
                    // and lets go, so the batch is often the last holder
                    // when it is dropped here.
                    QThread::usleep(500);
                }
            });
        }

        for (int round = 0; round < 150; ++round) {
            QList<Location::Ptr> fresh = std::async(std::launch::async, [round, gui] {
                return buildCatalogue(round, gui);
            }).get();
            for (const Location::Ptr &location : qAsConst(fresh)) {
                connect(
                    location.data(), &QObject::destroyed, this,
                    [&destroyedElsewhere, gui] {
                        if (QThread::currentThread() != gui)
                            destroyedElsewhere.ref();
                    },
                    Qt::DirectConnection);
            }
            // Queued work on the items that are shown now.
            for (int row = 0; row < model.rowCount(); ++row) {
                Location *held = model.itemAt(row).data();
                QMetaObject::invokeMethod(
                    held,
                    [held, round] {
                        held->setCaption(
                            QStringLiteral("queued %1 %2").arg(round).arg(held->code()));
                        held->setFavorite(!held->favorite());
                    },
                    Qt::QueuedConnection);
            }
            {
                std::lock_guard<std::mutex> guard(queueLock);
                pingQueue.append(fresh);
                for (int row = 0; row < model.rowCount(); ++row)
                    pingQueue.append(model.itemAt(row));
            }
            model.update(fresh);
            fresh.clear();
            QCoreApplication::processEvents();
        }
        stop = true;
        for (std::thread &pinger : pingers)
            pinger.join();
        pingQueue.clear();
        model.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(destroyedElsewhere.loadRelaxed(), 0);
    }
};

QTEST_GUILESS_MAIN(TestItemLifetime)
#include "tst_itemlifetime.moc"
