// The sliced release: what it is handed is released from the event loop, in the order handed
// over, a few milliseconds at a time, and whatever is left when it goes is released then.
#include "core/slicedrelease.h"

#include <QElapsedTimer>
#include <QSharedPointer>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// What was released, in order, and in which turn of the event loop.
struct Record
{
    QStringList released;
    QList<int> turns;
    int turn = 0;
};

// An entry whose release is recorded and takes `ms` milliseconds.
QSharedPointer<int> entry(Record &record, const QString &name, int ms = 0)
{
    return QSharedPointer<int>(new int(0), [&record, name, ms](int *value) {
        // Busy, as a release is: a sleep could be cut short.
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < ms) { }
        record.released << name;
        record.turns << record.turn;
        delete value;
    });
}

QList<QSharedPointer<int>> entries(Record &record, const QString &prefix, int count, int ms = 0)
{
    QList<QSharedPointer<int>> list;
    for (int i = 0; i < count; ++i)
        list << entry(record, prefix + QString::number(i), ms);
    return list;
}

// Runs the event loop one turn at a time until `release` is empty, counting the turns.
void runUntilEmpty(SlicedRelease &release, Record &record)
{
    for (int i = 0; i < 1000 && !release.isEmpty(); ++i) {
        ++record.turn;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(100);
    }
}

} // namespace

class TestSlicedRelease : public QObject
{
    Q_OBJECT

private slots:
    void releasedInOrderFromTheEventLoop()
    {
        Record record;
        SlicedRelease release;
        release.add(entries(record, QStringLiteral("a"), 3));
        release.add(QList<QSharedPointer<int>>());
        release.add(entries(record, QStringLiteral("b"), 2));
        QVERIFY(record.released.isEmpty());
        QVERIFY(!release.isEmpty());
        runUntilEmpty(release, record);
        QVERIFY(release.isEmpty());
        QCOMPARE(record.released, QStringList({ "a0", "a1", "a2", "b0", "b1" }));
        QVERIFY(!record.turns.contains(0));
    }

    // Entries that take a millisecond each: a slice ends once it has taken its time, so no
    // turn of the event loop releases more than fit in it (and one more, begun within it).
    void aSliceAtATime()
    {
        Record record;
        SlicedRelease release;
        release.add(entries(record, QStringLiteral("e"), 40, 1));
        runUntilEmpty(release, record);
        QCOMPARE(record.released.size(), 40);
        QMap<int, int> perTurn;
        for (const int turn : qAsConst(record.turns))
            ++perTurn[turn];
        QVERIFY2(perTurn.size() >= 40 / (SlicedRelease::sliceMs + 1),
            qPrintable(QString::number(perTurn.size())));
        for (const int count : qAsConst(perTurn))
            QVERIFY(count <= SlicedRelease::sliceMs + 1);
    }

    // A release that hands over more (an entry that owns others): that goes after what was
    // handed over before it.
    void handedOverWhileReleasing()
    {
        Record record;
        SlicedRelease release;
        auto inner = std::make_shared<QList<QSharedPointer<int>>>(entries(record, "inner", 2));
        release.add(QList<QSharedPointer<int>> {
            QSharedPointer<int>(new int(0), [&record, &release, inner](int *value) {
                record.released << QStringLiteral("outer");
                release.add(*inner);
                inner->clear();
                delete value;
            }) });
        release.add(entries(record, QStringLiteral("later"), 1));
        runUntilEmpty(release, record);
        QCOMPARE(record.released, QStringList({ "outer", "later0", "inner0", "inner1" }));
    }

    void whatIsLeftGoesWithIt()
    {
        Record record;
        {
            SlicedRelease release;
            release.add(entries(record, QStringLiteral("a"), 2));
            release.add(entries(record, QStringLiteral("b"), 1));
        }
        QCOMPARE(record.released, QStringList({ "a0", "a1", "b0" }));
    }
};

QTEST_GUILESS_MAIN(TestSlicedRelease)
#include "tst_slicedrelease.moc"
