/*
 * Tests for the list models that hold domain items: role names, meta-object entries, key and id
 * look-ups, merges, type and region queries, the news id maximum, count signals and the favourites
 * filter. Helpers in the anonymous namespace build Location items, list their codes and read the
 * names of roles 0 and 1. findByScan is the slow reference against which findById is compared
 * after every step of a Step list. Models are filled through setItems, update, append and clear,
 * and are read back through itemAt, roleNames and the count.
 */
#include "domain/dnsfilteringmodel.h"
#include "domain/helpitemmodel.h"
#include "domain/helpsectionmodel.h"
#include "domain/itemlifetime.h"
#include "domain/listmodelbase.h"
#include "domain/locationfavoritemodel.h"
#include "domain/locationmodel.h"
#include "domain/newsmodel.h"
#include "domain/portmodel.h"
#include "domain/protocolmodel.h"
#include "domain/proxylocationmodel.h"
#include "domain/regionmodel.h"
#include "domain/settingoptionmodel.h"

#include <QStringListModel>
#include <QtTest>

#include <memory>
#include <type_traits>

namespace {

// Builds a Location whose id is the code when no id is given. Only a null id takes the code; an
// empty but non-null id is kept, which the index test relies on.
Location::Ptr location(const QString &code, const QString &id = QString(),
    Constants::LocationType type = Constants::LocationType_Common,
    const Region::Ptr &region = Region::Ptr())
{
    // Domain::makeItem gives the shared pointer type the models hold.
    Location::Ptr l = Domain::makeItem<Location>(id.isNull() ? code : id);
    l->setCode(code);
    l->setLocationType(type);
    l->setRegion(region);
    return l;
}

// Collects the codes in row order so results compare as plain string lists.
QStringList codes(const QList<Location::Ptr> &list)
{
    QStringList result;
    for (const Location::Ptr &l : list)
        result << l->code();
    return result;
}

// One change of a location model's rows, with its items as "code/id" separated by blanks.
struct Step
{
    // Each Op maps to the model call of the same name: setItems, update, append or clear.
    enum Op { SetItems, Update, Append, Clear } op;
    QString items;
};

// findById as a scan of the rows: the first code, else the first id.
Location::Ptr findByScan(const LocationModel &model, const QString &text)
{
    // All codes are searched before any id, so a code in a later row beats an id in an earlier
    // one.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.itemAt(row)->code() == text)
            return model.itemAt(row);
    }
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.itemAt(row)->id() == text)
            return model.itemAt(row);
    }
    // Null when neither a code nor an id equals the text.
    return Location::Ptr();
}

// Returns the names of roles 0 and 1 only, as a pair, so one QCOMPARE checks both.
QPair<QByteArray, QByteArray> roles(const QAbstractItemModel &model)
{
    const QHash<int, QByteArray> names = model.roleNames();
    return { names.value(0), names.value(1) };
}

} // namespace

// Registers Step so that a QList<Step> can be a test data column.
Q_DECLARE_METATYPE(Step)

static_assert(std::is_abstract<Domain::ListModelBase>::value, "ListModelBase is abstract");

class TestDomainModels : public QObject
{
    Q_OBJECT

private slots:
    // Most models name roles 0 and 1 after their item, once plain and once with Raw. The DNS
    // filtering, proxy location and setting option models share itemPtr and item.
    void roleNames()
    {
        using Names = QPair<QByteArray, QByteArray>;
        QCOMPARE(roles(RegionModel()), Names("region", "regionRaw"));
        QCOMPARE(roles(HelpItemModel()), Names("helpItem", "helpItemRaw"));
        QCOMPARE(roles(LocationModel()), Names("location", "locationRaw"));
        QCOMPARE(roles(ProtocolModel()), Names("protocol", "protocolRaw"));
        QCOMPARE(roles(HelpSectionModel()), Names("helpSection", "helpSectionRaw"));
        QCOMPARE(roles(DNSFilteringModel()), Names("itemPtr", "item"));
        QCOMPARE(roles(ProxyLocationModel()), Names("itemPtr", "item"));
        QCOMPARE(roles(SettingOptionModel()), Names("itemPtr", "item"));
        QCOMPARE(roles(NewsModel()), Names("news", "newsRaw"));
        QCOMPARE(roles(PortModel()), Names("port", "portRaw"));

        LocationModel locations;
        LocationFavoriteModel favorites;
        // Once a LocationModel is its source, the favourites proxy reports the source's role
        // names.
        favorites.setSourceModel(&locations);
        QCOMPARE(roles(favorites), Names("location", "locationRaw"));
    }

