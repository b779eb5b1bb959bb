// WinSystemHelper's DNS servers and IPv6 firewall block over the stand-in
// state: replacing and putting back the adapters' servers in both forms, the
// crash records in the settings file, and block rules left by a crash.
#include "core/settings.h"
#include "system/systemhelper.h"
#include "systemtestsupport.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace SystemTest;

namespace {

SystemHelper *helper()
{
    return SystemHelper::instance();
}

} // namespace

class TestDnsProtection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void dnsOnPhysicalAdapters();
    void dnsPublicResolvers();
    void dnsRecordKeepsTheOriginals_data();
    void dnsRecordKeepsTheOriginals();
    void dnsOwnValuesNotRecorded();
    void dnsRestoreAfterCrash_data();
    void dnsRestoreAfterCrash();
    void dnsRestoreIPv6AfterCrash();
    void ipv6Block();
    void ipv6BlockLeftAfterCrash();

private:
    QTemporaryDir m_dir;
};

void TestDnsProtection::initTestCase()
{
    QFile::remove(Settings::fileName());
    installLogCapture();
}

void TestDnsProtection::init()
{
    useFreshState(m_dir.path(),
        seed(routeRow("0.0.0.0", 0, "10.0.0.1", 2), routeRow("::", 0, "fe80::1", 2, 256)));
    Settings::instance()->remove(QStringLiteral("dnsOnPhysicalNIC"));
    Settings::instance()->remove(QStringLiteral("dnsOnPhysicalNICv6"));
    clearCapturedLog();
}

void TestDnsProtection::cleanup()
{
    restartHelper();
}

void TestDnsProtection::dnsOnPhysicalAdapters()
{
    QVERIFY(helper()->setDNS(true, "1.1.1.1", "", 0));
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(),
        QStringLiteral("Ethernet:DHCP | Wi-Fi:192.0.2.53,192.0.2.54 | "));
    QCOMPARE(dns4Of("Ethernet"), QStringList { "0.0.0.0" });
    QCOMPARE(dns4Of("Wi-Fi"), QStringList { "0.0.0.0" });
    QCOMPARE(dns4Of("TAP-Windows Adapter"), QStringList { "10.8.0.1" }); // not a hardware adapter
    QVERIFY(commandsOf("netsh").contains({ "interface", "ipv4", "set", "dnsservers", "Wi-Fi",
        "static", "0.0.0.0", "primary", "validate=no" }));
    for (const QStringList &command : commandsOf("netsh"))
        QVERIFY(!command.contains("TAP-Windows Adapter"));
    QVERIFY(helper()->isRestoreDNSAvailable());

    QVERIFY(helper()->restoreDNS());
    QCOMPARE(dns4Of("Ethernet"), QStringList { "DHCP" });
    QCOMPARE(dns4Of("Wi-Fi"), (QStringList { "192.0.2.53", "192.0.2.54" }));
    QVERIFY(commandsOf("netsh").contains({ "interface", "ipv4", "add", "dnsservers", "Wi-Fi",
        "address=", "192.0.2.54", "index=2" }));
    // The servers are back: the crash record is done with.
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(), QString());
    QVERIFY(!helper()->isRestoreDNSAvailable());
}

void TestDnsProtection::dnsPublicResolvers()
{
    QVERIFY(helper()->setDNS(false, "1.1.1.1", "2001:4860:4860::8888", 1));
    QCOMPARE(dns4Of("Ethernet"), QStringList { "1.1.1.1" });
    QCOMPARE(dns4Of("Wi-Fi"), QStringList { "1.1.1.1" });
    QCOMPARE(
        adapterState("Ethernet").value("dns6").toArray(), QJsonArray { "2001:4860:4860::8888" });
    QVERIFY(commandsOf("netsh").contains({ "interface", "ipv6", "set", "dns", "Ethernet", "static",
        "2001:4860:4860::8888", "primary", "validate=no" }));
    // The IPv6 servers are replaced too, so they are recorded as well.
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNICv6").toString(),
        QStringLiteral("Ethernet:DHCP | "));
    QVERIFY(helper()->restoreDNS());
    QCOMPARE(dns4Of("Ethernet"), QStringList { "DHCP" });
    QCOMPARE(adapterState("Ethernet").value("dns6").toArray(), QJsonArray { "DHCP" });
    QCOMPARE(dns4Of("Wi-Fi"), (QStringList { "192.0.2.53", "192.0.2.54" }));
    QVERIFY(commandsOf("netsh").contains(
        { "interface", "ip", "add", "dns", "Wi-Fi", "192.0.2.54", "2", "validate=no" }));
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(), QString());
    // The IPv6 record's key is there only while it holds something.
    QVERIFY(!Settings::instance()->contains("dnsOnPhysicalNICv6"));
    QVERIFY(!helper()->isRestoreDNSAvailable());
    QVERIFY(!Settings::instance()->contains("dnsOnPhysicalNICv6"));
}

