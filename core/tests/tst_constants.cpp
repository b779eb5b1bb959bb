// Shared constants: state names, the enumerations as the meta-object system
// (and so QML) sees them, ConnectState in queued signals, and the forms of the
// links and error texts.

#include "core/constants.h"

#include <QMetaEnum>
#include <QThread>
#include <QtTest>

class StateSender : public QObject
{
    Q_OBJECT
signals:
    // A queued call copies this argument into an event, which Qt can do only for a registered
    // meta-type; the cross-thread test relies on that.
    void stateChanged(Constants::ConnectState state);
};

// QTest runs each private slot as a test; a slot ending in _data feeds rows to the same-named
// slot, which reads them with QFETCH.
class TestConstants : public QObject
{
    Q_OBJECT

private slots:
    void connectStateToString_data();
    void connectStateToString();
    void enumerationsKnownToMetaObject_data();
    void enumerationsKnownToMetaObject();
    void connectStateCrossesThreads();
    void linksAndTexts();
};

// Values 1 to 4 are the named states; 0, 5 and -1 all give the fallback text, so 0, which is
// ConnectState_NoValue (the first key), does not count as a real state.
void TestConstants::connectStateToString_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Unknown ConnectState";
    QTest::newRow("1") << 1 << "Disconnected";
    QTest::newRow("2") << 2 << "Connected";
    QTest::newRow("3") << 3 << "Connecting";
    QTest::newRow("4") << 4 << "Disconnecting";
    QTest::newRow("5") << 5 << "Unknown ConnectState";
    QTest::newRow("-1") << -1 << "Unknown ConnectState";
}

void TestConstants::connectStateToString()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    // Casting a plain int lets values outside the enumeration, such as 5 and -1, reach the
    // conversion's fallback.
    QCOMPARE(Constants::connectStateToString(Constants::ConnectState(state)), text);
}

// Each row lists every key in declaration order, so adding, removing or reordering a key without
// updating its row fails.
void TestConstants::enumerationsKnownToMetaObject_data()
{
    QTest::addColumn<QString>("enumeration");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("SkinType") << "SkinType"
                              << QStringList { "SkinType_UNKNOWN", "SkinType_standart",
                                     "SkinType_standart_light", "SkinType_light" };
    QTest::newRow("DNSFiltering") << "DNSFiltering"
                                  << QStringList { "DNSFiltering_disabled",
                                         "DNSFiltering_secureDNS",
                                         "DNSFiltering_secureDNS_localStreaming" };
    QTest::newRow("Protocol") << "Protocol"
                              << QStringList { "Protocol_UNKNOWN", "Protocol_UDP", "Protocol_TCP",
                                     "Protocol_AUTO" };
    QTest::newRow("ProtocolType") << "ProtocolType"
                                  << QStringList { "ProtocolType_UNKNOWN",
                                         "ProtocolType_OPENVPN_ECC", "ProtocolType_IKEv2",
                                         "ProtocolType_L2TP", "ProtocolType_OPENVPN256",
                                         "ProtocolType_OPENVPN_XOR", "ProtocolType_OPENVPN128",
                                         "ProtocolType_PPTP", "ProtocolType_CISCOIPSEC" };
    QTest::newRow("LocationType") << "LocationType"
                                  << QStringList { "LocationType_Common", "LocationType_Ike" };
    QTest::newRow("ConnectState") << "ConnectState"
                                  << QStringList { "ConnectState_NoValue",
                                         "ConnectState_Disconnected", "ConnectState_Connected",
                                         "ConnectState_Connecting", "ConnectState_Disconnecting" };
}

void TestConstants::enumerationsKnownToMetaObject()
{
    QFETCH(QString, enumeration);
    QFETCH(QStringList, names);
    // Constants' static meta-object is the table QML reads; an enumeration missing from it gives
    // index -1.
    const QMetaObject &mo = Constants::staticMetaObject;
    const int index = mo.indexOfEnumerator(qPrintable(enumeration));
    QVERIFY(index >= 0);
    const QMetaEnum e = mo.enumerator(index);
    QVERIFY(!e.isFlag());
    QCOMPARE(e.keyCount(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(QString::fromLatin1(e.key(i)), names[i]);
        QCOMPARE(e.value(i), i); // values run from 0 in declaration order
    }
    // The request to the connection thread stays invisible to QML.
    QCOMPARE(mo.indexOfEnumerator("RequestedAction"), -1);
}

void TestConstants::connectStateCrossesThreads()
{
    // Registered by name at start-up, before anything asked for its id.
    const int byName = QMetaType::type("Constants::ConnectState");
    QVERIFY(byName != QMetaType::UnknownType);
    // The id found by name must equal the one from qMetaTypeId, so both lookups reach one
    // registered type.
    QCOMPARE(byName, qMetaTypeId<Constants::ConnectState>());

    QThread worker;
    StateSender sender;
    // The sender lives in the worker thread and the lambda runs in this object's thread, so the
    // queued connection has to copy the value across.
    sender.moveToThread(&worker);
    Constants::ConnectState received = Constants::ConnectState_NoValue;
    connect(
        &sender, &StateSender::stateChanged, this,
        [&received](Constants::ConnectState s) { received = s; }, Qt::QueuedConnection);
    worker.start();
    // With a context object in another thread, invokeMethod queues the functor, so the emit
    // happens inside the worker.
    QMetaObject::invokeMethod(
        &sender, [&sender] { emit sender.stateChanged(Constants::ConnectState_Connected); });
    // QTRY_COMPARE processes this thread's events until the value arrives or it times out; without
    // that the queued event is never delivered.
    QTRY_COMPARE(received, Constants::ConnectState_Connected);
    // The thread is stopped and joined before the QThread object is destroyed at scope end.
    worker.quit();
    worker.wait();
}

void TestConstants::linksAndTexts()
{
    // Hosts match [^/]+, so only the link's shape is fixed: a redirect to the client area's
    // products page.
    const QRegularExpression help(
        QStringLiteral("^https://[^/]+/\\?to=https://[^/]+/clientarea\\.php\\?action=products$"));
    QVERIFY2(help.match(linkProducts).hasMatch(), qPrintable(linkProducts));
    QVERIFY(linkChangelog.endsWith(QStringLiteral("/software-changelog")));
    // The backreference \1 makes the visible link text start with the same host as the href.
    const QRegularExpression auth(QStringLiteral(
        "^Wrong VPN credentials\\. Error 'AUTH_FAILED'\\.<br />Solution at <a "
        "href='https://([^/]+)/\\?to=https://[^/]+/auth-failed'>https://\\1/\\?\\.\\.\\.</a>$"));
    QVERIFY2(auth.match(errorAuthFailed).hasMatch(), qPrintable(errorAuthFailed));
    QVERIFY(errorAllAdaptersInUse.startsWith(
        QStringLiteral("Error: all adapters in use.<br />Solution at <a href='")));
    QVERIFY(newsDocumentUrl.startsWith(QStringLiteral("http://")));
    QVERIFY(newsDocumentUrl.endsWith(QStringLiteral(":8001/api/news.json")));
    QCOMPARE(groupKeyPort, QStringLiteral("port"));
    QCOMPARE(dnsServerIpv6, QStringLiteral("2001:4860:4860::8888"));
}

// Builds main() on QCoreApplication; the .moc include is needed because the Q_OBJECT classes are
// declared in this .cpp.
QTEST_GUILESS_MAIN(TestConstants)
#include "tst_constants.moc"