    // Checks the class name, a count property and a getCount() slot through the meta-object.
    // indexOfSlot needs the normalised signature, parentheses included.
    void classNamesForQml()
    {
        LocationModel locations;
        QCOMPARE(locations.metaObject()->className(), "LocationModel");
        QVERIFY(RegionModel().metaObject()->indexOfSlot("getCount()") >= 0);
        QVERIFY(ProxyLocationModel().metaObject()->indexOfSlot("getCount()") >= 0);
        QVERIFY(locations.metaObject()->indexOfProperty("count") >= 0);
        QVERIFY(SettingOptionModel().metaObject()->indexOfProperty("count") >= 0);
    }

    // itemByKey finds a protocol by its type and gives null for a type not held.
    void protocolModelKeysByType()
    {
        ProtocolModel protocols;
        protocols.setItems({ Domain::makeItem<Protocol>(Constants::ProtocolType_OPENVPN_ECC),
            Domain::makeItem<Protocol>(Constants::ProtocolType_IKEv2) });
        QCOMPARE(protocols.itemByKey(Constants::ProtocolType_IKEv2)->name(),
            QStringLiteral("IKEv2/IPsec"));
        QVERIFY(!protocols.itemByKey(Constants::ProtocolType_PPTP));

        auto fresh = Domain::makeItem<Protocol>(Constants::ProtocolType_IKEv2);
        fresh->setLocationType(Constants::LocationType_Ike);
        // update merges by key: the row count stays two, and the held IKEv2 object is kept but
        // takes the fresh location type.
        protocols.update(
            { Domain::makeItem<Protocol>(Constants::ProtocolType_OPENVPN_ECC), fresh });
        QCOMPARE(protocols.rowCount(), 2);
        QCOMPARE(protocols.itemAt(1)->locationType(), Constants::LocationType_Ike);
        QVERIFY(protocols.itemAt(1) != fresh);
    }

    // Options take the fresh object of a merge by reference; the merge must
    // still reach them.
    void settingOptionMerge()
    {
        SettingOptionModel options;
        auto held = Domain::makeItem<SettingOption>(false, false);
        options.setItems({ held });
        auto fresh = Domain::makeItem<SettingOption>(false, false);
        fresh->setCaption(QStringLiteral("Kill switch"));
        QSignalSpy count(&options, &SettingOptionModel::onCountChangedLocal);
        // update keeps held in the one row and copies the caption into it. No count signal fires
        // because the row count stays one.
        options.update({ fresh });
        QCOMPARE(options.rowCount(), 1);
        QCOMPARE(options.itemAt(0), held);
        QCOMPARE(held->caption(), QStringLiteral("Kill switch"));
        QCOMPARE(count.count(), 0);
    }

    // findById tries codes first, then ids. Before any rows it gives null; afterwards, the empty
    // text finds the row whose code is empty.
    void findById()
    {
        LocationModel model;
        QVERIFY(!model.findById(QString()));
        model.setItems({ location(QStringLiteral("a"), QStringLiteral("X")),
            location(QStringLiteral("X"), QStringLiteral("other")),
            location(QString(), QStringLiteral("noCode")) });
        // X is row 1's code and row 0's id, and the code wins.
        QCOMPARE(model.findById(QStringLiteral("X")), model.itemAt(1));
        QCOMPARE(model.findById(QStringLiteral("other")), model.itemAt(1));
        QCOMPARE(model.findById(QStringLiteral("a")), model.itemAt(0));
        QCOMPARE(model.findById(QString()), model.itemAt(2));
        QVERIFY(!model.findById(QStringLiteral("missing")));
    }

