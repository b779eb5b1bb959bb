// ConnectStateObject: change signals only on real changes, the error order, the report to
// another thread once a change is handled, the exit guard and the wait helper.
#include "connection/connectstateobject.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

// Each slot builds its own ConnectStateObject, so no state carries over between tests. Receiver
// and sender live in the test's thread, so the connected lambdas run directly inside each
// emission.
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
        // The object starts Disconnected, so this sets the state it already holds: nothing is
        // emitted, and the error flag passed with it is dropped.
        o.setState(Constants::ConnectState_Disconnected, true);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!o.isWithError()); // an unchanged state keeps the old flag

        o.setState(Constants::ConnectState_Connecting, true);
        // The second Connecting call is no change, so it emits nothing and leaves the error flag
        // from the first call at true.
        o.setState(Constants::ConnectState_Connecting);
        QCOMPARE(spy.count(), 1);
        QVERIFY(o.isWithError());
        // The signal carries the old state first and the new state second: Disconnected, then
        // Connecting.
        QCOMPARE(
            spy.at(0).at(0).value<Constants::ConnectState>(), Constants::ConnectState_Disconnected);
        QCOMPARE(
            spy.at(0).at(1).value<Constants::ConnectState>(), Constants::ConnectState_Connecting);
        QCOMPARE(seen, Constants::ConnectState_Connecting); // listeners read the new value

        // A real change made without the flag clears the error flag again.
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
        // This changes Connecting to Disconnected, so stateChanged fires before error. The second
        // call finds the state already Disconnected and emits only error, which shows that error
        // does not depend on a change.
        o.setError(QStringLiteral("boom"), Constants::ConnectState_Disconnected);
        o.setError(QStringLiteral("again"), Constants::ConnectState_Disconnected);
        QCOMPARE(order, QStringList({ "state", "boom", "again" }));
    }

    // The view model hears of a change (stateReported) once the worker has handled it
    // (stateChanged, in the worker's thread: the protection put in place); a change made from
    // inside that handling is reported after it, each with its own error flag.
    void reportComesOnceTheChangeIsHandled()
    {
        ConnectStateObject o;
        QStringList order;
        connect(&o, &ConnectStateObject::stateChanged, this,
            [&](Constants::ConnectState, Constants::ConnectState state) {
                order << QStringLiteral("handling %1").arg(state);
                // The tunnel drops while the protection for Connected is put in place.
                if (state == Constants::ConnectState_Connected)
                    o.setState(Constants::ConnectState_Disconnected, true);
                order << QStringLiteral("handled %1").arg(state);
            });
        connect(&o, &ConnectStateObject::stateReported, this,
            [&](Constants::ConnectState from, Constants::ConnectState state, bool withError) {
                order << QStringLiteral("reported %1 %2 %3").arg(from).arg(state).arg(withError);
            });
        // The nested setState made inside the Connected handling runs its own handling at once.
        // Its stateReported waits until the outer handling returns, so the reports come in the
        // order Connecting, Connected, then Disconnected with the flag 1.
        o.setState(Constants::ConnectState_Connecting);
        o.setState(Constants::ConnectState_Connected);
        // The enum values are held as int so that arg() formats them the same way the lambdas did.
        const int connecting = Constants::ConnectState_Connecting;
        const int connected = Constants::ConnectState_Connected;
        const int disconnected = Constants::ConnectState_Disconnected;
        QCOMPARE(order,
            QStringList({ QStringLiteral("handling %1").arg(connecting),
                QStringLiteral("handled %1").arg(connecting),
                QStringLiteral("reported %1 %2 0").arg(disconnected).arg(connecting),
                QStringLiteral("handling %1").arg(connected),
                QStringLiteral("handling %1").arg(disconnected),
                QStringLiteral("handled %1").arg(disconnected),
                QStringLiteral("handled %1").arg(connected),
                QStringLiteral("reported %1 %2 0").arg(connecting).arg(connected),
                QStringLiteral("reported %1 %2 1").arg(connected).arg(disconnected) }));
    }

    void settersSignalOnlyOnChange()
    {
        ConnectStateObject o;
        QSignalSpy option(&o, &ConnectStateObject::optionGatewayRemovalChanged);
        o.setOptionGatewayRemoval(true);
        // Setting the same value again emits nothing, leaving the count at one.
        o.setOptionGatewayRemoval(true);
        QCOMPARE(option.count(), 1);

        QSignalSpy location(&o, &ConnectStateObject::locationChanged);
        QSignalSpy raw(&o, &ConnectStateObject::locationRawChanged);
        Location::Ptr loc(new Location(QStringLiteral("nl1")));
        // Setting the same shared pointer twice gives one locationChanged. setLocation emits no
        // locationRawChanged, yet locationRaw still returns the held object.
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
            // The guard sets its state in its destructor, which runs while the throw unwinds the
            // scope. This moves the state from Disconnecting to Disconnected without any explicit
            // call.
            ConnectStateExitGuard guard(&o, Constants::ConnectState_Disconnected);
            throw 1;
        } catch (int) { }
        QCOMPARE(o.connectState(), Constants::ConnectState_Disconnected);
    }

    void waitForState()
    {
        ConnectStateObject o;
        // A wait for the state already held succeeds at once; waiting for Connected with 0 fails.
        QVERIFY(o.waitForState(QThread::currentThread(), Constants::ConnectState_Disconnected, 5));
        QVERIFY(!o.waitForState(QThread::currentThread(), Constants::ConnectState_Connected, 0));
        // The timer belongs to this thread, so it can only fire while waitForState keeps the
        // thread's events running.
        QTimer::singleShot(50, &o, [&] { o.setState(Constants::ConnectState_Connected); });
        QVERIFY(o.waitForState(QThread::currentThread(), Constants::ConnectState_Connected, 5));
    }
};

// The tests run under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(tst_ConnectStateObject)
#include "tst_connectstateobject.moc"
