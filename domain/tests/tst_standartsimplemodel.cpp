/*
 * Tests a model of Region items keyed by id. It covers four operations: a reset (setItems), an
 * append, a clear, and a key-based merge (update) that keeps surviving objects, drops missing keys
 * and appends new ones. RecordingModel logs every announcement and count-hook call in order, so
 * each test compares a whole sequence at once. StructureProbe runs QAbstractItemModelTester
 * against the model's structure throughout. Other checks cover look-ups by key during and after
 * merges, which objects survive and when released items die, and receivers of an item's signal
 * that change the model mid-merge.
 */
#include "domain/itemlifetime.h"
#include "domain/regionmodel.h"

#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QtTest>

namespace {

// A region model that records every announcement and count-hook call in
// order, so a test can compare the whole sequence at once.
class RecordingModel : public RegionModel
{
public:
    // Only the "about to" signals are logged, so each entry is written before the rows change, and
    // it precedes the count hook call for the same change.
    RecordingModel()
    {
        connect(this, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { log << QStringLiteral("reset"); });
        connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                log << QStringLiteral("remove %1-%2").arg(first).arg(last);
            });
        connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) {
                log << QStringLiteral("insert %1-%2").arg(first).arg(last);
            });
    }
    // Shares the log with the announcements, so its place in the order is checked too: an append
    // of two rows to three gives "insert 3-4" then "count 5".
    void onCountChanged(int count) override { log << QStringLiteral("count %1").arg(count); }
    QStringList log;
};

// Roles 0 and 1 carry item pointers where Qt's display and decoration roles
// would be; QAbstractItemModelTester checks the types of those, so it watches
// the model's structure through a proxy that shows plain texts instead.
class StructureProbe : public QIdentityProxyModel
{
public:
    // The tester is parented to the proxy and dies with it; it is created after the source is set,
    // so it starts checking on rows that already exist.
    explicit StructureProbe(QAbstractItemModel *source)
    {
        setSourceModel(source);
        tester = new QAbstractItemModelTester(
            this, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // The display text is the address of role 1's object, so rows stay distinguishable to the
        // tester. Every other role returns an invalid QVariant, which passes the tester's type
        // checks.
        if (role == Qt::DisplayRole && index.isValid())
            return QString::number(
                reinterpret_cast<quintptr>(QIdentityProxyModel::data(index, 1).value<QObject *>()));
        return QVariant();
    }

private:
    QAbstractItemModelTester *tester;
};

// A null caption leaves the region's caption as makeItem set it.
Region::Ptr region(const QString &id, const QString &caption = QString())
{
    Region::Ptr r = Domain::makeItem<Region>(id);
    if (!caption.isNull())
        r->setCaption(caption);
    return r;
}

// Ids in row order, compared against the expected rows in each test.
QStringList ids(const RegionModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.itemAt(row)->id();
    return result;
}

// Parses "a b:x c" into regions; "b:x" is id b with caption x.
QList<Region::Ptr> regions(const QString &text)
{
    QList<Region::Ptr> list;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        // A null entry lets merge tests feed the model empty pointers.
        if (word == QLatin1String("null")) {
            list << Region::Ptr();
            continue;
        }
        const QStringList parts = word.split(QLatin1Char(':'));
        // The caption defaults to the id: "a" gives id a, caption a; "b:x" gives id b, caption x.
        list << region(parts.at(0), parts.value(1, parts.at(0)));
    }
    return list;
}

} // namespace

// Every key's look-up finds the first row that has it, as a scan from the top would.
bool keyLookUpsMatchRows(const RegionModel &model)
{
    // Quadratic, but fine for the 300 rows used here. The inner scan always stops, at the latest
    // on this row, since the row holds the key itself.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString key = model.itemAt(row)->id();
        int first = 0;
        while (model.itemAt(first)->id() != key)
            ++first;
        // Both look-ups must agree with the scan: the row number and the very item found there.
        if (model.indexOfKey(key).row() != first || model.itemByKey(key) != model.itemAt(first))
            return false;
    }
    return true;
}

class TestStandartSimpleModel : public QObject
{
    Q_OBJECT

private slots:
    void emptyModel()
    {
        RegionModel model;
        QCOMPARE(model.rowCount(), 0);
        // An out-of-range index on an empty model gives an invalid value rather than failing.
        QVERIFY(!model.data(model.index(0, 0), 0).isValid());
        QVERIFY(!model.itemAt(0));
        QVERIFY(!model.itemByKey(QStringLiteral("a")));
        QVERIFY(!model.indexOfKey(QStringLiteral("a")).isValid());
    }