    // The look-ups by code and by id go through indexes: after any change of the rows (a
    // merge that updates, removes and adds, an append, a reset, a clear) they give what a scan
    // of the rows gives. Each step is taken with the indexes made (every probe asked first).
    void findByIdFollowsTheRows_data()
    {
        // One column of step lists; each row plays its list on a fresh model.
        QTest::addColumn<QList<Step>>("steps");
        // Short builders for each kind of step keep the rows below readable.
        const auto set = [](const QString &items) {
            return Step { Step::SetItems, items };
        };
        const auto merge = [](const QString &items) {
            return Step { Step::Update, items };
        };
        const auto add = [](const QString &items) {
            return Step { Step::Append, items };
        };
        const Step clear { Step::Clear, QString() };
        // Items as "code/id" separated by blanks.
        QTest::newRow("merge: kept, removed, added")
            << QList<Step> { set("a/A b/B c/C"), merge("b/B d/D a/A"), merge("d/D") };
        // Dropping a and b moves c up to row 0, and the next merge adds e while c stays.
        QTest::newRow("removals move the rows behind them")
            << QList<Step> { set("a/X b/Y c/Z"), merge("c/Z"), merge("e/E c/Z") };
        // The fresh a carries id A2 instead of the held A; after the merge, look-ups must still
        // agree with a scan of the rows.
        QTest::newRow("the merge keeps a held id")
            << QList<Step> { set("a/A b/B"), merge("a/A2 b/B") };
        // c arrives with id A, which a already holds, so a scan finds a for A and findById must do
        // the same.
        QTest::newRow("append, an id twice: the first row's")
            << QList<Step> { set("a/A"), add("b/B c/A"), merge("c/A b/B") };
        QTest::newRow("reset, clear, reset")
            << QList<Step> { set("a/A b/B"), set("b/A c/C"), clear, set("c/B a/C") };
        // The id of a is the code of b and the reverse, so every probe matches a code in one row
        // and an id in another.
        QTest::newRow("a code beats an id")
            << QList<Step> { set("a/b b/a"), merge("b/a"), add("a/b") };
        // Empty codes and ids, as in /x and y/, must be found by the empty probe just as a scan
        // finds them. The last merge passes no items.
        QTest::newRow("empty ids and codes")
            << QList<Step> { set("/x y/ z/z"), merge("y/ z/z"), merge("") };
    }

