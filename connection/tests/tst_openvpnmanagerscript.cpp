// OpenVpnManager against a scripted management peer on loopback: the exact
// bytes the client sends and how it reads lines the real program sends only in
// rare situations (split reads, statistics blocks, unknown words). The peer is
// this test's own process, which the managers here are told to accept, except
// where the peer check itself is under test.
#include "connection/openvpnmanager.h"
#include "platform/win/winsim.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QByteArray dialogue = "log on\nstate on\npid\nstate\n";

bool isThisProcess(qint64 pid)
{
    return pid == QCoreApplication::applicationPid();
}
} // namespace

class tst_OpenVpnManagerScript : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir state;
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QByteArray received;

    // Connects a manager to the scripted peer and swallows the opening dialogue.
    bool attach(OpenVpnManager &manager)
    {
        received.clear();
        peer = nullptr;
        manager.setPeerCheck(isThisProcess);
        manager.startFullManagement(QStringLiteral("127.0.0.1"), server.serverPort());
        if (!QTest::qWaitFor([&] { return peer && received.endsWith(dialogue); }, 5000))
            return false;
        received.clear();
        return manager.getState() == OpenVpnManagerState_Connected;
    }

    void send(const QByteArray &bytes)
    {
        peer->write(bytes);
        peer->flush();
    }

    // Everything the manager wrote before this call, once it has all arrived: a
    // command written now travels behind it on the same connection.
    QByteArray receivedSoFar(OpenVpnManager &manager)
    {
        const QByteArray marker = "echo all-received\n";
        manager.writeCommand(QString::fromLatin1(marker));
        if (!QTest::qWaitFor([&] { return received.endsWith(marker); }, 5000))
            return "<the marker did not arrive>";
        return received.chopped(marker.size());
    }

    // Everything the manager wrote on a connection that it has closed: all of it
    // has arrived once the peer sees the end.
    QByteArray receivedUntilClosed()
    {
        if (!QTest::qWaitFor(
                [&] { return peer->state() == QAbstractSocket::UnconnectedState; }, 5000))
            return "<still connected>";
        received += peer->readAll();
        return received;
    }