void TestDnsProtection::dnsRecordKeepsTheOriginals_data()
{
    QTest::addColumn<bool>("crash");
    QTest::addColumn<bool>("firstPhysical");
    QTest::addColumn<QString>("firstV4");
    QTest::addColumn<QString>("firstV6");
    QTest::addColumn<bool>("secondPhysical");
    QTest::addColumn<QString>("secondV4");
    QTest::addColumn<QString>("secondV6");

    const QString v4 = QStringLiteral("1.1.1.1");
    const QString v6 = QStringLiteral("2001:4860:4860::8888");
    QTest::newRow("crash with DNS off, again off") << true << true << ""
                                                   << "" << true << ""
                                                   << "";
    QTest::newRow("crash with public resolvers, again")
        << true << false << v4 << v6 << false << v4 << v6;
    QTest::newRow("crash with public resolvers, then DNS off")
        << true << false << v4 << v6 << true << ""
        << "";
    QTest::newRow("crash with public resolvers, then the tunnel's own")
        << true << false << v4 << v6 << false << ""
        << "";
    QTest::newRow("crash with DNS off, then public resolvers") << true << true << ""
                                                               << "" << false << v4 << v6;
    // A tunnel that reconnects reports Connected twice without a Disconnected between.
    QTest::newRow("reconnect with DNS off") << false << true << ""
                                            << "" << true << ""
                                            << "";
    QTest::newRow("reconnect with public resolvers")
        << false << false << v4 << v6 << false << v4 << v6;
}

void TestDnsProtection::dnsRecordKeepsTheOriginals()
{
    QFETCH(bool, crash);
    QFETCH(bool, firstPhysical);
    QFETCH(QString, firstV4);
    QFETCH(QString, firstV6);
    QFETCH(bool, secondPhysical);
    QFETCH(QString, secondV4);
    QFETCH(QString, secondV6);
    const QJsonValue before = WinSim::readState().value("interfaces");
    QVERIFY(helper()->setDNS(firstPhysical, firstV4, firstV6, 0));
    const QString record4 = Settings::instance()->value("dnsOnPhysicalNIC").toString();
    const QString record6 = Settings::instance()->value("dnsOnPhysicalNICv6").toString();
    QCOMPARE(record4, QStringLiteral("Ethernet:DHCP | Wi-Fi:192.0.2.53,192.0.2.54 | "));
    if (crash) {
        // The record is on disk before the adapters change, for the run after a crash.
        QSettings onDisk(Settings::fileName(), QSettings::IniFormat);
        QCOMPARE(onDisk.value("dnsOnPhysicalNIC").toString(), record4);
        restartHelper();
        // Offered whatever the adapters hold now.
        QVERIFY(helper()->isRestoreDNSAvailable());
    }

    // The user did not restore: the adapters hold the client's values, which must not
    // replace the record.
    QVERIFY(helper()->setDNS(secondPhysical, secondV4, secondV6, 0));
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(), record4);
    if (!record6.isEmpty()) // (one that was not written yet may be added)
        QCOMPARE(Settings::instance()->value("dnsOnPhysicalNICv6").toString(), record6);

    // Disconnected: the saved servers, then the record (what the view model's restore does).
    QVERIFY(helper()->restoreDNS());
    helper()->restoreDNSFromConfig();
    QCOMPARE(WinSim::readState().value("interfaces"), before);
    QVERIFY(!helper()->isRestoreDNSAvailable());
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(), QString());
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNICv6").toString(), QString());
}

