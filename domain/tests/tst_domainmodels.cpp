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

Location::Ptr location(const QString &code, const QString &id = QString(),
    Constants::LocationType type = Constants::LocationType_Common,
    const Region::Ptr &region = Region::Ptr())
{
    Location::Ptr l = Domain::makeItem<Location>(id.isNull() ? code : id);
    l->setCode(code);
    l->setLocationType(type);
    l->setRegion(region);
    return l;
}

QStringList codes(const QList<Location::Ptr> &list)
{
    QStringList result;
    for (const Location::Ptr &l : list)
        result << l->code();
    return result;
}

QPair<QByteArray, QByteArray> roles(const QAbstractItemModel &model)
{
    const QHash<int, QByteArray> names = model.roleNames();
    return { names.value(0), names.value(1) };
}

} // namespace

static_assert(std::is_abstract<Domain::ListModelBase>::value, "ListModelBase is abstract");

class TestDomainModels : public QObject
{
    Q_OBJECT

private slots:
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
        favorites.setSourceModel(&locations);
        QCOMPARE(roles(favorites), Names("location", "locationRaw"));
    }

    void classNamesForQml()
    {
        LocationModel locations;
        QCOMPARE(locations.metaObject()->className(), "LocationModel");
        QVERIFY(RegionModel().metaObject()->indexOfSlot("getCount()") >= 0);
        QVERIFY(ProxyLocationModel().metaObject()->indexOfSlot("getCount()") >= 0);
        QVERIFY(locations.metaObject()->indexOfProperty("count") >= 0);
        QVERIFY(SettingOptionModel().metaObject()->indexOfProperty("count") >= 0);
    }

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
        options.update({ fresh });
        QCOMPARE(options.rowCount(), 1);
        QCOMPARE(options.itemAt(0), held);
        QCOMPARE(held->caption(), QStringLiteral("Kill switch"));
        QCOMPARE(count.count(), 0);
    }

    void findById()
    {
        LocationModel model;
        QVERIFY(!model.findById(QString()));
        model.setItems({ location(QStringLiteral("a"), QStringLiteral("X")),
            location(QStringLiteral("X"), QStringLiteral("other")),
            location(QString(), QStringLiteral("noCode")) });
        QCOMPARE(model.findById(QStringLiteral("X")), model.itemAt(1));
        QCOMPARE(model.findById(QStringLiteral("other")), model.itemAt(1));
        QCOMPARE(model.findById(QStringLiteral("a")), model.itemAt(0));
        QCOMPARE(model.findById(QString()), model.itemAt(2));
        QVERIFY(!model.findById(QStringLiteral("missing")));
    }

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
        QCOMPARE(codes(model.locationsByType(Constants::LocationType_Common, europeTwin)),
            QStringList());
        QCOMPARE(
            codes(model.locationsByType(Constants::LocationType_Ike, {})), QStringList({ "b" }));
        QCOMPARE(codes(model.locationsByType(static_cast<Constants::LocationType>(7), {})),
            QStringList());
    }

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
        for (const QString &id : ids)
            news << Domain::makeItem<News>(id);
        model.setItems(news);
        QCOMPARE(model.maxNewsId(), max);
    }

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
        QCOMPARE(favorites.rowCount(), 1);
        QCOMPARE(favorites.index(0, 0).data(1).value<Location *>()->code(), QStringLiteral("c"));

        model.itemAt(0)->setFavorite(true);
        QCOMPARE(favorites.rowCount(), 1);
        favorites.invalidate();
        QCOMPARE(favorites.rowCount(), 2);
        QCOMPARE(favorites.index(0, 0).data(1).value<Location *>()->code(), QStringLiteral("a"));
    }
};

QTEST_GUILESS_MAIN(TestDomainModels)
#include "tst_domainmodels.moc"
