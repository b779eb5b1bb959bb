// The mapping of the two management states to the connection state, and what OpenVPN's
// reports change while the program is being ended (against a scripted management peer).
#include "connection/qopenvpn2custom.h"
#include "platform/win/winsim.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The driver over a management peer of this process's own.
class Driver : public QOpenVPN2Custom
{
public:
    Driver()
    {
        manager.setPeerCheck([](qint64 pid) { return pid == QCoreApplication::applicationPid(); });
    }
    void attach(quint16 port) { manager.startFullManagement(QStringLiteral("127.0.0.1"), port); }
    OpenVpnProcessState processState() const { return manager.getVpnProcessState(); }
};

} // namespace

class tst_QOpenVPN2Custom : public QObject
{
    Q_OBJECT

    QTemporaryDir state;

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

    // A connect cut short while OpenVPN gets its address: the driver is ending the program
    // (Disconnecting) when OpenVPN still reports CONNECTED on its way out. That brings no
    // tunnel up (the worker would put the protection in place for it); only the end counts.
    // While it connects, the same report is Connected.
    void reportsWhileTheProgramIsEnded_data()
    {
        QTest::addColumn<bool>("ending");
        QTest::newRow("connecting") << false;
        QTest::newRow("being ended") << true;
    }
    void reportsWhileTheProgramIsEnded()
    {
        QFETCH(bool, ending);
        WinSim::setStateDir(state.filePath(QStringLiteral("winsim")));
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Driver driver;
        QSignalSpy states(&driver, &ConnectStateObject::stateChanged);
        driver.attach(server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket *peer = server.nextPendingConnection();
        peer->write(">STATE:1,ASSIGN_IP,,10.8.0.2,,,,\r\n");
        QTRY_COMPARE(driver.processState(), OpenVpnProcessState_AssignIp);
        QCOMPARE(driver.connectState(), Constants::ConnectState_Connecting);
        if (ending)
            driver.setState(Constants::ConnectState_Disconnecting);

        peer->write(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,198.51.100.7,1194,,\r\n");
        QTRY_COMPARE(driver.processState(), OpenVpnProcessState_Connected);
        QCOMPARE(driver.connectState(),
            ending ? Constants::ConnectState_Disconnecting : Constants::ConnectState_Connected);
        peer->write(">STATE:1,EXITING,exit-with-notification,,,,,\r\n");
        QTRY_COMPARE(driver.processState(), OpenVpnProcessState_Exiting);
        peer->close();
        QTRY_COMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        QList<int> seen;
        for (const QList<QVariant> &change : qAsConst(states))
            seen << change.at(1).toInt();
        QCOMPARE(seen,
            ending ? (QList<int> { Constants::ConnectState_Connecting,
                Constants::ConnectState_Disconnecting, Constants::ConnectState_Disconnected })
                   : (QList<int> { Constants::ConnectState_Connecting,
                       Constants::ConnectState_Connected, Constants::ConnectState_Disconnecting,
                       Constants::ConnectState_Disconnected }));
    }
};

QTEST_GUILESS_MAIN(tst_QOpenVPN2Custom)
#include "tst_qopenvpn2custom.moc"