    void rolesAndData()
    {
        RecordingModel model;
        StructureProbe probe(&model);
        model.setItems(regions(QStringLiteral("a b")));

        const QHash<int, QByteArray> names = model.roleNames();
        // Exactly two roles, numbered 0 and 1, not Qt's standard role names.
        QCOMPARE(names.size(), 2);
        QCOMPARE(names.value(0), QByteArray("region"));
        QCOMPARE(names.value(1), QByteArray("regionRaw"));

        const QVariant ptr = model.data(model.index(1, 0), 0);
        // Role 0 holds the shared pointer type and also converts to a QObject pointer; role 1
        // holds the raw pointer.
        QCOMPARE(ptr.userType(), QMetaType::type("Region::Ptr"));
        QCOMPARE(ptr.value<Region::Ptr>(), model.itemAt(1));
        QCOMPARE(ptr.value<QObject *>(), static_cast<QObject *>(model.itemAt(1).data()));
        const QVariant raw = model.data(model.index(1, 0), 1);
        QCOMPARE(raw.userType(), qMetaTypeId<Region *>());
        QCOMPARE(raw.value<Region *>(), model.itemAt(1).data());

        // An unknown role, a row past the end and the root index all give invalid values. Rows
        // have no children, so the list is flat.
        QVERIFY(!model.data(model.index(0, 0), 2).isValid());
        QVERIFY(!model.data(model.index(2, 0), 0).isValid());
        QVERIFY(!model.data(QModelIndex(), 0).isValid());
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        QVERIFY(!model.itemAt(-1));
        QVERIFY(!model.itemAt(2));
    }

    void firstRowOfDuplicateKeyWins()
    {
        RegionModel model;
        const QList<Region::Ptr> list = regions(QStringLiteral("a b:first b:second"));
        model.setItems(list);
        // Key b appears at rows 1 and 2; the first one wins for both look-ups.
        QCOMPARE(model.indexOfKey(QStringLiteral("b")).row(), 1);
        QCOMPARE(model.itemByKey(QStringLiteral("b")), list.at(1));
    }

    void resetClearAppend()
    {
        RecordingModel model;
        StructureProbe probe(&model);
        model.setItems(regions(QStringLiteral("a b c")));
        // The count hook fires only when the count differs. Replacing three rows with three logs
        // "reset" alone, and a second clear of an empty model does the same. An empty append logs
        // nothing at all.
        QCOMPARE(model.log, QStringList({ "reset", "count 3" }));

        model.log.clear();
        model.setItems(regions(QStringLiteral("x y z")));
        QCOMPARE(model.log, QStringList({ "reset" }));

        model.log.clear();
        model.append(regions(QStringLiteral("d e")));
        QCOMPARE(model.log, QStringList({ "insert 3-4", "count 5" }));
        QCOMPARE(ids(model), QStringList({ "x", "y", "z", "d", "e" }));

        model.log.clear();
        model.append({});
        QCOMPARE(model.log, QStringList());

        model.log.clear();
        model.clear();
        QCOMPARE(model.log, QStringList({ "reset", "count 0" }));
        model.log.clear();
        model.clear();
        QCOMPARE(model.log, QStringList({ "reset" }));
    }

    // Rows released by a reset must outlive the reset's announcements.
    void resetKeepsOldItemsAliveUntilAnnounced()
    {
        RegionModel model;
        model.setItems(regions(QStringLiteral("a")));
        // A QPointer to the object alone, so it nulls once the model releases the item. It must be
        // alive in the modelReset receiver and gone once setItems returns.
        QPointer<Region> old = model.itemAt(0).data();
        bool aliveAtReset = false;
        connect(
            &model, &QAbstractItemModel::modelReset, this, [&] { aliveAtReset = !old.isNull(); });
        model.setItems({});
        QVERIFY(aliveAtReset);
        QVERIFY(old.isNull());
    }

    // A worked case: held "a b c", incoming "c:C2 d a:A2 e". b is removed at row 1 and the count
    // becomes 2. a and c keep held order with new captions. d and e are appended at rows 2 to 3 in
    // incoming order, and the count becomes 4.
    void merge_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("incoming");
        QTest::addColumn<QStringList>("rowsAfter");
        QTest::addColumn<QStringList>("captionsAfter");
        QTest::addColumn<QStringList>("log");

