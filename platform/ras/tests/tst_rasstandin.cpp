// The RAS stand-in answers the way the client relies on: the two-call device listing, the size
// checks, a phone book and credential store that tests can read, dial notifications on a
// thread of its own following a script, and handles that die on hang-up or drop.

#include "platform/ras/ras.h"
#include "platform/ras/rasstandin.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <vector>

namespace {

// One received dial notification, together with the thread that delivered it, so tests can check
// it did not come on the dialling thread.
struct Notification
{
    UINT message;
    RASCONNSTATE state;
    DWORD error;
    Qt::HANDLE thread;
};

QMutex notificationsMutex;
QList<Notification> notifications;

// This has the signature of the RasDial callback that dial() passes with notifier type 0; each
// call appends one record under the lock.
void WINAPI collect(UINT message, RASCONNSTATE state, DWORD error)
{
    QMutexLocker locker(&notificationsMutex);
    notifications.append({ message, state, error, QThread::currentThreadId() });
}

QList<Notification> takeNotifications()
{
    QMutexLocker locker(&notificationsMutex);
    // The list is swapped with an empty one under the lock, so each notification is returned
    // exactly once.
    return std::exchange(notifications, {});
}

void setWide(WCHAR *target, const QString &text)
{
    // The target must hold text.size()+1 units.
    for (int i = 0; i < text.size(); ++i)
        target[i] = text.at(i).unicode();
    target[text.size()] = 0;
}

// Every entry in these tests uses this name; dialParams spells the same name.
const std::u16string entryName = u"Zavix";

DWORD writeEntry(DWORD strategy)
{
    RASENTRYW entry {};
    entry.dwSize = RASENTRYW_SIZE;
    entry.dwfOptions = RASEO_RemoteDefaultGateway;
    entry.dwVpnStrategy = strategy;
    entry.dwfOptions2 = RASEO2_UsePreSharedKey;
    setWide(entry.szLocalPhoneNumber, "vpn.example.test");
    setWide(entry.szDeviceType, "vpn");
    setWide(entry.szDeviceName, "WAN Miniport (L2TP)");
    return RasSetEntryPropertiesW(nullptr, entryName.c_str(), &entry, sizeof entry, nullptr, 0);
}

RASDIALPARAMSW dialParams(const QString &user, const QString &password)
{
    RASDIALPARAMSW params {};
    params.dwSize = RASDIALPARAMSW_SIZE;
    setWide(params.szEntryName, "Zavix");
    setWide(params.szUserName, user);
    setWide(params.szPassword, password);
    return params;
}

DWORD status(HRASCONN handle, RASCONNSTATUSW *out = nullptr)
{
    RASCONNSTATUSW local {};
    RASCONNSTATUSW &s = out ? *out : local;
    s = RASCONNSTATUSW {};
    s.dwSize = RASCONNSTATUSW_SIZE;
    return RasGetConnectStatusW(handle, &s);
}

// Polls the status until it answers `expected`; false after a generous limit.
bool waitForStatus(HRASCONN handle, DWORD expected)
{
    // Polls every 5 ms for up to 5000 ms. A 300 ms hang-up delay, for example, takes about 60
    // polls.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (status(handle) == expected)
            return true;
        QThread::msleep(5);
    }
    return false;
}

// Dials "Zavix" as alice, with `collect` as a type-0 notifier. The result code is optional for
// callers that check only the handle.
HRASCONN dial(DWORD *result = nullptr)
{
    RASDIALPARAMSW params = dialParams("alice", "secret");
    HRASCONN handle = nullptr;
    const DWORD r
        = RasDialW(nullptr, nullptr, &params, 0, reinterpret_cast<LPVOID>(&collect), &handle);
    if (result)
        *result = r;
    return handle;
}

} // namespace

