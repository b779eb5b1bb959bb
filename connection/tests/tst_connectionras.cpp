// Connection over the remote-access stand-in: each RAS protocol writes its phone-book entry and
// credentials and dials; every failure of the set-up and of the dial reaches the user as its
// text with the state Disconnected; a drop is noticed by the status poll; a hang-up waits for
// the link to go and releases it.

#include "connection/connection.h"
#include "core/settings.h"
#include "platform/ras/rasstandin.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

using State = Constants::ConnectState;

OpenVpnConnectParams request(Constants::ProtocolType protocol)
{
    OpenVpnConnectParams params;
    params.protocol = protocol;
    params.serverIP = "vpn-nl3.example.test";
    params.username = "alice@example.test";
    // The password holds a quote and a backslash, and the stored hash shows that it reached the
    // entry unchanged.
    params.password = "pa\"ss\\word";
    params.ovpnFile = "config.ovpn";
    return params;
}

QList<int> states(const QSignalSpy &spy)
{
    QList<int> result;
    for (const QList<QVariant> &args : spy)
        result << args.at(1).toInt();
    return result;
}

// Journal lines begin with the name of the RAS call, so the first prefix match gives that call's
// position, or -1 if it never happened.
int indexOf(const QStringList &journal, const QString &prefix)
{
    for (int i = 0; i < journal.size(); ++i) {
        if (journal.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

int count(const QStringList &journal, const QString &prefix)
{
    int n = 0;
    for (const QString &line : journal)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

RasStandIn::DialScript quickScript()
{
    RasStandIn::DialScript script;
    // 1 ms between dial steps keeps the tests short; a hang-up takes 50 ms unless a test sets
    // more.
    script.stepDelayMs = 1;
    script.hangUpDelayMs = 50;
    return script;
}

} // namespace

class TestConnectionRas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Constants::registerMetaTypes(); }

    void init()
    {
        RasStandIn::reset();
        RasStandIn::setDialScript(quickScript());
        Settings::instance()->remove("l2tpPreSharedKey");
    }

    void cleanupTestCase() { RasStandIn::reset(); }

    void dialsEachProtocolWithItsEntry_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<uint>("strategy");
        QTest::addColumn<uint>("options2");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("presharedKey"); // empty: no credentials call
        QTest::addColumn<QString>("keySetting");

        QTest::newRow("PPTP") << int(Constants::ProtocolType_PPTP) << 1u << 0x107u
                              << "WAN Miniport (PPTP)" << QString() << QString();
        // An empty keySetting leaves the setting that init removed, so the built-in key is
        // expected.
        QTest::newRow("L2TP, built-in key")
            << int(Constants::ProtocolType_L2TP) << 3u << 0x117u << "WAN Miniport (L2TP)"
            << "l2tp-zavix-psk" << QString();
        QTest::newRow("L2TP, key from the settings")
            << int(Constants::ProtocolType_L2TP) << 3u << 0x117u << "WAN Miniport (L2TP)"
            << "another key"
            << "another key";
        QTest::newRow("IKEv2") << int(Constants::ProtocolType_IKEv2) << 7u << 0x117u
                               << "WAN Miniport (IKEv2)" << QString() << QString();
        // A protocol type outside the three RAS ones gets the L2TP strategy, device and key.
        QTest::newRow("other types dial as L2TP")
            << int(Constants::ProtocolType_CISCOIPSEC) << 3u << 0x117u << "WAN Miniport (L2TP)"
            << "l2tp-zavix-psk" << QString();
    }
    void dialsEachProtocolWithItsEntry()
    {
        QFETCH(int, protocol);
        QFETCH(uint, strategy);
        QFETCH(uint, options2);
        QFETCH(QString, device);
        QFETCH(QString, presharedKey);
        QFETCH(QString, keySetting);
        if (!keySetting.isEmpty())
            Settings::instance()->setValue("l2tpPreSharedKey", keySetting);

        Connection connection;
        QSignalSpy changes(&connection, &Connection::stateChanged);
        QSignalSpy errors(&connection, &Connection::error);
        connection.setParams(request(Constants::ProtocolType(protocol)));
        // setParams has already moved the state to Connecting when it returns; Connected follows
        // from the dial's notifications.
        QCOMPARE(connection.connectState(), State::ConnectState_Connecting);
        QTRY_COMPARE(connection.connectState(), State::ConnectState_Connected);
        // Exactly two changes, with nothing between Connecting and Connected.
        QCOMPARE(states(changes),
            (QList<int> { State::ConnectState_Connecting, State::ConnectState_Connected }));
        QVERIFY(errors.isEmpty());

        const auto entry = RasStandIn::entry("Zavix");
        QVERIFY(entry);
        QCOMPARE(entry->name, QString("Zavix"));
        QCOMPARE(entry->vpnStrategy, DWORD(strategy));
        QCOMPARE(entry->options2, DWORD(options2));
        // These fields are checked with the same values for every protocol; only strategy,
        // options2, device and key differ per row.
        QCOMPARE(entry->options, DWORD(0x20011C10));
        QCOMPARE(entry->phoneNumber, QString("vpn-nl3.example.test"));
        QCOMPARE(entry->deviceType, QString("vpn"));
        QCOMPARE(entry->deviceName, device);
        QCOMPARE(entry->netProtocols, DWORD(RASNP_Ip));
        QCOMPARE(entry->framingProtocol, DWORD(RASFP_Ppp));
        QCOMPARE(entry->type, DWORD(RASET_Vpn));
        QCOMPARE(entry->encryptionType, DWORD(ET_RequireMax));
        QCOMPARE(entry->redialCount, DWORD(99));
        QCOMPARE(entry->redialPause, DWORD(60));
        QCOMPARE(entry->userName, QString("alice@example.test"));
        QCOMPARE(entry->passwordHash, RasStandIn::secretHash("pa\"ss\\word"));

        const QStringList journal = RasStandIn::journal();
        const int credentials = indexOf(journal, "RasSetCredentialsW");
        // Rows without a key expect no credentials call; otherwise the pre-shared key is set
        // before the dial parameters.
        if (presharedKey.isEmpty()) {
            QCOMPARE(credentials, -1);
            QCOMPARE(entry->credentialsMask, DWORD(0));
        } else {
            QCOMPARE(entry->credentialsMask, DWORD(RASCM_PreSharedKey));
            QCOMPARE(entry->preSharedKeyHash, RasStandIn::secretHash(presharedKey));
            QVERIFY(credentials >= 0);
            QVERIFY(credentials < indexOf(journal, "RasSetEntryDialParamsW"));
        }
        // Dial parameters are always set before the dial itself.
        QVERIFY(indexOf(journal, "RasSetEntryDialParamsW") < indexOf(journal, "RasDialW"));

        // While connected the link is watched.
        const int polls = count(RasStandIn::journal(), "RasGetConnectStatusW");
        // Two further status polls show that the link is watched while connected.
        QTRY_VERIFY(count(RasStandIn::journal(), "RasGetConnectStatusW") >= polls + 2);
        connection.disconnect(true);
        // disconnect(true) returns only once the state is Disconnected.
        QCOMPARE(connection.connectState(), State::ConnectState_Disconnected);
    }

    void failuresGiveTheirText_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("call"); // forced call, or -1
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("noVpnDevice");
        QTest::addColumn<int>("failAtState");
        QTest::addColumn<QString>("text");
        using Call = RasStandIn::Call;
        const int ike = Constants::ProtocolType_IKEv2;
        const int l2tp = Constants::ProtocolType_L2TP;
        const int pptp = Constants::ProtocolType_PPTP;

        // With no VPN device listed, both protocols fail with the same text.
        QTest::newRow("no VPN device (IKEv2)")
            << ike << -1 << 0u << true << -1 << "Unable to find device with VPN PPTP";
        QTest::newRow("no VPN device (L2TP)")
            << l2tp << -1 << 0u << true << -1 << "Unable to find device with VPN PPTP";
        // Rows with a forced call make that RAS call return the code. Rows with failAtState make
        // the dial fail at that step, and the text is prefixed with the step name; a code with no
        // known text becomes "RAS error" and the number.
        QTest::newRow("device list") << pptp << int(Call::EnumDevices) << 610u << false << -1
                                     << "RasEnumDevices return error code";
        QTest::newRow("entry") << pptp << int(Call::SetEntryProperties) << 621u << false << -1
                               << "RasSetEntryProperties return error code";
        QTest::newRow("pre-shared key") << l2tp << int(Call::SetCredentials) << 5u << false << -1
                                        << "RasSetCredentials return error code";
        QTest::newRow("dial parameters") << ike << int(Call::SetEntryDialParams) << 623u << false
                                         << -1 << "RasSetEntryDialParams return error code";
        QTest::newRow("dial refused")
            << l2tp << int(Call::Dial) << 633u << false << -1 << "RasDial return error code: 633";
        QTest::newRow("fails at ConnectDevice")
            << pptp << -1 << 800u << false << int(RASCS_ConnectDevice)
            << "ConnectDevice: No VPN tunnel to the server could be set up.";
        QTest::newRow("fails at Authenticate")
            << l2tp << -1 << 691u << false << int(RASCS_Authenticate)
            << "Authenticate: The server refused the user name or password.";
        QTest::newRow("unknown code")
            << ike << -1 << 777u << false << int(RASCS_Projected) << "Projected: RAS error 777";
    }
    void failuresGiveTheirText()
    {
        QFETCH(int, protocol);
        QFETCH(int, call);
        QFETCH(uint, code);
        QFETCH(bool, noVpnDevice);
        QFETCH(int, failAtState);
        QFETCH(QString, text);
        if (call >= 0)
            RasStandIn::setResult(RasStandIn::Call(call), code);
        if (noVpnDevice)
            RasStandIn::setDevices(
                { { "PPPoE", "WAN Miniport (PPPOE)" }, { "modem", "pptp modem" } });
        if (failAtState >= 0) {
            RasStandIn::DialScript script = quickScript();
            script.failAtState = failAtState;
            script.failCode = code;
            RasStandIn::setDialScript(script);
        }

        Connection connection;
        // One list for both signals proves the order: the error text arrives after the
        // Disconnected change.
        QList<QString> order; // state changes and errors as listeners see them
        connect(&connection, &Connection::stateChanged, this, [&order](State, State newState) {
            order << Constants::connectStateToString(newState);
        });
        connect(&connection, &Connection::error, this, [&order](const QString &e) { order << e; });
        connection.setParams(request(Constants::ProtocolType(protocol)));
        // Three entries are expected: Connecting, Disconnected, then the text.
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, (QList<QString> { "Connecting", "Disconnected", text }));
        QCOMPARE(connection.connectState(), State::ConnectState_Disconnected);
        // Nothing is left holding the entry's port.
        QTRY_COMPARE(RasStandIn::liveLinks(), 0);
        // Once the pending notifications are handled and a short wait has passed, no further state
        // or error may arrive.
        QVERIFY(RasStandIn::waitForNotifications(2000));
        QTest::qWait(20);
        QCOMPARE(order.size(), 3);

        // The next dial works.
        RasStandIn::setResult(RasStandIn::Call(qMax(call, 0)), ERROR_SUCCESS);
        // Devices and dial script go back to defaults along with the forced result; when call is
        // -1, qMax resets call 0 instead.
        RasStandIn::setDevices(RasStandIn::defaultDevices());
        RasStandIn::setDialScript(quickScript());
        // The same connection object can dial again after the failure.
        connection.setParams(request(Constants::ProtocolType(protocol)));
        QTRY_COMPARE(connection.connectState(), State::ConnectState_Connected);
        connection.disconnect(true);
    }

    void dropWhileConnectedIsAnErrorDisconnect()
    {
        Connection connection;
        connection.setParams(request(Constants::ProtocolType_IKEv2));
        QTRY_COMPARE(connection.connectState(), State::ConnectState_Connected);
        QSignalSpy changes(&connection, &Connection::stateChanged);
        RasStandIn::dropLinks();
        QTRY_COMPARE(connection.connectState(), State::ConnectState_Disconnected);
        QVERIFY(connection.isWithError());
        // A single change, straight from Connected to Disconnected, flagged as an error
        // disconnect.
        QCOMPARE(states(changes), (QList<int> { State::ConnectState_Disconnected }));
        // The poll stopped with the link.
        const int polls = count(RasStandIn::journal(), "RasGetConnectStatusW");
        // 350 ms without new polls shows that polling stopped with the link.
        QTest::qWait(350);
        QCOMPARE(count(RasStandIn::journal(), "RasGetConnectStatusW"), polls);
        connection.disconnect(true); // already Disconnected: nothing to do
        // The connection is already Disconnected, so no hang-up is made.
        QCOMPARE(count(RasStandIn::journal(), "RasHangUpW"), 0);
    }

    // The Connected notification is already on its way when the user disconnects while
    // Connecting: it must not bring the connection up again.
    void notificationAfterHangUpIsDropped()
    {
        Connection connection;
        QSignalSpy changes(&connection, &Connection::stateChanged);
        connection.setParams(request(Constants::ProtocolType_PPTP));
        // Returns once the notifications are posted but before the event loop handles them, so the
        // state is still Connecting.
        QVERIFY(RasStandIn::waitForNotifications(5000)); // posted, not yet handled
        QCOMPARE(connection.connectState(), State::ConnectState_Connecting);
        connection.disconnect(true);
        QTest::qWait(50);
        QCOMPARE(connection.connectState(), State::ConnectState_Disconnected);
        // The queued Connected is ignored after the hang-up, so no Connected appears in the list.
        QCOMPARE(states(changes),
            (QList<int> { State::ConnectState_Connecting, State::ConnectState_Disconnecting,
                State::ConnectState_Disconnected }));
    }

    // Notifications of a dial still running when its connection is deleted reach nothing.
    void connectionDeletedWhileDialling()
    {
        RasStandIn::DialScript script = quickScript();
        // 15 ms steps keep the dial running when the connection is deleted at the 40 ms mark.
        script.stepDelayMs = 15;
        RasStandIn::setDialScript(script);
        auto *connection = new Connection;
        connection->setParams(request(Constants::ProtocolType_L2TP));
        QTest::qWait(40);
        delete connection;
        QVERIFY(RasStandIn::waitForNotifications(5000));
        // The wait gives any stray delivery the chance to happen while the test still runs.
        QTest::qWait(20); // nothing was posted to the deleted object
        // Shows that the dial had started before the deletion, so the case was really exercised.
        QVERIFY(RasStandIn::journal().join('\n').contains("RasDialW"));
    }

    void hangUpWaitsForTheLinkToGo_data()
    {
        QTest::addColumn<uint>("hangUpResult");
        QTest::newRow("hang-up succeeds") << 0u;
        QTest::newRow("hang-up reports a failure") << 668u;
    }
    void hangUpWaitsForTheLinkToGo()
    {
        QFETCH(uint, hangUpResult);
        RasStandIn::DialScript script = quickScript();
        script.hangUpDelayMs = 500; // longer than the first 200 ms wait
        // The hang-up result varies per row; a reported failure still has to end cleanly.
        script.hangUpResult = hangUpResult;
        RasStandIn::setDialScript(script);
        Connection connection;
        connection.setParams(request(Constants::ProtocolType_PPTP));
        QTRY_COMPARE(connection.connectState(), State::ConnectState_Connected);
        QSignalSpy changes(&connection, &Connection::stateChanged);
        QSignalSpy errors(&connection, &Connection::error);
        // The journal is cleared so that positions count from the disconnect.
        RasStandIn::clearJournal();

        connection.disconnect(true);
        QCOMPARE(connection.connectState(), State::ConnectState_Disconnected);
        // A failing hang-up result does not make the disconnect an error.
        QVERIFY(!connection.isWithError());
        QCOMPARE(states(changes),
            (QList<int> { State::ConnectState_Disconnecting, State::ConnectState_Disconnected }));
        QVERIFY(errors.isEmpty());
        QCOMPARE(RasStandIn::liveLinks(), 0);
        const QStringList journal = RasStandIn::journal();
        QCOMPARE(count(journal, "RasHangUpW"), 1);
        QVERIFY(indexOf(journal, "RasHangUpW") == 0);
        // After the single hang-up the status is polled until the link is gone. The last poll's
        // logged result is the one checked here, and the 500 ms hang-up delay needs at least two
        // polls.
        QVERIFY2(
            journal.last().startsWith("RasGetConnectStatusW") && journal.last().endsWith("-> 6"),
            qPrintable(journal.join('\n')));
        QVERIFY(count(journal, "RasGetConnectStatusW") >= 2);

        connection.disconnect(true);
        // A second disconnect on a Disconnected connection changes no state and hangs up nothing.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(count(RasStandIn::journal(), "RasHangUpW"), 1);
    }
};

QTEST_GUILESS_MAIN(TestConnectionRas)
#include "tst_connectionras.moc"