        QTest::newRow("update, remove, append")
            << "a b c"
            << "c:C2 d a:A2 e" << QStringList({ "a", "c", "d", "e" })
            << QStringList({ "A2", "C2", "d", "e" })
            << QStringList({ "remove 1-1", "count 2", "insert 2-3", "count 4" });
        // Each removal is row 0 at that moment. A single count follows them all.
        QTest::newRow("empty incoming removes row by row")
            << "a b"
            << "" << QStringList() << QStringList()
            << QStringList({ "remove 0-0", "remove 0-0", "count 0" });
        QTest::newRow("into empty model")
            << ""
            << "a b" << QStringList({ "a", "b" }) << QStringList({ "a", "b" })
            << QStringList({ "insert 0-1", "count 2" });
        QTest::newRow("same keys in other order") << "a b"
                                                  << "b:B2 a:A2" << QStringList({ "a", "b" })
                                                  << QStringList({ "A2", "B2" }) << QStringList();
        // a is given twice: its last caption, A2, stands. b is not given and goes.
        QTest::newRow("held key twice: later values win")
            << "a b"
            << "a:A1 a:A2" << QStringList({ "a" }) << QStringList({ "A2" })
            << QStringList({ "remove 1-1", "count 1" });
        // Removals come first, each with its count; then x is inserted once, with the later
        // caption X2.
        QTest::newRow("new key twice makes one row")
            << "a"
            << "x:X1 x:X2" << QStringList({ "x" }) << QStringList({ "X2" })
            << QStringList({ "remove 0-0", "count 0", "insert 0-0", "count 1" });
        QTest::newRow("null entries are skipped")
            << "a b"
            << "null b:B2 null c" << QStringList({ "b", "c" }) << QStringList({ "B2", "c" })
            << QStringList({ "remove 0-0", "count 1", "insert 1-1", "count 2" });
        QTest::newRow("only nulls remove everything")
            << "a"
            << "null" << QStringList() << QStringList() << QStringList({ "remove 0-0", "count 0" });
        // The second held b, at row 2, goes; the first b survives and takes caption B3.
        QTest::newRow("held duplicate row goes")
            << "a b:B1 b:B2 c"
            << "a b:B3 c" << QStringList({ "a", "b", "c" }) << QStringList({ "a", "B3", "c" })
            << QStringList({ "remove 2-2", "count 3" });

