// OpenVpnManager against the real OpenVPN program, which connects to the real
// OpenVPN servers of the tunnel fixture (inside the fixture's namespaces).
#include "connection/openvpnmanager.h"
#include "tunnelfixture.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class tst_OpenVpnManager : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QProcess openvpn;
    quint16 port = 0;
    const QString secret = QStringLiteral("mgmt-secret-for-this-test");

    // Starts the real program the way the client starts it (management port with
    // a password, credentials asked over it); the manager answers the prompts.
    void startOpenVpn(const QString &remote = TunnelFixture::server())
    {
        const QString dir = TunnelFixture::dir();
        QFile conf(work.filePath(QStringLiteral("client.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("client\ndev tun\nproto udp\nremote %1 %2\nnobind\n"
                                  "ca %3/ca.crt\ntls-crypt %3/tc.key\nremote-cert-tls server\n"
                                  "auth-user-pass\nauth-nocache\nconnect-retry 1\nverb 3\n")
                       .arg(remote)
                       .arg(TunnelFixture::udpPort())
                       .arg(dir)
                       .toLocal8Bit());
        conf.close();
        QFile pw(work.filePath(QStringLiteral("mgmt.pw")));
        QVERIFY(pw.open(QIODevice::WriteOnly));
        pw.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        pw.write(secret.toLatin1() + "\n");
        pw.close();

        port = TunnelFixture::freeLoopbackPort();
        openvpn.setProcessChannelMode(QProcess::ForwardedChannels);
        openvpn.start(QStringLiteral("openvpn"),
            { QStringLiteral("--config"), conf.fileName(), QStringLiteral("--management"),
                QStringLiteral("127.0.0.1"), QString::number(port), pw.fileName(),
                QStringLiteral("--management-query-passwords") });
        QVERIFY(openvpn.waitForStarted());
    }

    // Only the OpenVPN started here may hear the secrets.
    void acceptOnlyOpenVpn(OpenVpnManager &manager)
    {
        manager.setPeerCheck([this](qint64 pid) { return pid == openvpn.processId(); });
    }

    void startManager(OpenVpnManager &manager, const QString &password)
    {
        acceptOnlyOpenVpn(manager);
        manager.setUsername(TunnelFixture::user());
        manager.setPassword(password);
        manager.setManagementPassword(secret);
        manager.retryRefusedConnects(5000);
        manager.startFullManagement(QStringLiteral("127.0.0.1"), port);
    }

private slots:
    void initTestCase()
    {
        if (!TunnelFixture::available())
            QSKIP("needs root, /dev/net/tun and openvpn (network namespaces)");
        QVERIFY(work.isValid());
    }

    void cleanup()
    {
        if (openvpn.state() != QProcess::NotRunning) {
            openvpn.terminate();
            if (!openvpn.waitForFinished(5000))
                openvpn.kill();
            openvpn.waitForFinished();
        }
    }

    // The fixture's password holds a quote, a backslash and a blank: the server
    // accepts it only when it arrives whole.
    void connectsWithEscapedCredentials()
    {
        startOpenVpn();
        OpenVpnManager manager;
        QList<int> processStates;
        connect(&manager, &OpenVpnManager::vpnProcessStateChanged, this,
            [&](OpenVpnProcessState s) { processStates << int(s); });
        QSignalSpy failed(&manager, &OpenVpnManager::authVerificationFailed);
        startManager(manager, TunnelFixture::password());

        QTRY_COMPARE_WITH_TIMEOUT(
            manager.getVpnProcessState(), OpenVpnProcessState_Connected, 20000);
        QCOMPARE(failed.count(), 0);
        QVERIFY2(!processStates.contains(OpenVpnProcessState_Unknown),
            "an OpenVPN state word was read as unknown");
        QVERIFY(processStates.contains(OpenVpnProcessState_Auth));

        manager.writeCommand(QStringLiteral("signal SIGTERM\n"));
        QTRY_COMPARE_WITH_TIMEOUT(manager.getState(), OpenVpnManagerState_Disconnected, 10000);
        QCOMPARE(manager.getVpnProcessState(), OpenVpnProcessState_Exiting);
        QTRY_COMPARE_WITH_TIMEOUT(openvpn.state(), QProcess::NotRunning, 10000);
    }

    // A statistics dump (SIGUSR2) comes as ">LOG:" lines, its END too; the states
    // OpenVPN reports after it must still be read.
    void statesAfterAStatisticsDumpAreRead()
    {
        startOpenVpn();
        OpenVpnManager manager;
        QSignalSpy output(&manager, &OpenVpnManager::output);
        startManager(manager, TunnelFixture::password());
        QTRY_COMPARE_WITH_TIMEOUT(
            manager.getVpnProcessState(), OpenVpnProcessState_Connected, 20000);

        manager.writeCommand(QStringLiteral("signal SIGUSR2\n"));
        auto dumping = [&] {
            for (const auto &line : output) {
                const QString text = line.at(0).toString();
                if (text.startsWith(QLatin1String(">LOG:"))
                    && text.contains(QLatin1String("OpenVPN STATISTICS")))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(dumping(), 10000);
        manager.writeCommand(QStringLiteral("signal SIGUSR1\n"));
        QTRY_COMPARE_WITH_TIMEOUT(
            manager.getVpnProcessState(), OpenVpnProcessState_Reconnecting, 10000);
        // The restart completes and its states are read too.
        QTRY_COMPARE_WITH_TIMEOUT(
            manager.getVpnProcessState(), OpenVpnProcessState_Connected, 30000);
        // OpenVPN's EXITING is not a given (a SIGTERM in its restart pause ends it without
        // one, and the program may be gone before the line is read): what holds is that the
        // manager ends stopped.
        manager.writeCommand(QStringLiteral("signal SIGTERM\n"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isManagerStopped(), 10000);
    }

    void wrongPasswordIsReported()
    {
        startOpenVpn();
        OpenVpnManager manager;
        QSignalSpy failed(&manager, &OpenVpnManager::authVerificationFailed);
        startManager(manager, QStringLiteral("not-the-password"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        QVERIFY(failed.at(0).at(0).toString().contains(QLatin1String("Verification Failed")));
        QTRY_VERIFY_WITH_TIMEOUT(manager.isManagerStopped(), 10000);
        QVERIFY(manager.getVpnProcessState() != OpenVpnProcessState_Connected);
    }

    void processKilledUnderIt()
    {
        startOpenVpn();
        OpenVpnManager manager;
        QSignalSpy states(&manager, &OpenVpnManager::stateChanged);
        startManager(manager, TunnelFixture::password());
        QTRY_COMPARE_WITH_TIMEOUT(
            manager.getVpnProcessState(), OpenVpnProcessState_Connected, 20000);
        openvpn.kill();
        QTRY_VERIFY_WITH_TIMEOUT(manager.isManagerStopped(), 10000);
        bool sawError = false;
        for (const auto &s : states)
            sawError
                |= s.at(0).value<OpenVpnManagerState>() == OpenVpnManagerState_StoppedWithError;
        QVERIFY(sawError);
    }

    // A host-name remote makes OpenVPN 2.6 report RESOLVE first; read as an
    // unknown word it would show the tunnel as down in the middle of a connect.
    void hostNameRemoteNeverReadsUnknown()
    {
        startOpenVpn(QStringLiteral("localhost"));
        OpenVpnManager manager;
        QList<int> processStates;
        connect(&manager, &OpenVpnManager::vpnProcessStateChanged, this,
            [&](OpenVpnProcessState s) { processStates << int(s); });
        QSignalSpy output(&manager, &OpenVpnManager::output);
        startManager(manager, TunnelFixture::password());
        QTRY_VERIFY_WITH_TIMEOUT(processStates.contains(OpenVpnProcessState_Wait), 10000);
        // The state line, not the log's echo of it (the log is passed on as output).
        bool sawResolve = false;
        for (const auto &line : output) {
            const QString text = line.at(0).toString();
            sawResolve |= text.startsWith(QLatin1String(">STATE:"))
                && text.contains(QLatin1String("RESOLVE"));
        }
        QVERIFY(!processStates.contains(OpenVpnProcessState_Unknown));
        QVERIFY(processStates.contains(OpenVpnProcessState_Connecting));
        QVERIFY(!sawResolve); // taken as a state word, not passed on as output
    }

    void wrongManagementPasswordGetsNoPrompt()
    {
        startOpenVpn();
        OpenVpnManager manager;
        manager.setUsername(TunnelFixture::user());
        manager.setPassword(TunnelFixture::password());
        acceptOnlyOpenVpn(manager);
        manager.setManagementPassword(QStringLiteral("guess"));
        manager.retryRefusedConnects(5000);
        QSignalSpy output(&manager, &OpenVpnManager::output);
        manager.startFullManagement(QStringLiteral("127.0.0.1"), port);
        // OpenVPN takes the following lines as more wrong passwords and hangs up.
        QTRY_VERIFY_WITH_TIMEOUT(manager.isManagerStopped(), 10000);
        QCOMPARE(manager.getVpnProcessState(), OpenVpnProcessState_None);
        for (const auto &line : output)
            QVERIFY(!line.at(0).toString().contains(QLatin1String("PASSWORD:Need")));
    }
};

ZAVIX_TUNNEL_TEST_MAIN(tst_OpenVpnManager)
#include "tst_openvpnmanager.moc"
