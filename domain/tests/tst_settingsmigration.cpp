/*
 * Tests the one-time move of flat, pre-group settings keys into the settings group of the protocol
 * named under "Protocol". Each test starts from cleared settings and fresh groups: an OpenVPN ECC
 * protocol bound to the "openvpn" group, IKEv2 bound to "not_openvpn", and PPTP with no group. The
 * cases show where each old value lands and which flat keys survive. They also show that nothing
 * is written or removed when the stored protocol is empty, unknown or has no group.
 */
#include "core/protocolsettinggroup.h"
#include "core/settings.h"
#include "domain/itemlifetime.h"
#include "domain/protocol.h"
#include "domain/protocolsettinggroupsmigration.h"

#include <QtTest>

namespace {

// Warnings from the migration begin with this function signature and a space, so the expected
// messages are built from it.
const char signature[]
    = "void protocolSettingGroupsConfigSettingsMigration(QList<QSharedPointer<Protocol> >&)";

// The flat keys the migration reads; presentOldKeys reports which of them remain, in this order.
const QStringList oldKeys = { "Location", "VpnDropProtection", "dnsFiltering", "v2RayProxy" };

} // namespace

class TestSettingsMigration : public QObject
{
    Q_OBJECT

    ProtocolSettingGroup::Ptr openvpn;
    ProtocolSettingGroup::Ptr notOpenvpn;
    QList<Protocol::Ptr> protocols;

    // Every test shares this one store, so init clears it before each test.
    Settings *settings() { return Settings::instance(); }

    QStringList presentOldKeys()
    {
        QStringList present;
        for (const QString &key : oldKeys) {
            if (settings()->contains(key))
                present << key;
        }
        return present;
    }

    void writeOldKeys()
    {
        settings()->setValue(QStringLiteral("Location"), QStringLiteral("nl3"));
        settings()->setValue(QStringLiteral("VpnDropProtection"), true);
        settings()->setValue(QStringLiteral("dnsFiltering"), QStringLiteral("1"));
        settings()->setValue(QStringLiteral("v2RayProxy"), QStringLiteral("cfproxy"));
    }

private slots:
    void init()
    {
        settings()->clear();
        openvpn.reset(new ProtocolSettingGroup(
            QStringLiteral("openvpn"), QString(), false, QString(), QString(), nullptr));
        notOpenvpn.reset(new ProtocolSettingGroup(
            QStringLiteral("not_openvpn"), QString(), false, QString(), QString(), nullptr));
        protocols.clear();
        for (auto type : { Constants::ProtocolType_OPENVPN_ECC, Constants::ProtocolType_IKEv2,
                 Constants::ProtocolType_PPTP }) {
            Protocol::Ptr protocol = Domain::makeItem<Protocol>(type);
            if (type != Constants::ProtocolType_PPTP)
                protocol->setProtocolSettingGroup(protocol->isOpenVpn() ? openvpn : notOpenvpn);
            protocols << protocol;
        }
    }

    // Clearing at the end leaves no test values behind in the shared store.
    void cleanupTestCase() { settings()->clear(); }

    void movesOldKeysIntoTheGroup()
    {
        writeOldKeys();
        // Leading and trailing blanks and lower case still match "OpenVPN ECC", so the protocol
        // lookup trims the name and ignores case.
        settings()->setValue(QStringLiteral("Protocol"), QStringLiteral("  openvpn ecc "));
        QTest::ignoreMessage(QtDebugMsg, "clear old settings records");
        protocolSettingGroupsConfigSettingsMigration(protocols);

        // VpnDropProtection is copied into the group as killswitch but also stays as a flat key;
        // the other three flat keys are removed.
        QCOMPARE(presentOldKeys(), QStringList { "VpnDropProtection" });
        QCOMPARE(settings()->value(QStringLiteral("VpnDropProtection")).toBool(), true);
        QCOMPARE(settings()->value(QStringLiteral("Protocol")).toString(),
            QStringLiteral("  openvpn ecc "));
        QCOMPARE(settings()->value(QStringLiteral("group_settings_openvpn/location")).toString(),
            QStringLiteral("nl3"));
        QCOMPARE(
            settings()->value(QStringLiteral("group_settings_openvpn/killswitch")).toBool(), true);
        QCOMPARE(
            settings()->value(QStringLiteral("group_settings_openvpn/dnsFiltering")).toString(),
            QStringLiteral("1"));
        QCOMPARE(
            settings()->value(QStringLiteral("group_settings_openvpn/proxyLocation")).toString(),
            QStringLiteral("cfproxy"));
        // The matched group's default location changes in memory too, not only in the stored
        // settings.
        QCOMPARE(openvpn->defaultLocation(), QStringLiteral("nl3"));
        QVERIFY(!settings()->contains(QStringLiteral("group_settings_not_openvpn/location")));

        // A later start finds no "Location" and only clears the flat keys; the option's value
        // stays as it is.
        settings()->setValue(QStringLiteral("VpnDropProtection"), false);
        QTest::ignoreMessage(QtDebugMsg, "clear old settings records");
        protocolSettingGroupsConfigSettingsMigration(protocols);
        QCOMPARE(presentOldKeys(), QStringList { "VpnDropProtection" });
        QCOMPARE(settings()->value(QStringLiteral("VpnDropProtection")).toBool(), false);
        QCOMPARE(settings()->value(QStringLiteral("group_settings_openvpn/location")).toString(),
            QStringLiteral("nl3"));
    }

    void withoutProtocolOnlyClears()
    {
        writeOldKeys();
        QTest::ignoreMessage(QtDebugMsg, "clear old settings records");
        protocolSettingGroupsConfigSettingsMigration(protocols);
        QCOMPARE(presentOldKeys(), QStringList { "VpnDropProtection" });
        // With no "Protocol" key nothing is written anywhere, so VpnDropProtection is the only key
        // left in the whole store.
        QCOMPARE(settings()->allKeys(), QStringList { "VpnDropProtection" });
    }

    void failuresKeepEverything_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("warning");
        // An empty protocol name fails without any warning; the other two rows expect the warning
        // text given.
        QTest::newRow("empty protocol") << ""
                                        << "";
        QTest::newRow("unknown protocol")
            << "Foo" << QString::fromLatin1(signature) + " Can't find protocol Foo";
        QTest::newRow("protocol without group")
            << "PPTP (insecure)"
            << QString::fromLatin1(signature) + " Can't get settings group PPTP (insecure)";
    }

    void failuresKeepEverything()
    {
        QFETCH(QString, stored);
        QFETCH(QString, warning);
        writeOldKeys();
        settings()->setValue(QStringLiteral("Protocol"), stored);
        // ignoreMessage fails the test if the expected warning is not printed, and keeps it from
        // showing as unexpected output.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
        protocolSettingGroupsConfigSettingsMigration(protocols);
        // All four flat keys stay, VpnDropProtection included, and neither group receives a
        // location.
        QCOMPARE(presentOldKeys(), oldKeys);
        QVERIFY(!settings()->contains(QStringLiteral("group_settings_openvpn/location")));
        QVERIFY(!settings()->contains(QStringLiteral("group_settings_not_openvpn/location")));
    }
};

QTEST_GUILESS_MAIN(TestSettingsMigration)
#include "tst_settingsmigration.moc"