void TestDnsProtection::dnsOwnValuesNotRecorded()
{
    // An adapter left at 0.0.0.0 by a restore that failed (its record since lost) and one
    // already on the resolver about to be set: neither is taken for the user's servers, and
    // neither is changed back to them.
    setInterfaces(QJsonArray { adapter(1, "Loopback", false, true),
        adapter(2, "Ethernet", true, true, { "0.0.0.0" }, { "DHCP" }),
        adapter(3, "Wi-Fi", true, true, { "1.1.1.1" }) });
    QVERIFY(helper()->setDNS(false, "1.1.1.1", "", 0));
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(), QString());
    QCOMPARE(dns4Of("Ethernet"), QStringList { "1.1.1.1" });
    QVERIFY(helper()->restoreDNS());
    QCOMPARE(dns4Of("Ethernet"), QStringList { "1.1.1.1" });
    QCOMPARE(dns4Of("Wi-Fi"), QStringList { "1.1.1.1" });
    QVERIFY(!helper()->isRestoreDNSAvailable());
}

void TestDnsProtection::dnsRestoreAfterCrash_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("ethernetAfter");
    QTest::addColumn<QStringList>("wifiAfter");
    QTest::addColumn<QString>("storedAfter");

    const QString both = QStringLiteral("Ethernet:DHCP | Wi-Fi:192.0.2.53,192.0.2.54 | ");
    QTest::newRow("both adapters") << both << true << QStringList { "DHCP" }
                                   << QStringList { "192.0.2.53", "192.0.2.54" } << "";
    QTest::newRow("part without colon skipped")
        << "Ethernet:DHCP |  garbage | " << true << QStringList { "DHCP" }
        << QStringList { "0.0.0.0" } << "";
    QTest::newRow("entry that is no address left out")
        << "Wi-Fi:192.0.2.53,-x,192.0.2.54 | " << true << QStringList { "0.0.0.0" }
        << QStringList { "192.0.2.53", "192.0.2.54" } << "";
    // The adapter was renamed: the command fails and the only record is kept.
    QTest::newRow("adapter gone keeps the record")
        << "Ethernet 2:DHCP | " << false << QStringList { "0.0.0.0" } << QStringList { "0.0.0.0" }
        << "Ethernet 2:DHCP | ";
    // What was put back leaves the record; what failed stays for another attempt.
    QTest::newRow("one adapter gone")
        << "Ethernet:DHCP | Gone:192.0.2.9 | " << false << QStringList { "DHCP" }
        << QStringList { "0.0.0.0" } << "Gone:192.0.2.9 | ";
    QTest::newRow("nothing stored")
        << "" << false << QStringList { "0.0.0.0" } << QStringList { "0.0.0.0" } << "";
    QTest::newRow("nothing usable stored")
        << " garbage | " << false << QStringList { "0.0.0.0" } << QStringList { "0.0.0.0" } << "";
}

void TestDnsProtection::dnsRestoreAfterCrash()
{
    QFETCH(QString, stored);
    QFETCH(bool, result);
    QFETCH(QStringList, ethernetAfter);
    QFETCH(QStringList, wifiAfter);
    QFETCH(QString, storedAfter);
    // The previous run died while the physical adapters had DNS switched off.
    QVERIFY(helper()->setDNS(true, "", "", 0));
    restartHelper();
    Settings::instance()->setValue("dnsOnPhysicalNIC", stored);
    WinSim::clearJournal();

    QCOMPARE(helper()->restoreDNSFromConfig(), result);
    QCOMPARE(dns4Of("Ethernet"), ethernetAfter);
    QCOMPARE(dns4Of("Wi-Fi"), wifiAfter);
    QCOMPARE(Settings::instance()->value("dnsOnPhysicalNIC").toString(), storedAfter);
    QCOMPARE(helper()->isRestoreDNSAvailable(), !storedAfter.isEmpty());
    if (stored.trimmed().isEmpty() || !stored.contains(':'))
        QVERIFY(commandsOf("netsh").isEmpty());
}

