// The mapping of the two management states to the connection state.
#include "connection/qopenvpn2custom.h"

#include <QtTest>

class tst_QOpenVPN2Custom : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data()
    {
        QTest::addColumn<int>("manager");
        QTest::addColumn<int>("process");
        QTest::addColumn<int>("state");
        const int connecting = Constants::ConnectState_Connecting;
        const int disconnected = Constants::ConnectState_Disconnected;
        QTest::newRow("socket connecting") << 1 << 7 << connecting;
        for (int m : { 0, 3, 4, 5 })
            QTest::addRow("stopped %d", m) << m << 7 << disconnected;
        for (int p : { 1, 2, 3, 4, 5, 6, 8 })
            QTest::addRow("connected, process %d", p) << 2 << p << connecting;
        QTest::newRow("connected") << 2 << 7 << int(Constants::ConnectState_Connected);
        QTest::newRow("exiting") << 2 << 9 << int(Constants::ConnectState_Disconnecting);
        QTest::newRow("unknown word") << 2 << 10 << disconnected;
        QTest::newRow("no word yet") << 2 << 0 << int(Constants::ConnectState_NoValue);
    }

    void mapping()
    {
        QFETCH(int, manager);
        QFETCH(int, process);
        QFETCH(int, state);
        QCOMPARE(int(QOpenVPN2Custom::mappedState(
                     OpenVpnManagerState(manager), OpenVpnProcessState(process))),
            state);
    }
};

QTEST_GUILESS_MAIN(tst_QOpenVPN2Custom)
#include "tst_qopenvpn2custom.moc"