class TestRasStandIn : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Reset ends threads left over from the previous test and restores the defaults. Draining
        // then drops any notification that arrived late.
        RasStandIn::reset();
        takeNotifications();
    }
    // Ensures no notification thread is still running when the test program exits.
    void cleanupTestCase() { RasStandIn::reset(); }

    void enumeratesDevicesInTwoCalls()
    {
        DWORD size = 0;
        DWORD count = 0;
        // The size-query form: with a null buffer the answer is ERROR_BUFFER_TOO_SMALL, the count
        // of the four default devices, and 4 × RASDEVINFOW_SIZE bytes.
        QCOMPARE(RasEnumDevicesW(nullptr, &size, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
        QCOMPARE(count, DWORD(4));
        QCOMPARE(size, DWORD(4 * RASDEVINFOW_SIZE));

        std::vector<RASDEVINFOW> devices(count);
        devices[0].dwSize = 300; // a layout the stand-in does not know
        // Only devices[0] carries a size. The others stay at 0 and the next call still succeeds,
        // so only the first element's dwSize is checked.
        QCOMPARE(RasEnumDevicesW(devices.data(), &size, &count), DWORD(ERROR_INVALID_SIZE));
        devices[0].dwSize = RASDEVINFOW_SIZE;
        QCOMPARE(RasEnumDevicesW(devices.data(), &size, &count), DWORD(ERROR_SUCCESS));
        // Indexes 1 and 3 follow the order of defaultDevices.
        QCOMPARE(QString::fromUtf16(devices[1].szDeviceType), QString("vpn"));
        QCOMPARE(QString::fromUtf16(devices[1].szDeviceName), QString("WAN Miniport (PPTP)"));
        QCOMPARE(QString::fromUtf16(devices[3].szDeviceType), QString("PPPoE"));

        RasStandIn::setDevices({});
        // size is preset to 7 to show that an empty list overwrites it with 0 and succeeds without
        // any buffer.
        size = 7;
        QCOMPARE(RasEnumDevicesW(nullptr, &size, &count), DWORD(ERROR_SUCCESS));
        QCOMPARE(count, DWORD(0));
        QCOMPARE(size, DWORD(0));

        // A forced result is returned before any buffer or size handling.
        RasStandIn::setResult(RasStandIn::Call::EnumDevices, 610);
        QCOMPARE(RasEnumDevicesW(nullptr, &size, &count), DWORD(610));
    }

    void rejectsUnknownStructureSizes_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("entry") << 0;
        QTest::newRow("credentials") << 1;
        QTest::newRow("dial params") << 2;
        QTest::newRow("status") << 3;
    }
    void rejectsUnknownStructureSizes()
    {
        QFETCH(int, which);
        // The entry exists first, so each row's failure can come only from its structure size.
        QCOMPARE(writeEntry(VS_L2tpOnly), DWORD(ERROR_SUCCESS));
        DWORD result = 0;
        switch (which) {
        case 0: {
            RASENTRYW entry {};
            entry.dwSize = 8 + RASENTRYW_SIZE; // 64-bit sizeof of a newer layout would differ
            result = RasSetEntryPropertiesW(
                nullptr, entryName.c_str(), &entry, sizeof entry, nullptr, 0);
            break;
        }
        case 1: {
            RASCREDENTIALSW credentials {};
            credentials.dwSize = RASCREDENTIALSW_SIZE - 4;
            result = RasSetCredentialsW(nullptr, entryName.c_str(), &credentials, FALSE);
            break;
        }
        case 2: {
            RASDIALPARAMSW params = dialParams("u", "p");
            params.dwSize = 2112;
            result = RasSetEntryDialParamsW(nullptr, &params, FALSE);
            break;
        }
        case 3: {
            RASCONNSTATUSW s {};
            s.dwSize = 304;
            // Handle 1 belongs to no link, yet the answer is ERROR_INVALID_SIZE, so the size is
            // checked before the handle.
            result = RasGetConnectStatusW(reinterpret_cast<HRASCONN>(1), &s);
            break;
        }
        }
        QCOMPARE(result, DWORD(ERROR_INVALID_SIZE));
    }

    void phoneBookKeepsEntryAndHashedSecrets()
    {
        RASCREDENTIALSW credentials {};
        credentials.dwSize = RASCREDENTIALSW_SIZE;
        credentials.dwMask = RASCM_PreSharedKey;
        setWide(credentials.szPassword, "the-key");
        // Credentials for an entry that does not exist yet are refused, and no entry is created.
        QCOMPARE(RasSetCredentialsW(nullptr, entryName.c_str(), &credentials, FALSE),
            DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
        QVERIFY(!RasStandIn::entry("Zavix"));

        QCOMPARE(writeEntry(VS_L2tpOnly), DWORD(ERROR_SUCCESS));
        QCOMPARE(RasSetCredentialsW(nullptr, entryName.c_str(), &credentials, FALSE),
            DWORD(ERROR_SUCCESS));
        // A password containing a quote checks that the journal holds no trace of it, quoted or
        // not.
        RASDIALPARAMSW params = dialParams("alice", "pa\"ss");
        QCOMPARE(RasSetEntryDialParamsW(nullptr, &params, FALSE), DWORD(ERROR_SUCCESS));

        // The lower-case lookup finds the entry, while the stored name keeps its original case.
        const auto entry = RasStandIn::entry("zavix");
        QVERIFY(entry);
        QCOMPARE(entry->name, QString("Zavix"));
        QCOMPARE(entry->vpnStrategy, DWORD(VS_L2tpOnly));
        QCOMPARE(entry->options2, DWORD(RASEO2_UsePreSharedKey));
        QCOMPARE(entry->phoneNumber, QString("vpn.example.test"));
        QCOMPARE(entry->deviceName, QString("WAN Miniport (L2TP)"));
        QCOMPARE(entry->credentialsMask, DWORD(RASCM_PreSharedKey));
        QCOMPARE(entry->preSharedKeyHash, RasStandIn::secretHash("the-key"));
        QCOMPARE(entry->userName, QString("alice"));
        QCOMPARE(entry->passwordHash, RasStandIn::secretHash("pa\"ss"));
        // Neither secret appears in clear. The credentials line records the entry, the mask in
        // hex, the clear flag and the result.
        const QString journal = RasStandIn::journal().join('\n');
        QVERIFY(!journal.contains("the-key"));
        QVERIFY(!journal.contains("pa\"ss"));
        QVERIFY(journal.contains("RasSetCredentialsW entry=Zavix mask=0x10 clear=0 -> 0"));

        // Rewriting the entry keeps what was stored for it.
        QCOMPARE(writeEntry(VS_PptpOnly), DWORD(ERROR_SUCCESS));
        QCOMPARE(RasStandIn::entry("Zavix")->preSharedKeyHash, RasStandIn::secretHash("the-key"));
        QCOMPARE(RasStandIn::entry("Zavix")->vpnStrategy, DWORD(VS_PptpOnly));
    }

    void dialNotifiesOnItsOwnThreadAndConnects()
    {
        QCOMPARE(writeEntry(VS_PptpOnly), DWORD(ERROR_SUCCESS));
        RasStandIn::DialScript script;
        // 1 ms between steps keeps the test short.
        script.stepDelayMs = 1;
        RasStandIn::setDialScript(script);
        DWORD result = 1;
        HRASCONN handle = dial(&result);
        QCOMPARE(result, DWORD(ERROR_SUCCESS));
        QVERIFY(handle);
        QVERIFY(RasStandIn::waitForNotifications(5000));

        const QList<Notification> seen = takeNotifications();
        QList<int> states;
        for (const Notification &n : seen) {
            states << int(n.state);
            QCOMPARE(n.error, DWORD(0));
            QCOMPARE(n.message, UINT(WM_RASDIALEVENT));
            // Every notification must come from a thread other than the test's own.
            QVERIFY(n.thread != QThread::currentThreadId());
        }
        // Nine states: the eight default steps in order, then RASCS_Connected, compared as
        // integers.
        QCOMPARE(states, (QList<int> { 0, 1, 2, 3, 4, 5, 14, 18, 0x2000 }));
        RASCONNSTATUSW s;
        QCOMPARE(status(handle, &s), DWORD(ERROR_SUCCESS));
        QCOMPARE(s.rasconnstate, RASCS_Connected);
        QCOMPARE(QString::fromUtf16(s.szPhoneNumber), QString("vpn.example.test"));
        QCOMPARE(RasStandIn::liveLinks(), 1);

        // The entry's port is taken until the link is hung up.
        DWORD second = 0;
        // A second dial of the same entry while the first link is up.
        dial(&second);
        QCOMPARE(second, DWORD(ERROR_PORT_ALREADY_OPEN));
        QCOMPARE(RasHangUpW(handle), DWORD(ERROR_SUCCESS));
        // With the default hangUpDelayMs of 300, the handle stays valid for about 300 ms after the
        // hang-up.
        QVERIFY(waitForStatus(handle, ERROR_INVALID_HANDLE));
        QCOMPARE(RasStandIn::liveLinks(), 0);
        // Hanging up a handle that is already dead is refused.
        QCOMPARE(RasHangUpW(handle), DWORD(ERROR_INVALID_HANDLE));
    }

    void scriptedFailureEndsTheDial()
    {
        QCOMPARE(writeEntry(VS_L2tpOnly), DWORD(ERROR_SUCCESS));
        RasStandIn::DialScript script;
        script.stepDelayMs = 1;
        // ConnectDevice is the third default step, so exactly three notifications arrive:
        // OpenPort, PortOpened, and ConnectDevice carrying failCode.
        script.failAtState = RASCS_ConnectDevice;
        script.failCode = ERROR_AUTOMATIC_VPN_FAILED;
        RasStandIn::setDialScript(script);
        HRASCONN handle = dial();
        QVERIFY(RasStandIn::waitForNotifications(5000));
        const QList<Notification> seen = takeNotifications();
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen.last().state, RASCS_ConnectDevice);
        QCOMPARE(seen.last().error, DWORD(ERROR_AUTOMATIC_VPN_FAILED));

        // A failed dial keeps its handle (and the port) until it is hung up.
        RASCONNSTATUSW s;
        // The failed link still answers status, with the fail code in dwError.
        QCOMPARE(status(handle, &s), DWORD(ERROR_SUCCESS));
        QCOMPARE(s.dwError, DWORD(ERROR_AUTOMATIC_VPN_FAILED));
        QCOMPARE(RasStandIn::liveLinks(), 1);
        QCOMPARE(RasHangUpW(handle), DWORD(ERROR_SUCCESS));
        QVERIFY(waitForStatus(handle, ERROR_INVALID_HANDLE));
    }

    void linkDropsAndHangUpsFollowTheScript_data()
    {
        QTest::addColumn<int>("dropAfterMs");
        QTest::addColumn<int>("hangUpDelayMs");
        QTest::addColumn<bool>("dropNow");
        // Rows cover a timed drop at 30 ms, a drop forced by dropLinks, a 400 ms hang-up, and a
        // hang-up that never completes.
        QTest::newRow("drops after a while") << 30 << 300 << false;
        QTest::newRow("dropped on demand") << -1 << 300 << true;
        QTest::newRow("hang-up completes late") << -1 << 400 << false;
        QTest::newRow("hang-up never completes") << -1 << -1 << false;
    }
    void linkDropsAndHangUpsFollowTheScript()
    {
        QFETCH(int, dropAfterMs);
        QFETCH(int, hangUpDelayMs);
        QFETCH(bool, dropNow);
        QCOMPARE(writeEntry(VS_Ikev2Only), DWORD(ERROR_SUCCESS));
        RasStandIn::DialScript script;
        // No delay between steps, so the link connects at once.
        script.stepDelayMs = 0;
        script.dropAfterMs = dropAfterMs;
        script.hangUpDelayMs = hangUpDelayMs;
        RasStandIn::setDialScript(script);
        HRASCONN handle = dial();
        QVERIFY(RasStandIn::waitForNotifications(5000));
        QCOMPARE(takeNotifications().last().state, RASCS_Connected);

        // Drop cases: the handle dies without any hang-up.
        if (dropAfterMs >= 0 || dropNow) {
            if (dropNow)
                RasStandIn::dropLinks();
            QVERIFY(waitForStatus(handle, ERROR_INVALID_HANDLE));
            return;
        }
        QCOMPARE(status(handle), DWORD(ERROR_SUCCESS));
        QCOMPARE(RasHangUpW(handle), DWORD(ERROR_SUCCESS));
        RASCONNSTATUSW s;
        // Until the hang-up delay passes, status still succeeds and reports RASCS_Disconnected.
        QCOMPARE(status(handle, &s), DWORD(ERROR_SUCCESS)); // the hang-up takes its time
        QCOMPARE(s.rasconnstate, RASCS_Disconnected);
        if (hangUpDelayMs >= 0) {
            QVERIFY(waitForStatus(handle, ERROR_INVALID_HANDLE));
        } else {
            // With -1 the deadline never comes, so after 50 ms the handle is still valid.
            QThread::msleep(50);
            QCOMPARE(status(handle), DWORD(ERROR_SUCCESS));
            RasStandIn::reset(); // the stand-in itself can always let go
            // reset() cleared the links, so the handle is now unknown.
            QCOMPARE(status(handle), DWORD(ERROR_INVALID_HANDLE));
        }
    }

    void hangUpDuringDialStopsNotifications()
    {
        QCOMPARE(writeEntry(VS_PptpOnly), DWORD(ERROR_SUCCESS));
        RasStandIn::DialScript script;
        // The first notification is 10 s away, so the hang-up comes before any notification;
        // RasHangUpW answers the scripted 668.
        script.stepDelayMs = 10000;
        script.hangUpResult = 668;
        RasStandIn::setDialScript(script);
        HRASCONN handle = dial();
        QCOMPARE(RasHangUpW(handle), DWORD(668));
        // The 2000 ms wait is shorter than the step delay, so a true result shows the thread
        // stopped early rather than running through the script.
        QVERIFY(RasStandIn::waitForNotifications(2000));
        QVERIFY(takeNotifications().isEmpty());
    }

    void errorStrings_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("auth") << uint(ERROR_AUTHENTICATION_FAILURE)
                              << "The server refused the user name or password.";
        QTest::newRow("vpn") << uint(ERROR_AUTOMATIC_VPN_FAILED)
                             << "No VPN tunnel to the server could be set up.";
        // A code outside the known texts gets the generic "RAS error <code>".
        QTest::newRow("other") << 777u << "RAS error 777";
    }
    void errorStrings()
    {
        QFETCH(uint, code);
        QFETCH(QString, text);
        WCHAR buffer[1024];
        QCOMPARE(RasGetErrorStringW(code, buffer, 1024), DWORD(ERROR_SUCCESS));
        QCOMPARE(QString::fromUtf16(buffer), text);
        // A 4-unit buffer cannot hold any of these texts plus a terminator.
        QCOMPARE(RasGetErrorStringW(code, buffer, 4), DWORD(ERROR_BUFFER_TOO_SMALL));
    }
};

// Runs every private slot in order, with init before each one.
QTEST_GUILESS_MAIN(TestRasStandIn)
#include "tst_rasstandin.moc"
