// Per-protocol settings groups: only values that differ from their defaults are
// stored, the port key's proxy variant, and loading in order.

#include "core/protocolsettinggroup.h"
#include "core/settings.h"

#include <QSignalSpy>
#include <QtTest>

// Each test shares the one Settings store, which init() empties before it runs.
class TestProtocolSettingGroup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaultsLeaveNoKeys();
    void saveWritesWhatDiffers();
    void portKeyFollowsProxy();
    void loadPortFollowsStoredProxy();
    void setNameReloads();
    void settersSignalOnlyOnChange();

private:
    Settings *store = nullptr;
};

// Runs once before any test: names the application, deletes the file at Settings::fileName(), then
// keeps the singleton for all tests.
void TestProtocolSettingGroup::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_protocolsettinggroup"));
    QFile::remove(Settings::fileName());
    store = Settings::instance();
}

void TestProtocolSettingGroup::init()
{
    store->clear();
}

void TestProtocolSettingGroup::defaultsLeaveNoKeys()
{
    // Constructor arguments: name, default location, kill switch, then two string values;
    // constructing loads from the store without writing to it.
    ProtocolSettingGroup group(QStringLiteral("openvpn"), QString(), false, QString(), QString());
    QVERIFY(store->isEmpty()); // loading never writes
    group.saveValues(QString(), false, QString(), QString(), QString());
    QVERIFY(store->isEmpty());

    // Saving exactly the values given as defaults stores nothing, since only differences are
    // written.
    ProtocolSettingGroup withDefaults(
        QStringLiteral("x"), QStringLiteral("nl3"), true, QStringLiteral("1"), QStringLiteral("3"));
    QCOMPARE(withDefaults.defaultLocation(), QStringLiteral("nl3"));
    withDefaults.saveValues(
        QStringLiteral("nl3"), true, QStringLiteral("1"), QStringLiteral("3"), QString());
    QVERIFY(store->isEmpty());
}

void TestProtocolSettingGroup::saveWritesWhatDiffers()
{
    ProtocolSettingGroup group(
        QStringLiteral("not_openvpn"), QString(), false, QString(), QString());
    // Keys take the form group_settings_<name>/<key>; the kill switch is stored as a real bool,
    // and an empty proxy location leaves no key.
    group.saveValues(
        QStringLiteral("de1"), true, QStringLiteral("2"), QString(), QStringLiteral("Auto"));
    QCOMPARE(store->value("group_settings_not_openvpn/location").toString(), QStringLiteral("de1"));
    QCOMPARE(
        store->value("group_settings_not_openvpn/killswitch").userType(), int(QMetaType::Bool));
    QCOMPARE(store->value("group_settings_not_openvpn/killswitch").toBool(), true);
    QCOMPARE(
        store->value("group_settings_not_openvpn/dnsFiltering").toString(), QStringLiteral("2"));
    QVERIFY(!store->contains("group_settings_not_openvpn/proxyLocation"));
    QCOMPARE(store->value("group_settings_not_openvpn/port").toString(), QStringLiteral("Auto"));

    // Saving the defaults again removes every key written before, emptying the store.
    group.saveValues(QString(), false, QString(), QString(), QString());
    QVERIFY(store->isEmpty());
}

void TestProtocolSettingGroup::portKeyFollowsProxy()
{
    ProtocolSettingGroup group(QStringLiteral("openvpn"), QString(), false, QString(), QString());
    group.saveValues(
        QStringLiteral("nl3"), false, QString(), QString(), QStringLiteral("UDP-4431"));
    // With no proxy location the port goes under "port"; with one under "portwithProxy", so here
    // each saved port stays in its own key.
    group.saveValues(
        QStringLiteral("de1"), false, QString(), QStringLiteral("3"), QStringLiteral("TCP-1995"));
    QCOMPARE(store->value("group_settings_openvpn/portwithProxy").toString(),
        QStringLiteral("TCP-1995"));
    QCOMPARE(store->value("group_settings_openvpn/port").toString(), QStringLiteral("UDP-4431"));
    QCOMPARE(store->value("group_settings_openvpn/proxyLocation").toString(), QStringLiteral("3"));
    // settingsKey with true appends "withProxy" to any key, not only the port.
    QCOMPARE(group.settingsKey(QStringLiteral("location"), true),
        QStringLiteral("group_settings_openvpn/locationwithProxy"));

    // Saving an empty port without proxy removes "port" but leaves "portwithProxy" untouched.
    group.saveValues(QStringLiteral("de1"), false, QString(), QString(), QString());
    QVERIFY(!store->contains("group_settings_openvpn/port"));
    QCOMPARE(store->value("group_settings_openvpn/portwithProxy").toString(),
        QStringLiteral("TCP-1995"));
}

void TestProtocolSettingGroup::loadPortFollowsStoredProxy()
{
    store->setValue("group_settings_openvpn/proxyLocation", QStringLiteral("3"));
    store->setValue("group_settings_openvpn/port", QStringLiteral("UDP-1"));
    store->setValue("group_settings_openvpn/portwithProxy", QStringLiteral("TCP-2"));
    store->setValue("group_settings_openvpn/killswitch", true);

    // Loading reads proxyLocation first and uses it to pick which stored port key applies.
    ProtocolSettingGroup group(QStringLiteral("openvpn"), QString(), false, QString(), QString());
    QCOMPARE(group.proxyLocation(), QStringLiteral("3"));
    QCOMPARE(group.port(), QStringLiteral("TCP-2"));
    QCOMPARE(group.killSwitchOptionValue(), true);

    store->remove("group_settings_openvpn/proxyLocation");
    // load() reads the store again, so removing the proxy location switches the port back to the
    // plain key.
    group.load();
    QCOMPARE(group.proxyLocation(), QString());
    QCOMPARE(group.port(), QStringLiteral("UDP-1"));
}

void TestProtocolSettingGroup::setNameReloads()
{
    store->setValue("group_settings_b/location", QStringLiteral("us2"));
    ProtocolSettingGroup group(
        QStringLiteral("a"), QStringLiteral("nl3"), false, QString(), QString());
    QCOMPARE(group.defaultLocation(), QStringLiteral("nl3"));
    QSignalSpy name(&group, &ProtocolSettingGroup::nameChanged);
    QSignalSpy location(&group, &ProtocolSettingGroup::defaultLocationChanged);
    // Renaming reloads from the new group, so the default location changes from nl3 to the stored
    // us2 and both signals fire once; the same name again emits nothing.
    group.setName(QStringLiteral("b"));
    QCOMPARE(name.size(), 1);
    QCOMPARE(location.size(), 1);
    QCOMPARE(group.defaultLocation(), QStringLiteral("us2"));
    group.setName(QStringLiteral("b"));
    QCOMPARE(name.size(), 1);
}

void TestProtocolSettingGroup::settersSignalOnlyOnChange()
{
    // The default constructor is used here; setters emit only when the value changes and leave the
    // store untouched.
    ProtocolSettingGroup group;
    QSignalSpy port(&group, &ProtocolSettingGroup::portChanged);
    group.setPort(QStringLiteral("TCP-443"));
    group.setPort(QStringLiteral("TCP-443"));
    QCOMPARE(port.size(), 1);
    QVERIFY(store->isEmpty()); // setters never write
    QVERIFY(QMetaType::type("ProtocolSettingGroup::Ptr") != QMetaType::UnknownType);
}

QTEST_GUILESS_MAIN(TestProtocolSettingGroup)
#include "tst_protocolsettinggroup.moc"
