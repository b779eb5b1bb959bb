// ConnectStateObject: change signals only on real changes, the error order,
// the exit guard and the wait helper.
#include "connection/connectstateobject.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class tst_ConnectStateObject : public QObject
{
    Q_OBJECT

private slots:
    void freshObjectIsDisconnectedWithDefaultFiltering()
    {
        ConnectStateObject o;
        QCOMPARE(o.connectState(), Constants::ConnectState_Disconnected);
        QVERIFY(!o.dnsFiltering().isNull());
        QCOMPARE(o.dnsFiltering()->dnsFiltering(), Constants::DNSFiltering_disabled);
    }

    void stateChangesOnlyOnARealChange()
    {
        ConnectStateObject o;
        QSignalSpy spy(&o, &ConnectStateObject::stateChanged);
        Constants::ConnectState seen = Constants::ConnectState_NoValue;
        connect(&o, &ConnectStateObject::stateChanged, this, [&] { seen = o.connectState(); });
        o.setState(Constants::ConnectState_Disconnected, true);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!o.isWithError()); // an unchanged state keeps the old flag

        o.setState(Constants::ConnectState_Connecting, true);
        o.setState(Constants::ConnectState_Connecting);
        QCOMPARE(spy.count(), 1);
        QVERIFY(o.isWithError());
        QCOMPARE(
            spy.at(0).at(0).value<Constants::ConnectState>(), Constants::ConnectState_Disconnected);
        QCOMPARE(
            spy.at(0).at(1).value<Constants::ConnectState>(), Constants::ConnectState_Connecting);
        QCOMPARE(seen, Constants::ConnectState_Connecting); // listeners read the new value

        o.setState(Constants::ConnectState_Connected);
        QVERIFY(!o.isWithError());
    }

    void errorComesAfterTheStateChange()
    {
        ConnectStateObject o;
        o.setState(Constants::ConnectState_Connecting);
        QStringList order;
        connect(&o, &ConnectStateObject::stateChanged, this, [&] { order << "state"; });
        connect(&o, &ConnectStateObject::error, this, [&](QString t) { order << t; });
        o.setError(QStringLiteral("boom"), Constants::ConnectState_Disconnected);
        o.setError(QStringLiteral("again"), Constants::ConnectState_Disconnected);
        QCOMPARE(order, QStringList({ "state", "boom", "again" }));
    }

    void settersSignalOnlyOnChange()
    {
        ConnectStateObject o;
        QSignalSpy option(&o, &ConnectStateObject::optionGatewayRemovalChanged);
        o.setOptionGatewayRemoval(true);
        o.setOptionGatewayRemoval(true);
        QCOMPARE(option.count(), 1);

        QSignalSpy location(&o, &ConnectStateObject::locationChanged);
        QSignalSpy raw(&o, &ConnectStateObject::locationRawChanged);
        Location::Ptr loc(new Location(QStringLiteral("nl1")));
        o.setLocation(loc);
        o.setLocation(loc);
        QCOMPARE(location.count(), 1);
        QCOMPARE(raw.count(), 0);
        QCOMPARE(o.locationRaw(), loc.data());
    }

    void exitGuardSetsTheStateOnEveryWayOut()
    {
        ConnectStateObject o;
        o.setState(Constants::ConnectState_Connected);
        try {
            o.setState(Constants::ConnectState_Disconnecting);
            ConnectStateExitGuard guard(&o, Constants::ConnectState_Disconnected);
            throw 1;
        } catch (int) { }
        QCOMPARE(o.connectState(), Constants::ConnectState_Disconnected);
    }

    void waitForState()
    {
        ConnectStateObject o;
        QVERIFY(o.waitForState(QThread::currentThread(), Constants::ConnectState_Disconnected, 5));
        QVERIFY(!o.waitForState(QThread::currentThread(), Constants::ConnectState_Connected, 0));
        QTimer::singleShot(50, &o, [&] { o.setState(Constants::ConnectState_Connected); });
        QVERIFY(o.waitForState(QThread::currentThread(), Constants::ConnectState_Connected, 5));
    }
};

QTEST_GUILESS_MAIN(tst_ConnectStateObject)
#include "tst_connectstateobject.moc"
