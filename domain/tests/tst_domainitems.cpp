/*
 * Unit tests for the single domain items: ports, protocols, proxy locations, DNS filtering
 * entries, news, help items and help sections. Each test builds items directly, drives their
 * setters and checks the getters. Lambdas connected to the change signals record the order in
 * which those signals arrive. The tests also check which values updateFrom copies from a second
 * item and which it keeps. Each data-driven test pairs a _data slot that adds rows with a slot of
 * the same name that reads each row through QFETCH, and QtTest runs that slot once per row.
 */
#include "domain/dnsfiltering.h"
#include "domain/helpsection.h"
#include "domain/itemlifetime.h"
#include "domain/news.h"
#include "domain/port.h"
#include "domain/protocol.h"
#include "domain/protocoltypename.h"
#include "domain/proxylocation.h"

#include <QtTest>

// QtTest runs each private slot as one test case, and moc builds the meta-object from the included
// tst_domainitems.moc.
class TestDomainItems : public QObject
{
    Q_OBJECT

private slots:
    // Rows pairing a port id with the parts Port is expected to derive from it. The text before a
    // single dash is the transport name and the text after it is the number. Only UDP or TCP, in
    // either case, map to a protocol, and Auto stands alone.
    void portIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("protocol");

        QTest::newRow("udp") << "UDP-4431"
                             << "UDP"
                             << "4431" << int(Constants::Protocol_UDP);
        // A lower-case transport is kept as written for the name but still resolves to TCP.
        QTest::newRow("tcp lower") << "tcp-443"
                                   << "tcp"
                                   << "443" << int(Constants::Protocol_TCP);
        // Auto has no dash, so the whole id is the name and there is no number.
        QTest::newRow("auto") << "Auto"
                              << "Auto"
                              << "" << int(Constants::Protocol_AUTO);
        // A trailing dash gives an empty number while the protocol still resolves.
        QTest::newRow("no number") << "UDP-"
                                   << "UDP"
                                   << "" << int(Constants::Protocol_UDP);
        // An empty transport still yields the number, but no protocol.
        QTest::newRow("no transport") << "-443"
                                      << ""
                                      << "443" << int(Constants::Protocol_UNKNOWN);
        // With more than one dash, neither the name nor the number is kept.
        QTest::newRow("three parts") << "UDP-1-2"
                                     << ""
                                     << "" << int(Constants::Protocol_UNKNOWN);
        QTest::newRow("empty") << ""
                               << ""
                               << "" << int(Constants::Protocol_UNKNOWN);
        // An unrecognised transport keeps its name but maps to Protocol_UNKNOWN.
        QTest::newRow("other transport") << "SCTP-5"
                                         << "SCTP"
                                         << "5" << int(Constants::Protocol_UNKNOWN);
    }

    // Builds a Port from each id and checks the three derived parts. The name property, read
    // through the meta-object, must return the whole id rather than the transport name.
    void portIds()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(int, protocol);
        Port port(id);
        QCOMPARE(port.protocolName(), name);
        QCOMPARE(port.portNumber(), number);
        QCOMPARE(int(port.protocol()), protocol);
        QCOMPARE(port.property("name").toString(), id);
    }

    void portSignals()
    {
        Port port(QStringLiteral("UDP-53"));
        QSignalSpy id(&port, &Port::idChanged);
        QSignalSpy name(&port, &Port::nameChanged);
        QSignalSpy protocol(&port, &Port::protocolChanged);
        QStringList order;
        connect(&port, &Port::idChanged, this, [&] { order << "id"; });
        connect(&port, &Port::nameChanged, this, [&] { order << "name"; });
        connect(&port, &Port::protocolChanged, this, [&] { order << "protocol"; });

        // This id equals the constructor's, so no signal may be emitted.
        port.setId(QStringLiteral("UDP-53"));
        QCOMPARE(order, QStringList());
        // A changed id emits idChanged, nameChanged and then protocolChanged, in that order.
        port.setId(QStringLiteral("TCP-80"));
        QCOMPARE(order, QStringList({ "id", "name", "protocol" }));
        order.clear();
        // setName replaces the id. TCP-88 keeps TCP, so only idChanged and nameChanged follow and
        // protocolChanged stays silent.
        port.setName(QStringLiteral("TCP-88"));
        QCOMPARE(order, QStringList({ "id", "name" }));
        QCOMPARE(port.id(), QStringLiteral("TCP-88"));

        order.clear();
        Port fresh(QStringLiteral("UDP-1"));
        // updateFrom with a UDP port after TCP-88 also changes the protocol, so all three signals
        // follow in the same order as for setId.
        port.updateFrom(&fresh);
        QCOMPARE(order, QStringList({ "id", "name", "protocol" }));
    }

    // isPortAllowed takes a port and two flags. By these cases, the first flag admits UDP and the
    // second admits TCP. Auto passes with both flags off, while a null pointer or an unknown
    // protocol is refused even with both on.
    void portAllowed()
    {
        // Wraps Domain::makeItem so each case gets a fresh shared Port built from a C string.
        const auto port = [](const char *id) {
            return Domain::makeItem<Port>(QString::fromLatin1(id));
        };
        QVERIFY(!isPortAllowed(Port::Ptr(), true, true));
        QVERIFY(isPortAllowed(port("Auto"), false, false));
        QVERIFY(isPortAllowed(port("TCP-443"), false, true));
        QVERIFY(!isPortAllowed(port("TCP-443"), true, false));
        QVERIFY(!isPortAllowed(port("UDP-4431"), false, true));
        QVERIFY(isPortAllowed(port("UDP-4431"), true, false));
        QVERIFY(!isPortAllowed(port("SCTP-5"), true, true));
    }

    // Rows for protocol types 0 to 7 and three out-of-range values. Any value outside 0..7 must
    // give the lower-case name unknown, which differs from the UNKNOWN of type 0. Only types 1, 4,
    // 5 and 6 count as OpenVPN.
    void protocolNames_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("openVpn");
        QTest::newRow("0") << 0 << "UNKNOWN" << false;
        QTest::newRow("1") << 1 << "OpenVPN ECC" << true;
        QTest::newRow("2") << 2 << "IKEv2/IPsec" << false;
        QTest::newRow("3") << 3 << "L2TP/IPSec" << false;
        QTest::newRow("4") << 4 << "OpenVPN 256-bit" << true;
        QTest::newRow("5") << 5 << "OpenVPN XOR" << true;
        QTest::newRow("6") << 6 << "OpenVPN 128-bit" << true;
        QTest::newRow("7") << 7 << "PPTP (insecure)" << false;
        QTest::newRow("8") << 8 << "unknown" << false;
        QTest::newRow("-1") << -1 << "unknown" << false;
        QTest::newRow("99") << 99 << "unknown" << false;
    }

    // Checks each row through both the free protocolTypeName function and a Protocol built from
    // the type. A fresh Protocol is expected to have the common location type, no locations, no
    // setting group and an empty port model.
    void protocolNames()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QFETCH(bool, openVpn);
        // Casting out-of-range ints such as -1 or 99 to the enum is what exercises the fallback
        // name.
        const auto protocolType = static_cast<Constants::ProtocolType>(type);
        QCOMPARE(protocolTypeName(protocolType), name);
        Protocol protocol(protocolType);
        QCOMPARE(protocol.name(), name);
        QCOMPARE(protocol.isOpenVpn(), openVpn);
        QCOMPARE(protocol.locationType(), Constants::LocationType_Common);
        QVERIFY(!protocol.haveLocations());
        QVERIFY(!protocol.protocolSettingGroup());
        QCOMPARE(protocol.ports()->rowCount(), 0);
    }

    void protocolSetters()
    {
        Protocol protocol(Constants::ProtocolType_OPENVPN_ECC);
        QSignalSpy id(&protocol, &Protocol::idChanged);
        QSignalSpy name(&protocol, &Protocol::nameChanged);
        // setId changes only the id: nameChanged is not emitted and name() keeps the constructor's
        // OpenVPN ECC. isOpenVpn, however, follows the new PPTP id and turns false.
        protocol.setId(Constants::ProtocolType_PPTP);
        QCOMPARE(id.count(), 1);
        QCOMPARE(name.count(), 0);
        QCOMPARE(protocol.name(), QStringLiteral("OpenVPN ECC"));
        QVERIFY(!protocol.isOpenVpn());

        QSignalSpy group(&protocol, &Protocol::protocolSettingGroupChanged);
        const auto first = ProtocolSettingGroup::Ptr(new ProtocolSettingGroup(nullptr));
        // Setting the same group pointer twice emits once. A different object emits again, even
        // though both groups are built the same way.
        protocol.setProtocolSettingGroup(first);
        protocol.setProtocolSettingGroup(first);
        QCOMPARE(group.count(), 1);
        protocol.setProtocolSettingGroup(
            ProtocolSettingGroup::Ptr(new ProtocolSettingGroup(nullptr)));
        QCOMPARE(group.count(), 2);

        // updateFrom is expected to copy the name and location type from fresh. It keeps the held
        // id and the held haveLocations flag, as the checks below show.
        Protocol fresh(Constants::ProtocolType_IKEv2);
        fresh.setLocationType(Constants::LocationType_Ike);
        fresh.setHaveLocations(true);
        protocol.updateFrom(&fresh);
        QCOMPARE(protocol.name(), QStringLiteral("IKEv2/IPsec"));
        QCOMPARE(protocol.locationType(), Constants::LocationType_Ike);
        QCOMPARE(protocol.id(), Constants::ProtocolType_PPTP);
        QVERIFY(!protocol.haveLocations());
    }

    // Rows for the two country codes a ProxyLocation reads from its id: the first two characters
    // and the next two. An override replaces the first code. An id starting with a digit gives no
    // first code, and an id that is too short leaves the missing codes empty.
    void proxyFlagCodes_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("plain") << "nlde"
                               << ""
                               << "nl"
                               << "de";
        QTest::newRow("override") << "nlde"
                                  << "xx"
                                  << "xx"
                                  << "de";
        QTest::newRow("digit first") << "1abc"
                                     << ""
                                     << ""
                                     << "bc";
        QTest::newRow("short") << "de"
                               << ""
                               << "de"
                               << "";
        QTest::newRow("built-in") << "1"
                                  << ""
                                  << ""
                                  << "";
    }

    // The seven-argument constructor takes the id first. The other arguments are fixed, so only
    // the id and the override decide the codes.
    void proxyFlagCodes()
    {
        QFETCH(QString, id);
        QFETCH(QString, override);
        QFETCH(QString, first);
        QFETCH(QString, second);
        ProxyLocation proxy(id, QStringLiteral("c"), QStringLiteral("a"), QStringLiteral("443"),
            QStringLiteral("u"), QStringLiteral("64"), QStringLiteral("/ws"));
        // An empty override is set too, and it must leave the code derived from the id in place.
        proxy.setFirstCountryCode(override);
        QCOMPARE(proxy.firstCountryCode(), first);
        QCOMPARE(proxy.secondCountryCode(), second);
    }

    void proxyOverrideAndMerge()
    {
        // The one-argument constructor uses the id as the caption.
        ProxyLocation proxy(QStringLiteral("nlde"));
        QCOMPARE(proxy.caption(), QStringLiteral("nlde"));
        QSignalSpy code(&proxy, &ProxyLocation::firstCountryCodeChanged);
        // Setting xx twice emits once. Clearing the override emits a second time with an empty
        // value, while the getter falls back to nl from the id.
        proxy.setFirstCountryCode(QStringLiteral("xx"));
        proxy.setFirstCountryCode(QStringLiteral("xx"));
        proxy.setFirstCountryCode(QString());
        QCOMPARE(code.count(), 2);
        QCOMPARE(code.last().at(0).toString(), QString());
        QCOMPARE(proxy.firstCountryCode(), QStringLiteral("nl"));

        proxy.setAddress(QStringLiteral("held"));
        ProxyLocation fresh(QStringLiteral("nlde"), QStringLiteral("New"), QStringLiteral("other"),
            QString(), QString(), QString(), QString());
        QSignalSpy caption(&proxy, &ProxyLocation::captionChanged);
        QSignalSpy address(&proxy, &ProxyLocation::addressChanged);
        // updateFrom takes the caption from fresh but not the address, so the held address
        // survives the merge and addressChanged stays silent.
        proxy.updateFrom(&fresh);
        QCOMPARE(caption.count(), 1);
        QCOMPARE(address.count(), 0);
        QCOMPARE(proxy.address(), QStringLiteral("held"));

        // setProperty on id returns false and leaves the id at nlde.
        QVERIFY(!proxy.setProperty("id", QStringLiteral("zz")));
        QCOMPARE(proxy.id(), QStringLiteral("nlde"));
    }

    void dnsFiltering()
    {
        // A default DNSFiltering has an empty id and caption and is disabled.
        DNSFiltering empty;
        QCOMPARE(empty.id(), QString());
        QCOMPARE(empty.caption(), QString());
        QCOMPARE(empty.dnsFiltering(), Constants::DNSFiltering_disabled);

        // The two-argument constructor takes a caption and a mode, and the id then reads 1, not
        // the caption.
        DNSFiltering secure(QStringLiteral("SecureDNS"), Constants::DNSFiltering_secureDNS);
        QCOMPARE(secure.id(), QStringLiteral("1"));
        QStringList order;
        connect(
            &secure, &DNSFiltering::idChanged, this, [&](const QString &v) { order << "id:" + v; });
        connect(&secure, &DNSFiltering::captionChanged, this,
            [&](const QString &v) { order << "caption:" + v; });
        QSignalSpy mode(&secure, &DNSFiltering::dnsFilteringChanged);
        // idChanged comes first, then captionChanged with the new id as its argument, while
        // caption() still returns the constructor's text.
        secure.setId(QStringLiteral("x"));
        QCOMPARE(order, QStringList({ "id:x", "caption:x" }));
        QCOMPARE(secure.caption(), QStringLiteral("SecureDNS"));
        // Setting the mode already held emits nothing; only a real change emits
        // dnsFilteringChanged.
        secure.setDnsFiltering(Constants::DNSFiltering_secureDNS);
        QCOMPARE(mode.count(), 0);
        secure.setDnsFiltering(Constants::DNSFiltering_disabled);
        QCOMPARE(mode.count(), 1);
        QCOMPARE(secure.id(), QStringLiteral("x"));
    }

    void news()
    {
        // A News built from an id alone has a null date and an empty text and url.
        News bare(QStringLiteral("7"));
        QVERIFY(bare.date().isNull());
        QVERIFY(bare.text().isEmpty());
        QVERIFY(bare.url().isEmpty());

        const QDateTime when(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        News held(QStringLiteral("7"), when, QStringLiteral("t"), QStringLiteral("u"));
        QSignalSpy date(&held, &News::dateChanged);
        // An equal QDateTime built anew emits no dateChanged, so the setter compares values.
        held.setDate(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
        QCOMPARE(date.count(), 0);

        News fresh(
            QStringLiteral("8"), when.addDays(1), QStringLiteral("t2"), QStringLiteral("u2"));
        // updateFrom copies the date, text and url from fresh but keeps the held id 7.
        held.updateFrom(&fresh);
        QCOMPARE(held.id(), QStringLiteral("7"));
        QCOMPARE(held.date(), when.addDays(1));
        QCOMPARE(held.text(), QStringLiteral("t2"));
        QCOMPARE(held.url(), QStringLiteral("u2"));
    }

    void helpItem()
    {
        // Arguments are id, url and more-text, as the checks after updateFrom read them back.
        HelpItem item(QStringLiteral("a"), QStringLiteral("u"), QStringLiteral("More >>"));
        QStringList order;
        connect(&item, &HelpItem::idChanged, this, [&] { order << "id"; });
        connect(&item, &HelpItem::nameChanged, this, [&] { order << "name"; });
        // Id and name are one value: setName emits idChanged, then nameChanged, and the name
        // property reads the new text.
        item.setName(QStringLiteral("n"));
        QCOMPARE(order, QStringList({ "id", "name" }));
        QCOMPARE(item.id(), QStringLiteral("n"));
        QCOMPARE(item.property("name").toString(), QStringLiteral("n"));
        order.clear();
        // Setting the same name again emits nothing.
        item.setName(QStringLiteral("n"));
        QCOMPARE(order, QStringList());

        HelpItem fresh(QStringLiteral("m"), QStringLiteral("u2"), QStringLiteral("other"));
        // updateFrom takes the id and url from fresh but keeps the held more-text.
        item.updateFrom(&fresh);
        QCOMPARE(item.id(), QStringLiteral("m"));
        QCOMPARE(item.url(), QStringLiteral("u2"));
        QCOMPARE(item.moreText(), QStringLiteral("More >>"));
    }

    void helpSection()
    {
        // A HelpSection owns a HelpItemModel, which its items property exposes as the same
        // pointer.
        HelpSection section(QStringLiteral("Essential"), QStringLiteral("c"));
        HelpItemModel *items = section.items();
        items->setItems({ Domain::makeItem<HelpItem>(
            QStringLiteral("i"), QStringLiteral("u"), QStringLiteral("More >>")) });
        QCOMPARE(section.property("items").value<HelpItemModel *>(), items);
        QCOMPARE(items->roleNames().value(0), QByteArray("helpItem"));
        QCOMPARE(items->roleNames().value(1), QByteArray("helpItemRaw"));

        HelpSection fresh(QStringLiteral("Other"), QStringLiteral("c2"));
        // The item pointer is taken before the merge so it can be compared by identity afterwards.
        const HelpItem::Ptr kept = items->itemAt(0);
        // updateFrom replaces the id and comment but leaves the same model, its one row and its
        // item object.
        section.updateFrom(&fresh);
        QCOMPARE(section.id(), QStringLiteral("Other"));
        QCOMPARE(section.comment(), QStringLiteral("c2"));
        QCOMPARE(section.items(), items);
        QCOMPARE(items->rowCount(), 1);
        QCOMPARE(items->itemAt(0), kept);
    }

    // One row per registered type name, as text, so each lookup goes through QMetaType by name.
    void metaTypeNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        for (const char *name : { "Location::Ptr", "Region::Ptr", "Protocol::Ptr", "Port::Ptr",
                 "ProxyLocation::Ptr", "DNSFiltering::Ptr", "News::Ptr", "HelpItem::Ptr",
                 "HelpSection::Ptr", "QList<Location::Ptr>", "QList<Region::Ptr>" })
            QTest::newRow(name) << QByteArray(name);
    }

    void metaTypeNames()
    {
        QFETCH(QByteArray, name);
        // An unregistered name gives UnknownType, so any of these names that is not registered by
        // the time the test runs fails here.
        QVERIFY(QMetaType::type(name) != QMetaType::UnknownType);
    }
};

// Runs the tests under a QCoreApplication. The moc include is needed because the QObject class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestDomainItems)
#include "tst_domainitems.moc"