        // Enough rows that look-ups probe past other keys of the same slot.
        QStringList held;
        QStringList incoming;
        QStringList rowsAfter;
        // 300 held keys; incoming drops k0 and k1, reverses the rest and adds k300. k0 and k1 are
        // each removed at row 0, leaving 298 rows; k300 is then inserted at row 298, making 299.
        // No captions are given, so they equal the ids.
        for (int n = 0; n < 300; ++n)
            held << QStringLiteral("k%1").arg(n);
        for (int n = 299; n >= 2; --n)
            incoming << QStringLiteral("k%1").arg(n);
        incoming << QStringLiteral("k300");
        rowsAfter = held.mid(2) << QStringLiteral("k300");
        QTest::newRow("many rows in another order")
            << held.join(QLatin1Char(' ')) << incoming.join(QLatin1Char(' ')) << rowsAfter
            << rowsAfter
            << QStringList(
                   { "remove 0-0", "remove 0-0", "count 298", "insert 298-298", "count 299" });
    }

    void merge()
    {
        QFETCH(QString, held);
        QFETCH(QString, incoming);
        QFETCH(QStringList, rowsAfter);
        QFETCH(QStringList, captionsAfter);
        QFETCH(QStringList, log);

        RecordingModel model;
        StructureProbe probe(&model);
        // The held items are kept so survivors can be checked to be the same objects.
        model.setItems(regions(held));
        QList<Region::Ptr> before;
        for (int row = 0; row < model.rowCount(); ++row)
            before << model.itemAt(row);

        // Look-ups by key before the merge, from the receivers of each announced change and
        // after it find the rows as they are then.
        QVERIFY(keyLookUpsMatchRows(model));
        bool lookUpsDuringMerge = true;
        const auto check = [&] {
            lookUpsDuringMerge &= keyLookUpsMatchRows(model);
        };
        // Runs after each removal and insertion, when look-ups must already reflect the new rows.
        connect(&model, &QAbstractItemModel::rowsRemoved, this, check);
        connect(&model, &QAbstractItemModel::rowsInserted, this, check);

        model.log.clear();
        model.update(regions(incoming));

        QVERIFY(lookUpsDuringMerge);
        QVERIFY(keyLookUpsMatchRows(model));
        // Keys of removed rows must no longer be found.
        for (const Region::Ptr &old : before) {
            if (!rowsAfter.contains(old->id()))
                QVERIFY(!model.itemByKey(old->id()));
        }
        QCOMPARE(model.log, log);
        QCOMPARE(ids(model), rowsAfter);
        QStringList captions;
        for (int row = 0; row < model.rowCount(); ++row)
            captions << model.itemAt(row)->caption();
        QCOMPARE(captions, captionsAfter);
        // Survivors are the very objects held before.
        for (int row = 0; row < model.rowCount(); ++row) {
            for (const Region::Ptr &old : before) {
                // With held duplicates, the first old item with the id matches, the same row that
                // first-row-wins keeps.
                if (old->id() == model.itemAt(row)->id()) {
                    QCOMPARE(model.itemAt(row), old);
                    break;
                }
            }
        }
    }

    // A receiver of an item's change signal may change the model while the
    // merge updates that item (the view model clears the list, or refreshes
    // it again). What that receiver did stands: the merge stops there, and
    // the model stays whole and consistent.
    void modelChangedFromAnItemSignalDuringMerge_data()
    {
        // Which change the receiver of b's caption signal makes, and the rows expected after it.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("rowsAfter");
        QTest::newRow("cleared") << "clear" << QStringList();
        QTest::newRow("replaced") << "setItems" << QStringList({ "x", "y" });
        // The inner merge of "a y" leaves a and y. The outer merge then stops, so its own c:C2 and
        // e never apply. Appending gives the four held rows plus x and y.
        QTest::newRow("merged again") << "update" << QStringList({ "a", "y" });
        QTest::newRow("appended to") << "append" << QStringList({ "a", "b", "c", "d", "x", "y" });
    }

    void modelChangedFromAnItemSignalDuringMerge()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, rowsAfter);

        RecordingModel model;
        StructureProbe probe(&model);
        model.setItems(regions(QStringLiteral("a b c d")));
        QPointer<Region> b = model.itemAt(1).data();
        // Fires when the outer merge sets b's caption to B2.
        connect(b.data(), &Region::captionChanged, &model, [&model, action] {
            if (action == QLatin1String("clear"))
                model.clear();
            else if (action == QLatin1String("setItems"))
                model.setItems(regions(QStringLiteral("x y")));
            else if (action == QLatin1String("update"))
                model.update(regions(QStringLiteral("a y")));
            else
                model.append(regions(QStringLiteral("x y")));
        });

        model.update(regions(QStringLiteral("a b:B2 c:C2 e")));

        QCOMPARE(ids(model), rowsAfter);
        // The item whose signal was being sent outlived the sending.
        QVERIFY(b.isNull() == !rowsAfter.contains(QStringLiteral("b")));
    }

    // A merge that changes one row signals only that row's item, and the
    // other rows hear nothing at all.
    void mergeTouchesOnlyChangedRows()
    {
        RecordingModel model;
        model.setItems(regions(QStringLiteral("a b c")));
        QSignalSpy a(model.itemAt(0).data(), &Region::captionChanged);
        QSignalSpy b(model.itemAt(1).data(), &Region::captionChanged);
        QSignalSpy c(model.itemAt(2).data(), &Region::captionChanged);
        QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
        model.log.clear();

        // Only b's caption differs, so no row changes are announced. The model sends no
        // dataChanged, and a and c get no caption signal.
        model.update(regions(QStringLiteral("a b:changed c")));

        QCOMPARE(model.log, QStringList());
        QCOMPARE(a.count(), 0);
        QCOMPARE(b.count(), 1);
        QCOMPARE(b.at(0).at(0).toString(), QStringLiteral("changed"));
        QCOMPARE(c.count(), 0);
        QCOMPARE(dataChanged.count(), 0);
    }
};

// Runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestStandartSimpleModel)
#include "tst_standartsimplemodel.moc"