private slots:
    void initTestCase()
    {
        WinSim::setStateDir(state.filePath(QStringLiteral("winsim")));
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            connect(peer, &QTcpSocket::readyRead, this, [this] { received += peer->readAll(); });
        });
    }

    void cleanup()
    {
        WinSim::updateState([](QJsonObject &s) {
            s.remove("iphlpapi");
            return true;
        });
    }

    void openingDialogueWithManagementPassword()
    {
        OpenVpnManager manager;
        manager.setPeerCheck(isThisProcess);
        manager.setManagementPassword(QStringLiteral("s3cret"));
        received.clear();
        manager.startFullManagement(QStringLiteral("127.0.0.1"), server.serverPort());
        QTRY_COMPARE(received, QByteArray("s3cret\n") + dialogue);
    }

    // Whatever listens on the port first gets the connection: unless the process
    // behind it is accepted, it hears nothing, and nothing it says counts.
    void unacceptedPeerHearsNothing_data()
    {
        QTest::addColumn<bool>("withCheck");
        QTest::addColumn<bool>("tableFails");
        QTest::newRow("peer is another process") << true << false;
        QTest::newRow("no peer check") << false << false;
        QTest::newRow("owner cannot be told") << true << true;
    }

    void unacceptedPeerHearsNothing()
    {
        QFETCH(bool, withCheck);
        QFETCH(bool, tableFails);
        WinSim::updateState([&](QJsonObject &s) {
            s.insert("iphlpapi", QJsonObject { { "tcpTableFails", tableFails } });
            return true;
        });
        OpenVpnManager manager;
        if (withCheck)
            manager.setPeerCheck([](qint64 pid) { return !isThisProcess(pid); });
        manager.setManagementPassword(QStringLiteral("s3cret"));
        manager.setUsername(QStringLiteral("user"));
        manager.setPassword(QStringLiteral("password"));
        QList<int> states;
        connect(&manager, &OpenVpnManager::stateChanged, this,
            [&](OpenVpnManagerState s) { states << int(s); });
        received.clear();
        peer = nullptr;
        manager.startFullManagement(QStringLiteral("127.0.0.1"), server.serverPort());
        QTRY_VERIFY(peer);
        send(">INFO:OpenVPN Management Interface Version 5\r\n"
             ">PASSWORD:Need 'Auth' username/password\r\n"
             ">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,\r\n");
        QCOMPARE(receivedUntilClosed(), QByteArray());
        QTRY_COMPARE(manager.getState(), OpenVpnManagerState_CantConnect);
        QCOMPARE(manager.getVpnProcessState(), OpenVpnProcessState_None);
        QVERIFY(!states.contains(OpenVpnManagerState_Connected));
        QVERIFY(!manager.peerRefusal().isEmpty());
    }

    void credentialsAreQuotedAndEscaped()
    {
        OpenVpnManager manager;
        manager.setUsername(QStringLiteral("u\\ser"));
        manager.setPassword(QStringLiteral("p\"a\\ss w"));
        QVERIFY(attach(manager));
        // The prompt arrives split across two reads.
        send(">PASSWORD:Need 'Au");
        QTest::qWait(50);
        QCOMPARE(received, QByteArray());
        send("th' username/password\r\n");
        QTRY_COMPARE(received, QByteArray("username \"Auth\" \"u\\\\ser\"\n"));
        received.clear();
        send("SUCCESS: 'Auth' username entered, but not yet verified\r\n");
        QTRY_COMPARE(received, QByteArray("password \"Auth\" \"p\\\"a\\\\ss w\"\n"));
    }

    // OpenVPN refusing the quoted form: the user name goes again as it stands, or
    // the dialogue ends when there is none.
    void usernameRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("resent");
        QTest::newRow("user name")
            << QStringLiteral("u\\ser") << QByteArray("username \"Auth\" u\\ser\n");
        QTest::newRow("empty user name") << QString() << QByteArray();
    }

    void usernameRefused()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, resent);
        OpenVpnManager manager;
        manager.setUsername(user);
        QVERIFY(attach(manager));
        send("ERROR: the 'username' command requires 2 parameters\r\n");
        if (resent.isEmpty()) {
            QTRY_VERIFY(manager.isManagerStopped());
            QCOMPARE(receivedUntilClosed(), QByteArray());
        } else {
            QTRY_COMPARE(received, resent);
        }
    }

    // Asked for credentials it does not have (an OpenVPN taken over from a client that was
    // killed before it answered), the manager ends the dialogue instead of sending empty ones.
    void missingCredentialsAreNotSent_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("neither") << QString() << QString();
        QTest::newRow("no password") << QStringLiteral("user") << QString();
        QTest::newRow("no user name") << QString() << QStringLiteral("password");
    }

    void missingCredentialsAreNotSent()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        OpenVpnManager manager;
        manager.setUsername(user);
        manager.setPassword(password);
        QVERIFY(attach(manager));
        send(">PASSWORD:Need 'Auth' username/password\r\n");
        QTRY_VERIFY(manager.isManagerStopped());
        QCOMPARE(receivedUntilClosed(), QByteArray());
    }

    // A value that cannot travel as it is ends the dialogue with a reason for the
    // user, and never reaches OpenVPN (cut at a line break, or with "?" for a
    // character beyond Latin-1).
    void unsendableCredentialsAreRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("line break in the password")
            << "user"
            << "pw\nsignal SIGTERM" << QByteArray("username \"Auth\" \"user\"\n") << "line break";
        QTest::newRow("password beyond Latin-1")
            << "user" << QString::fromUtf8("pässwörd€")
            << QByteArray("username \"Auth\" \"user\"\n") << "Latin-1";
        QTest::newRow("user name beyond Latin-1")
            << QString::fromUtf8("юзер") << "password" << QByteArray() << "Latin-1";
    }

    void unsendableCredentialsAreRefused()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, sent);
        QFETCH(QString, reason);
        OpenVpnManager manager;
        manager.setUsername(user);
        manager.setPassword(password);
        QSignalSpy refused(&manager, &OpenVpnManager::credentialsRefused);
        QVERIFY(attach(manager));
        send(">PASSWORD:Need 'Auth' username/password\r\n"
             "SUCCESS: 'Auth' username entered, but not yet verified\r\n");
        QTRY_COMPARE(refused.count(), 1);
        QVERIFY(refused.at(0).at(0).toString().contains(reason));
        QTRY_VERIFY(manager.isManagerStopped()); // not left waiting for a password
        QCOMPARE(receivedUntilClosed(), sent);
        QCOMPARE(OpenVpnManager::credentialProblem(QString::fromLatin1("p\"ä ss\\w")), QString());
    }

    void stateWords_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("processState");
        QTest::addColumn<bool>("isOutput");
        QTest::newRow("reconnecting")
            << QByteArray(">STATE:1,RECONNECTING,tls-error,,,,,") << 8 << false;
        QTest::newRow("tcp connect") << QByteArray(">STATE:1,TCP_CONNECT,,,,,,") << 1 << false;
        QTest::newRow("lower case")
            << QByteArray(">STATE:1,connected,SUCCESS,10.8.0.2,,,,") << 7 << false;
        // OpenVPN's log holds any text, the options the server pushed among it: its state
        // words are no state, its echo of a state line included (the state line itself
        // follows it).
        QTest::newRow("echo in log")
            << QByteArray(">LOG:1,,MANAGEMENT: >STATE:1,WAIT,,,,,,") << 0 << true;
        QTest::newRow("pushed options in log")
            << QByteArray(">LOG:1700000000,,PUSH: Received control message: 'PUSH_REPLY,"
                          "echo CONNECTED,route-gateway 10.8.0.1,topology subnet'")
            << 0 << true;
        QTest::newRow("unknown state echoed in log")
            << QByteArray(">LOG:1,,MANAGEMENT: >STATE:1,FOO,,,,,,") << 0 << true;
        QTest::newRow("echo notification")
            << QByteArray(">ECHO:1700000000,CONNECTED,SUCCESS") << 0 << true;
        QTest::newRow("log history reply") << QByteArray(
            "1700000000,I,PUSH: Received control message: 'PUSH_REPLY,"
            "echo EXITING,ping 10'") << 0 << true;
        QTest::newRow("state reply") << QByteArray("1797098375,GET_CONFIG,,,,,,") << 4 << false;
        QTest::newRow("resolve") << QByteArray(">STATE:1,RESOLVE,,,,,,") << 1 << false;
        QTest::newRow("auth pending") << QByteArray(">STATE:1,AUTH_PENDING,,,,,,") << 3 << false;
        QTest::newRow("unknown word") << QByteArray(">STATE:1,FOO,,,,,,") << 10 << false;
        QTest::newRow("pid reply") << QByteArray("SUCCESS: pid=4711") << 0 << true;
        QTest::newRow("hold notice") << QByteArray(">HOLD:Waiting for hold release:0") << 0 << true;
    }

    void stateWords()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, processState);
        QFETCH(bool, isOutput);
        OpenVpnManager manager;
        QSignalSpy output(&manager, &OpenVpnManager::output);
        QVERIFY(attach(manager));
        send(line + "\r\n");
        QTRY_COMPARE(int(manager.getVpnProcessState()), processState);
        QTRY_COMPARE(output.count(), isOutput ? 1 : 0);
        QCOMPARE(receivedSoFar(manager), QByteArray()); // none of these is answered
    }

    // A prompt, a verdict on the login or a fatal error counts only on the line OpenVPN sends
    // it as (">PASSWORD:", ">FATAL:", or the reply to the user name); the same text in its log
    // (a pushed option, a message of the server) is no prompt. The last rows are the lines
    // themselves.
    void promptsOnlyFromTheirLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("authFailures");
        QTest::addColumn<int>("adapterErrors");
        const QByteArray pushed = ">LOG:1700000000,,PUSH: Received control message: 'PUSH_REPLY,";
        QTest::newRow("verification failed in log")
            << QByteArray(pushed + "echo PASSWORD:Verification Failed: 'Auth',ping 10'")
            << QByteArray() << 0 << 0;
        QTest::newRow("user name prompt in log")
            << QByteArray(pushed + "echo PASSWORD:Need 'Auth' username/password,ping 10'")
            << QByteArray() << 0 << 0;
        QTest::newRow("user name accepted in log")
            << QByteArray(pushed + "echo SUCCESS: 'Auth' username entered,ping 10'") << QByteArray()
            << 0 << 0;
        QTest::newRow("user name refused in log")
            << QByteArray(pushed + "echo ERROR: the 'username' command requires,ping 10'")
            << QByteArray() << 0 << 0;
        QTest::newRow("no adapters in log") << QByteArray(
            pushed + "echo FATAL:There are no TAP-Windows adapters on this system.,ping 10'")
                                            << QByteArray() << 0 << 0;
        QTest::newRow("adapters in use in log") << QByteArray(
            pushed + "echo FATAL: All adapters on this system are currently in use,ping 10'")
                                                << QByteArray() << 0 << 0;
        QTest::newRow("verification failed in an echo")
            << QByteArray(">ECHO:1700000000,PASSWORD:Verification Failed: 'Auth'") << QByteArray()
            << 0 << 0;
        QTest::newRow("verification failed")
            << QByteArray(">PASSWORD:Verification Failed: 'Auth'") << QByteArray() << 1 << 0;
        QTest::newRow("user name prompt") << QByteArray(">PASSWORD:Need 'Auth' username/password")
                                          << QByteArray("username \"Auth\" \"user\"\n") << 0 << 0;
        QTest::newRow("no adapters")
            << QByteArray(">FATAL:There are no TAP-Windows adapters on this system.")
            << QByteArray() << 0 << 1;
    }

    void promptsOnlyFromTheirLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, sent);
        QFETCH(int, authFailures);
        QFETCH(int, adapterErrors);
        OpenVpnManager manager;
        manager.setUsername(QStringLiteral("user"));
        manager.setPassword(QStringLiteral("password"));
        QSignalSpy failed(&manager, &OpenVpnManager::authVerificationFailed);
        QSignalSpy adapters(&manager, &OpenVpnManager::noTAPWindowsAdapters);
        QVERIFY(attach(manager));
        // The state line after it is read once the line has been handled.
        send(line + "\r\n>STATE:1,WAIT,,,,,,\r\n");
        QTRY_COMPARE(manager.getVpnProcessState(), OpenVpnProcessState_Wait);
        QCOMPARE(receivedSoFar(manager), sent);
        QCOMPARE(failed.count(), authFailures);
        QCOMPARE(adapters.count(), adapterErrors);
        QCOMPARE(manager.getState(), OpenVpnManagerState_Connected);
    }

    // The reply to "status" is a block that a bare END closes; state words inside
    // it are not OpenVPN's state. Notifications may come between its lines.
    void statisticsBlockChangesNoState()
    {
        OpenVpnManager manager;
        QSignalSpy output(&manager, &OpenVpnManager::output);
        QVERIFY(attach(manager));
        send(">STATE:1,WAIT,,,,,,\r\nOpenVPN STATISTICS\r\nUpdated,today\r\n");
        QTest::qWait(30);
        send("1,CONNECTED,SUCCESS,,,,,\r\n>STATE:1,AUTH,,,,,,\r\nEND\r\nSUCCESS: pid=1\r\n");
        QTRY_COMPARE(output.count(), 2); // the heading and the pid reply
        QCOMPARE(manager.getVpnProcessState(), OpenVpnProcessState_Auth);
    }

    // OpenVPN logs the statistics of SIGUSR2 as ">LOG:" lines, END included: that
    // heading opens no block, and the states after it still count.
    void loggedStatisticsOpenNoBlock()
    {
        OpenVpnManager manager;
        QVERIFY(attach(manager));
        send(">STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,\r\n"
             ">LOG:1,I,OpenVPN STATISTICS\r\n>LOG:1,I,Updated,today\r\n>LOG:1,I,END\r\n"
             ">STATE:2,RECONNECTING,SIGUSR1,,,,,\r\n");
        QTRY_COMPARE(manager.getVpnProcessState(), OpenVpnProcessState_Reconnecting);
    }

    void adapterErrors_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("none") << QByteArray(
            ">FATAL:There are no TAP-Windows adapters on this system.");
        QTest::newRow("busy") << QByteArray(
            ">FATAL:All TAP-Windows adapters on this system are currently in use.");
    }

    void adapterErrors()
    {
        QFETCH(QByteArray, line);
        OpenVpnManager manager;
        QSignalSpy spy(&manager, &OpenVpnManager::noTAPWindowsAdapters);
        QVERIFY(attach(manager));
        send(line + "\r\n");
        QTRY_COMPARE(spy.count(), 1);
        QVERIFY(spy.at(0).at(0).toString().startsWith(QLatin1String("Connect error: ")));
    }

    void remoteCloseEndsInStoppedOrDisconnected_data()
    {
        QTest::addColumn<QByteArray>("lastLine");
        QTest::addColumn<bool>("withError");
        QTest::newRow("while connecting") << QByteArray(">STATE:1,WAIT,,,,,,") << true;
        QTest::newRow("after exiting") << QByteArray(">STATE:1,EXITING,SIGTERM,,,,,") << false;
    }

    void remoteCloseEndsInStoppedOrDisconnected()
    {
        QFETCH(QByteArray, lastLine);
        QFETCH(bool, withError);
        OpenVpnManager manager;
        QVERIFY(attach(manager));
        QSignalSpy states(&manager, &OpenVpnManager::stateChanged);
        send(lastLine + "\r\n");
        QTest::qWait(30);
        peer->close();
        // Qt reports the closing as an error first and as the end of the
        // connection after it.
        QTRY_COMPARE(manager.getState(), OpenVpnManagerState_Disconnected);
        bool sawError = false;
        for (const auto &s : states)
            sawError
                |= s.at(0).value<OpenVpnManagerState>() == OpenVpnManagerState_StoppedWithError;
        QCOMPARE(sawError, withError);
    }

    // OpenVPN listens only a few milliseconds after it starts.
    void refusedConnectIsRetriedWithinTheWindow()
    {
        QTcpServer late;
        QVERIFY(late.listen(QHostAddress::LocalHost, 0));
        const quint16 port = late.serverPort();
        late.close();

        OpenVpnManager manager;
        manager.setPeerCheck(isThisProcess);
        QSignalSpy states(&manager, &OpenVpnManager::stateChanged);
        manager.retryRefusedConnects(5000);
        manager.startFullManagement(QStringLiteral("127.0.0.1"), port);
        QTest::qWait(150);
        QVERIFY(late.listen(QHostAddress::LocalHost, port));
        QTRY_COMPARE(manager.getState(), OpenVpnManagerState_Connected);
        for (const auto &s : states)
            QVERIFY(s.at(0).value<OpenVpnManagerState>() != OpenVpnManagerState_CantConnect);
    }

    void refusedConnectWithoutWindowCannotConnect()
    {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost, 0));
        const quint16 port = gone.serverPort();
        gone.close();
        OpenVpnManager manager;
        manager.startFullManagement(QStringLiteral("127.0.0.1"), port);
        QTRY_COMPARE(manager.getState(), OpenVpnManagerState_CantConnect);
    }
};

QTEST_GUILESS_MAIN(tst_OpenVpnManagerScript)
#include "tst_openvpnmanagerscript.moc"