    void findByIdFollowsTheRows()
    {
        QFETCH(QList<Step>, steps);
        // Probes start with a text that no row has and with the empty text. They then gain every
        // code and id named in any step, so all of them are asked before any step.
        QStringList probes { QStringLiteral("missing"), QString() };
        for (const Step &step : steps) {
            // section gives the part before and after the slash. An item without a slash yields a
            // null id part.
            for (const QString &item : step.items.split(' ', Qt::SkipEmptyParts))
                probes << item.section('/', 0, 0) << item.section('/', 1, 1);
        }
        LocationModel model;
        // What differs from a scan, or an empty text.
        const auto check = [&](const QString &when) {
            for (const QString &probe : qAsConst(probes)) {
                const Location::Ptr found = model.findById(probe);
                const Location::Ptr scanned = findByScan(model, probe);
                if (found != scanned)
                    return when + ": \"" + probe + "\" gave "
                        + (found ? found->code() : QStringLiteral("null")) + ", a scan "
                        + (scanned ? scanned->code() : QStringLiteral("null"));
            }
            return QString();
        };
        for (int i = 0; i < steps.size(); ++i) {
            // The step number goes into the message so that QVERIFY2 shows where the look-ups
            // drifted.
            QString wrong = check(QStringLiteral("before step %1").arg(i));
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            const Step &step = steps.at(i);
            QList<Location::Ptr> items;
            for (const QString &item : step.items.split(' ', Qt::SkipEmptyParts)) {
                // An empty id stays empty (a null one would take the code).
                const QString id = item.section('/', 1, 1);
                items << location(
                    item.section('/', 0, 0), id.isNull() ? QString(QLatin1String("")) : id);
            }
            switch (step.op) {
            case Step::SetItems:
                model.setItems(items);
                break;
            case Step::Update:
                model.update(items);
                break;
            case Step::Append:
                model.append(items);
                break;
            case Step::Clear:
                model.clear();
                break;
            }
            // After the change, the same probes must match the scan again.
            wrong = check(QStringLiteral("after step %1").arg(i));
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    // locationsByType filters by type and, when a region is given, by that exact region object. A
    // twin with the same id matches nothing. A null region matches every location of the type in
    // row order, and an unknown type value gives an empty list.
    void locationsByType()
    {
        const Region::Ptr europe = Domain::makeItem<Region>(QStringLiteral("eu"));
        const Region::Ptr europeTwin = Domain::makeItem<Region>(QStringLiteral("eu"));
        LocationModel model;
        model.setItems({ location(QStringLiteral("a"), {}, Constants::LocationType_Common, europe),
            location(QStringLiteral("b"), {}, Constants::LocationType_Ike, europe),
            location(QStringLiteral("c"), {}, Constants::LocationType_Common),
            location(QStringLiteral("d"), {}, Constants::LocationType_Common, europe) });
        QCOMPARE(codes(model.locationsByType(Constants::LocationType_Common, {})),
            QStringList({ "a", "c", "d" }));
        QCOMPARE(codes(model.locationsByType(Constants::LocationType_Common, europe)),
            QStringList({ "a", "d" }));
        // europeTwin equals europe only by id, so a match by identity finds no rows.
        QCOMPARE(codes(model.locationsByType(Constants::LocationType_Common, europeTwin)),
            QStringList());
        QCOMPARE(
            codes(model.locationsByType(Constants::LocationType_Ike, {})), QStringList({ "b" }));
        QCOMPARE(codes(model.locationsByType(static_cast<Constants::LocationType>(7), {})),
            QStringList());
    }

    // The locations of several regions at once and the first location of a kind give what
    // locationsByType gives for each.
    void locationsByTypeAtOnce()
    {
        const Region::Ptr europe = Domain::makeItem<Region>(QStringLiteral("eu"));
        const Region::Ptr europeTwin = Domain::makeItem<Region>(QStringLiteral("eu"));
        const Region::Ptr asia = Domain::makeItem<Region>(QStringLiteral("as"));
        const Region::Ptr africa = Domain::makeItem<Region>(QStringLiteral("af"));
        LocationModel model;
        model.setItems({ location(QStringLiteral("a"), {}, Constants::LocationType_Common, europe),
            location(QStringLiteral("b"), {}, Constants::LocationType_Ike, europe),
            location(QStringLiteral("c"), {}, Constants::LocationType_Common),
            location(QStringLiteral("d"), {}, Constants::LocationType_Common, asia),
            location(QStringLiteral("e"), {}, Constants::LocationType_Common, europe),
            location(QStringLiteral("f"), {}, Constants::LocationType_Ike, asia) });
        // Each region once, one twice, a twin object, none, one nobody is in.
        const QList<Region::Ptr> regions { asia, europe, europeTwin, Region::Ptr(), africa,
            europe };
        // Each type, including the unused value 7, is compared region by region. That covers the
        // regions held, a twin, null, a region no location is in and europe listed twice.
        for (const Constants::LocationType type : { Constants::LocationType_Common,
                 Constants::LocationType_Ike, static_cast<Constants::LocationType>(7) }) {
            const QVector<QList<Location::Ptr>> atOnce
                = model.locationsByTypeAndRegions(type, regions);
            // The answers come one per region, in the same order, with a duplicate region answered
            // twice.
            QCOMPARE(atOnce.size(), regions.size());
            for (int i = 0; i < regions.size(); ++i) {
                const QList<Location::Ptr> one = model.locationsByType(type, regions.at(i));
                QCOMPARE(codes(atOnce.at(i)), codes(one));
                // firstLocationByType must equal the head of the same list, or null when that list
                // is empty.
                QCOMPARE(model.firstLocationByType(type, regions.at(i)),
                    one.isEmpty() ? Location::Ptr() : one.first());
            }
        }
        // An empty region list gives an empty vector.
        QVERIFY(model.locationsByTypeAndRegions(Constants::LocationType_Common, {}).isEmpty());
    }

    // maxNewsId is expected to be the largest numeric id, never below 0. Text and negative ids do
    // not raise it, so the mixed row gives 12 and the others give 0.
    void maxNewsId_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("max");
        QTest::newRow("mixed") << QStringList({ "3", "x", "12", "-5" }) << 12;
        QTest::newRow("text only") << QStringList({ "abc" }) << 0;
        QTest::newRow("negative only") << QStringList({ "-4" }) << 0;
        QTest::newRow("empty") << QStringList() << 0;
    }

    void maxNewsId()
    {
        QFETCH(QStringList, ids);
        QFETCH(int, max);
        NewsModel model;
        QList<News::Ptr> news;
        // Each id becomes a bare News item, so only the ids matter.
        for (const QString &id : ids)
            news << Domain::makeItem<News>(id);
        model.setItems(news);
        QCOMPARE(model.maxNewsId(), max);
    }

    // onCountChangedLocal carries the new count and fires only on a change. The first set
    // announces 2. The second set, also of two rows, announces nothing. The merge first drops d,
    // announcing 1, then adds e and f, announcing 3. The clear announces 0.
    void countFollowsRows()
    {
        LocationModel model;
        QSignalSpy count(&model, &LocationModel::onCountChangedLocal);
        model.setItems({ location(QStringLiteral("a")), location(QStringLiteral("b")) });
        QCOMPARE(model.property("count").toInt(), 2);
        model.setItems({ location(QStringLiteral("c")), location(QStringLiteral("d")) });
        model.update({ location(QStringLiteral("c")), location(QStringLiteral("e")),
            location(QStringLiteral("f")) });
        model.clear();
        QList<int> values;
        for (const QList<QVariant> &args : qAsConst(count))
            values << args.at(0).toInt();
        QCOMPARE(values, QList<int>({ 2, 1, 3, 0 }));
        QCOMPARE(model.count(), 0);
    }

    void favouritesFilter()
    {
        // The favourites proxy shows no rows without a source, nor with a source that is not a
        // LocationModel.
        LocationFavoriteModel favorites;
        QCOMPARE(favorites.rowCount(), 0);
        QStringListModel other({ QStringLiteral("a") });
        favorites.setSourceModel(&other);
        QCOMPARE(favorites.rowCount(), 0);

        LocationModel model;
        model.setItems({ location(QStringLiteral("a")), location(QStringLiteral("b")),
            location(QStringLiteral("c")) });
        model.itemAt(2)->setFavorite(true);
        favorites.setSourceModel(&model);
        // With a LocationModel as its source, only the rows marked favourite pass.
        QCOMPARE(favorites.rowCount(), 1);
        // Role 1 of the proxy index yields the raw Location pointer.
        QCOMPARE(favorites.index(0, 0).data(1).value<Location *>()->code(), QStringLiteral("c"));

        model.itemAt(0)->setFavorite(true);
        // Marking a favourite on the item does not refilter the proxy by itself. invalidate does,
        // and the rows then follow source order, a before c.
        QCOMPARE(favorites.rowCount(), 1);
        favorites.invalidate();
        QCOMPARE(favorites.rowCount(), 2);
        QCOMPARE(favorites.index(0, 0).data(1).value<Location *>()->code(), QStringLiteral("a"));
    }
};

// Runs the tests under a QCoreApplication. The moc include builds the meta-object of the class
// declared in this file.
QTEST_GUILESS_MAIN(TestDomainModels)
#include "tst_domainmodels.moc"