void TestDnsProtection::dnsRestoreIPv6AfterCrash()
{
    const QJsonValue before = WinSim::readState().value("interfaces");
    QVERIFY(helper()->setDNS(false, "1.1.1.1", "2001:4860:4860::8888", 0));
    restartHelper();
    QVERIFY(helper()->isRestoreDNSAvailable());
    QVERIFY(helper()->restoreDNSFromConfig());
    QCOMPARE(WinSim::readState().value("interfaces"), before);
    QVERIFY(commandsOf("netsh").contains(
        { "interface", "ipv6", "set", "dns", "Ethernet", "dhcp", "validate=no" }));
    QVERIFY(!helper()->isRestoreDNSAvailable());
}

void TestDnsProtection::ipv6Block()
{
    const QJsonObject foreign { { "name", "Other" }, { "protocol", "41" }, { "dir", "out" },
        { "action", "allow" } };
    setSection("firewall", QJsonArray { foreign });
    QVERIFY(!helper()->isIPv6Blocked());
    WinSim::clearJournal();
    QVERIFY(helper()->blockIPv6());
    QList<QStringList> commands = commandsOf("netsh");
    QCOMPARE(commands.size(), 9);
    QCOMPARE(commands.first(),
        (QStringList {
            "advfirewall", "firewall", "show", "rule", "name=\"BlockIPv6\"", "verbose" }));
    commands.removeFirst();
    QCOMPARE(commands.first(),
        (QStringList { "advfirewall", "firewall", "add", "rule", "name=\"BlockIPv6\"",
            "protocol=icmpv6", "dir=out", "action=block" }));
    QStringList order;
    for (const QStringList &c : commands)
        order << c.at(5) + QLatin1Char(' ') + c.at(6);
    QCOMPARE(order,
        (QStringList { "protocol=icmpv6 dir=out", "protocol=icmpv6 dir=in", "protocol=41 dir=out",
            "protocol=43 dir=out", "protocol=44 dir=out", "protocol=58 dir=out",
            "protocol=59 dir=out", "protocol=60 dir=out" }));
    QVERIFY(helper()->isIPv6Blocked());

    // A second call (a tunnel that reconnects) adds nothing.
    WinSim::clearJournal();
    QVERIFY(helper()->blockIPv6());
    QCOMPARE(commandsOf("netsh").size(), 1);
    QJsonArray rules = WinSim::readState().value("firewall").toArray();
    QCOMPARE(rules.size(), 9);

    // Only what is missing is added.
    rules.removeAt(3);
    rules.removeAt(1);
    setSection("firewall", rules);
    WinSim::clearJournal();
    QVERIFY(helper()->blockIPv6());
    QCOMPARE(commandsOf("netsh").size(), 3);
    QCOMPARE(WinSim::readState().value("firewall").toArray().size(), 9);

    QVERIFY(helper()->unblockIPv6());
    QCOMPARE(commandsOf("netsh").last(),
        (QStringList { "advfirewall", "firewall", "del", "rule", "name=\"BlockIPv6\"" }));
    QCOMPARE(WinSim::readState().value("firewall").toArray(), QJsonArray { foreign });
    QVERIFY(!helper()->isIPv6Blocked());
}

void TestDnsProtection::ipv6BlockLeftAfterCrash()
{
    // Rules piled up by earlier versions, left behind by a run that crashed.
    QVERIFY(helper()->blockIPv6());
    QJsonArray rules = WinSim::readState().value("firewall").toArray();
    for (const QJsonValue &rule : WinSim::readState().value("firewall").toArray())
        rules.append(rule);
    setSection("firewall", rules);
    restartHelper();

    // Start-up: the new object sees them and takes them all away.
    QVERIFY(helper()->isIPv6Blocked());
    QVERIFY(helper()->unblockIPv6());
    QVERIFY(WinSim::readState().value("firewall").toArray().isEmpty());
    QVERIFY(!helper()->isIPv6Blocked());
}

QTEST_GUILESS_MAIN(TestDnsProtection)
#include "tst_dnsprotection.moc"
