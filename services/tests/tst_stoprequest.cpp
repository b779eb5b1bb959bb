// The stop request that background work observes: pauses that end at the request, and
// watchers called once, from the raising thread, and never after they are gone.
#include "services/stoprequest.h"

#include <QElapsedTimer>
#include <QTest>
#include <QtConcurrent>

#include <atomic>

class TestStopRequest : public QObject
{
    Q_OBJECT

private slots:
    void pauseEndsAtTheRequest()
    {
        StopRequest stop;
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!stop.sleepFor(50));
        QVERIFY(elapsed.elapsed() >= 50);

        // A copy is the same request.
        const StopRequest copy = stop;
        QFuture<bool> pause = QtConcurrent::run([copy] { return copy.sleepFor(20000); });
        QTest::qWait(100);
        elapsed.restart();
        stop.request();
        QVERIFY(pause.result());
        QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(copy.isRequested());
        // Raised for good: a later pause does not start.
        elapsed.restart();
        QVERIFY(copy.sleepFor(20000));
        QVERIFY(elapsed.elapsed() < 1000);
        QVERIFY(!StopRequest().isRequested());
    }

    void watchers()
    {
        StopRequest stop;
        std::atomic<int> early { 0 };
        std::atomic<int> gone { 0 };
        std::atomic<int> late { 0 };
        {
            const StopRequest::Watch watchGone(stop, [&gone] { ++gone; });
        }
        const StopRequest::Watch watchEarly(stop, [&early] { ++early; });
        QCOMPARE(early.load(), 0);
        // Raised in another thread, twice: each live watcher is called once.
        QtConcurrent::run([stop]() mutable {
            stop.request();
            stop.request();
        }).waitForFinished();
        QCOMPARE(early.load(), 1);
        QCOMPARE(gone.load(), 0);
        // A watcher made after the request is called at once.
        const StopRequest::Watch watchLate(stop, [&late] { ++late; });
        QCOMPARE(late.load(), 1);
        stop.request();
        QCOMPARE(early.load(), 1);
        QCOMPARE(late.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStopRequest)
#include "tst_stoprequest.moc"
