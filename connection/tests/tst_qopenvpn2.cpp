// The OpenVPN driver end to end: "config.ovpn" written from the templates, the
// OpenVPN stand-in of the program folder running the real OpenVPN, a real
// server in the fixture's namespace, the named exit event of platform/win.
// Runs from the program folder (the driver starts programs found there).
#include "connection/configfilewriter.h"
#include "connection/qopenvpn2.h"
#include "connection/v2rayprocess.h"
#include "core/settings.h"
#include "earlierclient.h"
#include "platform/win/winkernel.h"
#include "platform/win/winsim.h"
#include "system/systemhelper.h"
#include "tunnelfixture.h"
#include "v2rayfarend.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>

namespace {
using TunnelFixture::readFile;
using TunnelFixture::writeFile;

// The real OpenVPN that the stand-in with this process id runs.
qint64 realProgramOf(qint64 standIn)
{
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        for (const QByteArray &line : readFile("/proc/" + entry + "/status").split('\n')) {
            if (line.startsWith("PPid:") && line.mid(5).trimmed().toLongLong() == standIn)
                return entry.toLongLong();
        }
    }
    return 0;
}

// Whether a message containing a text was logged while the watch lived.
class MessageWatch
{
public:
    explicit MessageWatch(const QString &text)
    {
        watched = text;
        found = false;
        previous = qInstallMessageHandler(&MessageWatch::handle);
    }
    ~MessageWatch() { qInstallMessageHandler(previous); }
    MessageWatch(const MessageWatch &) = delete;
    MessageWatch &operator=(const MessageWatch &) = delete;
    bool seen() const { return found; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(watched))
            found = true;
        if (previous)
            previous(type, context, message);
    }
    static inline QString watched;
    static inline std::atomic<bool> found { false };
    static inline QtMessageHandler previous = nullptr;
};

// The OpenVPN stand-in and its child while the child has not yet become the real program
// (it runs the stand-in's own executable, between its fork and its exec); zeros otherwise.
QPair<qint64, qint64> standInHoldingItsChild()
{
    const QString standIn = QFileInfo(QOpenVPN2::executablePath()).canonicalFilePath();
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (QFile::symLinkTarget("/proc/" + entry + "/exe") != standIn)
            continue;
        for (const QByteArray &line : readFile("/proc/" + entry + "/status").split('\n')) {
            if (!line.startsWith("PPid:"))
                continue;
            const QByteArray parent = line.mid(5).trimmed();
            if (QFile::symLinkTarget("/proc/" + QString::fromLatin1(parent) + "/exe") == standIn)
                return { parent.toLongLong(), entry.toLongLong() };
        }
    }
    return { 0, 0 };
}

// Gone, or a zombie that holds no socket any more.
bool hasEnded(qint64 pid)
{
    const QByteArray status = readFile(QStringLiteral("/proc/%1/status").arg(pid));
    return status.isEmpty() || status.contains("State:\tZ") || status.contains("State:\tX");
}

// Nothing listens on OpenVPN's management port of this namespace.
bool managementPortFree()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, QOpenVPN2::managementPort);
}
} // namespace

class tst_QOpenVPN2 : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QString templates; // the real templates with this run's CA and key
    QString journal;
    V2RayFarEnd farEnd;

    OpenVpnConnectParams request(const QString &password)
    {
        OpenVpnConnectParams p;
        p.protocol = Constants::ProtocolType_OPENVPN256;
        p.serverIP = TunnelFixture::server();
        p.username = TunnelFixture::user();
        p.password = password;
        p.ovpnFile = QStringLiteral("config.ovpn");
        p.configPath = work.path();
        p.bWithReconnect = true;
        return p;
    }

    bool writeConfig(
        int kind, const QString &transport, bool viaV2Ray = false, bool echoServer = false)
    {
        ConfigFileWriter writer(work.path(), templates);
        const int port = echoServer             ? TunnelFixture::echoPort()
            : transport == QLatin1String("TCP") ? TunnelFixture::tcpPort()
                                                : TunnelFixture::udpPort();
        ProxyLocation::Ptr proxy(new ProxyLocation(
            QStringLiteral("1"), QString(), QString(), QString(), QString(), QString(), QString()));
        if (viaV2Ray) {
            if (farEnd.port() == 0 && !farEnd.start(work.path()))
                return false;
            proxy.reset(new ProxyLocation(QStringLiteral("7"), QStringLiteral("Test proxy"),
                QStringLiteral("127.0.0.1"), QString::number(farEnd.port()), V2RayFarEnd::userId,
                QStringLiteral("0"), V2RayFarEnd::path));
        }
        return writer.configureV2ProxyConfFile(proxy)
            && writer.makeOVPNFile(kind, transport, QString::number(port), TunnelFixture::server(),
                true, QString(), false, viaV2Ray ? QStringLiteral("127.0.0.1") : QString(),
                viaV2Ray ? QStringLiteral("10801") : QString(), {}, QString());
    }

    QStringList lastJournalArgs()
    {
        const QList<QByteArray> lines = readFile(journal).split('\n');
        for (int i = lines.size() - 1; i >= 0; --i)
            if (!lines.at(i).isEmpty())
                return QString::fromLocal8Bit(lines.at(i)).split(QLatin1Char('\t')).mid(1);
        return {};
    }

    static bool anyStandInRunning(QOpenVPN2 &driver) { return driver.isOpenVpnProcessRunning(); }

private slots:
    void initTestCase()
    {
        if (!TunnelFixture::available())
            QSKIP("needs root, /dev/net/tun and openvpn (network namespaces)");
        QVERIFY(work.isValid());
        // Events, journal and templates of this run only.
        WinSim::setStateDir(work.filePath(QStringLiteral("winsim")));
        journal = work.filePath(QStringLiteral("openvpn-journal.log"));
        qputenv("ZAVIX_OPENVPN_JOURNAL", journal.toLocal8Bit());

        templates = work.filePath(QStringLiteral("templates")) + QLatin1Char('/');
        QVERIFY(TunnelFixture::writeTemplates(templates));
        Settings::instance()->valueOrInit(QStringLiteral("useOpenVPNInsteadOpenSSL"), false);
    }

    void versionGate_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("supported");
        QTest::newRow("2.0.9") << "OpenVPN 2.0.9 i686-pc-mingw32" << false;
        QTest::newRow("1.6") << "OpenVPN 1.6" << false;
        QTest::newRow("2.4.7") << "OpenVPN 2.4.7 x86_64-w64-mingw32 [SSL (OpenSSL)]" << true;
        QTest::newRow("2.5") << "OpenVPN 2.5" << true;
        QTest::newRow("not openvpn") << "V2Ray 4.34.0" << false;
        QTest::newRow("real") << "" << true;
    }

    void versionGate()
    {
        QFETCH(QString, line);
        QFETCH(bool, supported);
        if (line.isEmpty())
            qunsetenv("ZAVIX_OPENVPN_VERSION_LINE");
        else
            qputenv("ZAVIX_OPENVPN_VERSION_LINE", line.toLocal8Bit());
        QOpenVPN2 driver;
        QCOMPARE(driver.initialize(), supported);
        qunsetenv("ZAVIX_OPENVPN_VERSION_LINE");
    }

    void adapterList()
    {
        QOpenVPN2 driver;
        QVERIFY(driver.showAdapters());
        qputenv("ZAVIX_OPENVPN_NO_ADAPTERS", "1");
        QVERIFY(!driver.showAdapters());
        qunsetenv("ZAVIX_OPENVPN_NO_ADAPTERS");
    }

    void connectAndDisconnect_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("lowerMTU");
        QTest::addColumn<bool>("wintun");
        QTest::addColumn<bool>("viaV2Ray");
        // The server pushes options that spell state words and a prompt: OpenVPN's log shows
        // them as it receives them, before the tunnel is up.
        QTest::addColumn<bool>("echoServer");
        QTest::newRow("256 udp") << 256 << "UDP" << false << false << false << false;
        QTest::newRow("128 tcp, lower mtu") << 128 << "TCP" << true << false << false << false;
        QTest::newRow("xor udp, wintun") << 258 << "UDP" << false << true << false << false;
        QTest::newRow("256 tcp through v2ray") << 256 << "TCP" << false << false << true << false;
        QTest::newRow("256 udp, server pushes state words and a prompt")
            << 256 << "UDP" << false << false << false << true;
    }

    void connectAndDisconnect()
    {
        QFETCH(int, kind);
        QFETCH(QString, transport);
        QFETCH(bool, lowerMTU);
        QFETCH(bool, wintun);
        QFETCH(bool, viaV2Ray);
        QFETCH(bool, echoServer);
        if (viaV2Ray && QStandardPaths::findExecutable("v2ray").isEmpty())
            QSKIP("v2ray not installed");
        QVERIFY(writeConfig(kind, transport, viaV2Ray, echoServer));

        QOpenVPN2 driver;
        QList<Constants::ConnectState> states;
        connect(&driver, &ConnectStateObject::stateChanged, this,
            [&](Constants::ConnectState, Constants::ConnectState s) { states << s; });
        QSignalSpy errors(&driver, &ConnectStateObject::error);
        OpenVpnConnectParams p = request(TunnelFixture::password());
        p.lowerMTU = lowerMTU;
        p.openVpnWintun = wintun;
        p.withV2RayProxy = viaV2Ray;

        QVERIFY(driver.connect(p));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Connected);
        // Connected only once the tunnel is up.
        QVERIFY2(readFile(work.filePath(QStringLiteral("openvpn.log")))
                     .contains("Initialization Sequence Completed"),
            "Connected before the tunnel is up");
        QCOMPARE(errors.count(), 0);
        // Straight up: no Disconnected while OpenVPN works its way through its states.
        QCOMPARE(states,
            QList<Constants::ConnectState>(
                { Constants::ConnectState_Connecting, Constants::ConnectState_Connected }));

        QStringList expected { "--management", "127.0.0.1", "7506" };
        const QStringList args = lastJournalArgs();
        QVERIFY(args.size() > 4);
        const QString secretFile = args.at(3);
        QVERIFY(secretFile.startsWith(work.path()));
        QVERIFY2(!QFile::exists(secretFile), "the management password file was left behind");
        expected << secretFile << "--management-query-passwords"
                 << "--service"
                 << "qopenvpn_exit_event_0"
                 << "0"
                 << "--config"
                 << "config.ovpn"
                 << "--persist-remote-ip";
        if (lowerMTU)
            expected << "--mssfix"
                     << "1245";
        if (wintun)
            expected << "--windows-driver"
                     << "wintun";
        QCOMPARE(args, expected);
        QCOMPARE(driver.lastArguments(), expected);

        driver.disconnect();
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        QCOMPARE(states.last(), Constants::ConnectState_Disconnected);
        QVERIFY(states.contains(Constants::ConnectState_Disconnecting));
        QVERIFY2(!anyStandInRunning(driver), "OpenVPN still runs after disconnect");
        driver.disconnect(); // nothing the second time
    }

    void wrongPasswordIsReported()
    {
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        QOpenVPN2 driver;
        QSignalSpy errors(&driver, &ConnectStateObject::error);
        QVERIFY(!driver.connect(request(QStringLiteral("wrong password"))));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), errorAuthFailed);
        QTRY_VERIFY_WITH_TIMEOUT(!anyStandInRunning(driver), 10000);
    }

    // A disconnect asked for while the attach still waits ends the attempt and
    // leaves no program behind; one asked for before the attach began (while the
    // program starts, or before the request was taken up) is not forgotten. So is an
    // end that reaches the program while it holds its child between the fork and the
    // exec of the real OpenVPN (a slow process start): the exit event set (the cancel),
    // or SIGTERM to the program itself.
    void cancelledAttachStopsTheProgram_data()
    {
        QTest::addColumn<int>("cancelAfterMs");
        // "event" or "signal": the end comes between the fork and the exec.
        QTest::addColumn<QString>("betweenForkAndExec");
        QTest::newRow("while the attach waits") << 400 << QString();
        QTest::newRow("before the connect begins") << -1 << QString();
        QTest::newRow("exit event set between the fork and the exec") << 0 << "event";
        QTest::newRow("SIGTERM to the program between the fork and the exec") << 0 << "signal";
    }

    void cancelledAttachStopsTheProgram()
    {
        QFETCH(int, cancelAfterMs);
        QFETCH(QString, betweenForkAndExec);
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        // The child is held long enough before its exec to be found there.
        if (!betweenForkAndExec.isEmpty())
            qputenv("ZAVIX_OPENVPN_STALL", "exec:3000");
        const auto stallBack = qScopeGuard([] { qunsetenv("ZAVIX_OPENVPN_STALL"); });
        QOpenVPN2 driver;
        QList<Constants::ConnectState> states;
        connect(&driver, &ConnectStateObject::stateChanged, this,
            [&](Constants::ConnectState, Constants::ConnectState s) { states << s; });
        const int startsBefore = readFile(journal).count("--config");
        QPair<qint64, qint64> held { 0, 0 };
        QTimer lookForTheChild;
        if (!betweenForkAndExec.isEmpty()) {
            connect(&lookForTheChild, &QTimer::timeout, this, [&] {
                held = standInHoldingItsChild();
                if (held.first == 0)
                    return;
                lookForTheChild.stop();
                if (betweenForkAndExec == QLatin1String("event"))
                    driver.cancelAttach();
                else
                    ::kill(pid_t(held.first), SIGTERM);
            });
            lookForTheChild.start(5);
        } else if (cancelAfterMs < 0) {
            driver.cancelAttach();
        } else {
            QTimer::singleShot(cancelAfterMs, &driver, [&] { driver.cancelAttach(); });
        }
        QVERIFY(!driver.connect(request(TunnelFixture::password())));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        if (cancelAfterMs < 0) {
            QVERIFY(!states.contains(Constants::ConnectState_Connected));
            QCOMPARE(readFile(journal).count("--config"), startsBefore);
        }
        if (!betweenForkAndExec.isEmpty()) {
            QVERIFY2(held.first > 0, "the program's child was not seen before its exec");
            // The child ends (it never becomes an OpenVPN left running), and so does the
            // program; the management port is free for the next case.
            QTRY_VERIFY_WITH_TIMEOUT(hasEnded(held.second), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(hasEnded(held.first), 10000);
            QVERIFY(!states.contains(Constants::ConnectState_Connected));
            QTRY_VERIFY_WITH_TIMEOUT(managementPortFree(), 10000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!anyStandInRunning(driver), 10000);
    }

    // Whatever took the management port first (OpenVPN then cannot open it)
    // hears nothing: no management password, no user name, no password; and
    // what it says does not make the driver report Connected. Nor does the
    // OpenVPN program itself, run by another with a management port of its own,
    // when it is not the process this client recorded as its own; and a connect
    // tells at once why it failed, though that program runs on.
    void squatterHearsNothing_data()
    {
        QTest::addColumn<bool>("starting");
        QTest::addColumn<QString>("squatterKind");
        QTest::newRow("connect starts OpenVPN") << true << "listener";
        QTest::newRow("attach to an OpenVPN found running") << false << "listener";
        QTest::newRow("the OpenVPN program itself, not recorded") << false << "openvpn";
        QTest::newRow("the OpenVPN program itself, at the recorded id but started later")
            << false << "openvpn at recorded id";
        QTest::newRow("connect, the OpenVPN program itself on the port") << true << "openvpn";
    }

    void squatterHearsNothing()
    {
        QFETCH(bool, starting);
        QFETCH(QString, squatterKind);
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        if (squatterKind != QLatin1String("listener")) {
            openVpnSquatterHearsNothing(squatterKind, starting);
            return;
        }
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, QOpenVPN2::managementPort));
        QList<QTcpSocket *> peers;
        QByteArray heard;
        connect(&squatter, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *peer = squatter.nextPendingConnection()) {
                peers << peer;
                connect(peer, &QTcpSocket::readyRead, this,
                    [&heard, peer] { heard += peer->readAll(); });
                peer->write(">INFO:OpenVPN Management Interface Version 5 -- type 'help'\r\n"
                            ">PASSWORD:Need 'Auth' username/password\r\n"
                            ">STATE:1797098375,CONNECTED,SUCCESS,10.8.0.2,10.231.0.1,1194,,\r\n");
            }
        });

        QOpenVPN2 driver;
        QList<Constants::ConnectState> states;
        connect(&driver, &ConnectStateObject::stateChanged, this,
            [&](Constants::ConnectState, Constants::ConnectState s) { states << s; });
        QSignalSpy errors(&driver, &ConnectStateObject::error);
        qint64 found = 0;
        if (starting) {
            QVERIFY(!driver.connect(request(TunnelFixture::password())));
            QCOMPARE(errors.count(), 1);
            QVERIFY2(errors.at(0).at(0).toString().contains(QLatin1String("7506")),
                qPrintable(errors.at(0).at(0).toString()));
            // The OpenVPN started gives up on the port at once: whether the driver reached
            // the squatter before that is a matter of speed, that it said nothing is not.
        } else {
            // Found by its path; its own management port is elsewhere. It waits there for a
            // client that releases it and gives it the credentials (asked of the terminal
            // instead, it would end at once). Started with the exit event, as one of ours.
            const QString log = work.filePath(QStringLiteral("found.log"));
            QFile::remove(log);
            QVERIFY(QProcess::startDetached(QOpenVPN2::executablePath(),
                { "--management", "127.0.0.1", QString::number(TunnelFixture::freeLoopbackPort()),
                    "--management-hold", "--management-query-passwords", "--service",
                    "qopenvpn_exit_event_0", "0", "--config", "config.ovpn", "--log", log },
                work.path(), &found));
            QTRY_VERIFY(readFile(log).contains("MANAGEMENT: TCP Socket listening"));
            QVERIFY(driver.isOpenVpnProcessRunning());
            // Recorded by the earlier run: the take-over goes as far as the port.
            QOpenVPN2::rememberProgram(found, QStringLiteral("left-behind"));
            driver.setCredentials(TunnelFixture::user(), TunnelFixture::password());
            QVERIFY(!driver.doAttach(5, true));
            QVERIFY(!peers.isEmpty());
        }
        for (QTcpSocket *peer : peers)
            QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(heard, QByteArray());
        QVERIFY(!states.contains(Constants::ConnectState_Connected));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        if (found > 0)
            ::kill(pid_t(found), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!anyStandInRunning(driver), 10000);
    }

    void openVpnSquatterHearsNothing(const QString &kind, bool starting)
    {
        const QString log = work.filePath(QStringLiteral("squatter.log"));
        QFile::remove(log);
        qint64 squatter = 0;
        QVERIFY(QProcess::startDetached(QOpenVPN2::executablePath(),
            { "--management", "127.0.0.1", QString::number(QOpenVPN2::managementPort),
                "--management-query-passwords", "--config", "config.ovpn", "--log", log, "--verb",
                "4" },
            work.path(), &squatter));
        // Gone also when a check fails: it would hold the port for the tests after this one.
        const auto endSquatter = qScopeGuard([squatter] { ::kill(pid_t(squatter), SIGTERM); });
        QTRY_VERIFY(readFile(log).contains("MANAGEMENT: TCP Socket listening"));
        Settings *settings = Settings::instance();
        if (kind == QLatin1String("openvpn at recorded id")) {
            // As if this id was our OpenVPN's once, and the squatter was given it later.
            QOpenVPN2::rememberProgram(squatter, QStringLiteral("our-secret"));
            settings->setValue(QStringLiteral("openvpnrun_starttime"),
                settings->value(QStringLiteral("openvpnrun_starttime")).toULongLong() - 1);
        } else {
            settings->remove(QStringLiteral("openvpnrun_pid"));
            settings->remove(QStringLiteral("openvpnrun_starttime"));
            settings->remove(QStringLiteral("openvpnrun_managementsecret"));
        }
        Settings::instance()->writeEncrypted(QStringLiteral("username"), TunnelFixture::user());
        Settings::instance()->writeEncrypted(QStringLiteral("password"), TunnelFixture::password());

        QOpenVPN2 driver;
        QList<Constants::ConnectState> states;
        connect(&driver, &ConnectStateObject::stateChanged, this,
            [&](Constants::ConnectState, Constants::ConnectState s) { states << s; });
        QTRY_VERIFY(driver.isOpenVpnProcessRunning());
        if (starting) {
            // Our OpenVPN cannot open the port and ends: the connect says so as soon as it
            // has, not once a wait for that other program has run out.
            QSignalSpy errors(&driver, &ConnectStateObject::error);
            MessageWatch gaveUp("can't disconnect");
            QVERIFY(!driver.connect(request(TunnelFixture::password())));
            QCOMPARE(errors.count(), 1);
            QVERIFY2(errors.at(0).at(0).toString().contains(QLatin1String("7506")),
                qPrintable(errors.at(0).at(0).toString()));
            QVERIFY(!gaveUp.seen());
        } else {
            QVERIFY(!driver.attachWithSavedCredentials(5, true));
        }
        QVERIFY(!states.contains(Constants::ConnectState_Connected));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        // Not ours: neither driven nor ended.
        QVERIFY(!hasEnded(squatter));
        // A connect may reach it (its own OpenVPN could not take the port): it says nothing.
        QVERIFY2(
            !readFile(log).contains(starting ? "MANAGEMENT: CMD" : "MANAGEMENT: Client connected"),
            readFile(log).constData());
        ::kill(pid_t(squatter), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!anyStandInRunning(driver), 10000);
    }

    // A connect that cannot work tells the user why, after the change to Disconnected.
    void failedConnectSaysWhy_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("configuration OpenVPN refuses") << "bad option"
                                                       << "OpenVPN did not accept its settings: ";
        QTest::newRow("no folder for the management password")
            << "no folder"
            << "the file for its management password cannot be written";
        QTest::newRow("password beyond Latin-1") << "latin1"
                                                 << "Latin-1";
    }

    void failedConnectSaysWhy()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        OpenVpnConnectParams p = request(TunnelFixture::password());
        if (setup == QLatin1String("bad option")) {
            const QString config = work.filePath(QStringLiteral("config.ovpn"));
            QVERIFY(writeFile(config, readFile(config) + "this-is-not-an-option\n"));
        } else if (setup == QLatin1String("no folder")) {
            p.configPath = work.filePath(QStringLiteral("no-such-folder"));
        } else {
            p.password = QString::fromUtf8("p\u00e4ssw\u00f6rd\u20ac");
        }
        const int startsBefore = readFile(journal).count("--config");

        QOpenVPN2 driver;
        QStringList texts;
        QList<Constants::ConnectState> stateAtError;
        connect(&driver, &ConnectStateObject::error, this, [&](QString text) {
            texts << text;
            stateAtError << driver.connectState();
        });
        QVERIFY(!driver.connect(p));
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().contains(reason), qPrintable(texts.first()));
        QCOMPARE(stateAtError.first(), Constants::ConnectState_Disconnected);
        if (setup == QLatin1String("bad option"))
            QVERIFY2(texts.first().contains(QLatin1String("this-is-not-an-option")),
                qPrintable(texts.first()));
        else
            QCOMPARE(readFile(journal).count("--config"), startsBefore); // nothing started
        QTRY_VERIFY_WITH_TIMEOUT(!anyStandInRunning(driver), 10000);
    }

    // The tunnel is the OpenVPN process's: once that process is gone it is not
    // Connected, even while its management connection lives on (the real program
    // is frozen here, so it holds the socket and says nothing).
    void processGoneIsNotConnected()
    {
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        QOpenVPN2 driver;
        QVERIFY(driver.connect(request(TunnelFixture::password())));
        const qint64 real = realProgramOf(driver.pid());
        QVERIFY(real > 0);
        ::kill(pid_t(real), SIGSTOP);
        ::kill(pid_t(driver.pid()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(
            driver.connectState(), Constants::ConnectState_Disconnected, 5000);
        ::kill(pid_t(real), SIGKILL);
        // Its management port is free for the next test once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(hasEnded(real), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!anyStandInRunning(driver), 10000);
    }

    // The LibreSSL setting names the program of the next connect; changed while a tunnel runs
    // (the user's switch, held until a connect had started), the tunnel's program is still the
    // driver's own: a disconnect waits for it, and it has ended when the disconnect returns.
    void settingChangedUnderTheTunnel()
    {
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        QOpenVPN2 driver;
        QVERIFY(driver.connect(request(TunnelFixture::password())));
        const qint64 program = driver.pid();
        QVERIFY(program > 0);
        Settings::instance()->setValue(QStringLiteral("useOpenVPNInsteadOpenSSL"), true);
        const auto back = qScopeGuard([] {
            Settings::instance()->setValue(QStringLiteral("useOpenVPNInsteadOpenSSL"), false);
        });
        QVERIFY(anyStandInRunning(driver));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Connected);
        driver.disconnect();
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        QVERIFY2(hasEnded(program), "the disconnect did not wait for its OpenVPN");
    }

    // An OpenVPN that is ending lets go of its executable before it has ended (it still closes
    // its TUN device and sockets, which takes long on a busy machine): shown here by an
    // executable that cannot be read. The disconnect waits until the program has ended all the
    // same.
    void disconnectWaitsForAnEndingProgram()
    {
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        QOpenVPN2 driver;
        QVERIFY(driver.connect(request(TunnelFixture::password())));
        const qint64 program = driver.pid();
        QVERIFY(program > 0);
        const QString name
            = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(program)))
                  .fileName();
        QVERIFY(!name.isEmpty());
        WinSim::updateState([&name](QJsonObject &state) {
            state.insert(QStringLiteral("process"),
                QJsonObject { { QStringLiteral("denyModule"), QJsonArray { name } } });
            return true;
        });
        const auto back = qScopeGuard([] {
            WinSim::updateState([](QJsonObject &state) {
                state.remove(QStringLiteral("process"));
                return true;
            });
        });
        QCOMPARE(driver.connectState(), Constants::ConnectState_Connected);
        driver.disconnect();
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        QVERIFY2(hasEnded(program), "the disconnect did not wait for its OpenVPN");
    }

    // A program left running by an earlier client run (same command line, its
    // exit event, its process and management secret recorded) is taken over and
    // stopped. One whose secret the record does not hold (an earlier client
    // ended before it stored it) cannot be driven: it is ended, not left to hold
    // the management port and its tunnel. One that the earlier client asked to
    // end (its exit event set, killed during its disconnect) still reports its
    // tunnel up while it tells the server it goes: it is not taken over, and ends.
    void attachToAProgramLeftRunning_data()
    {
        QTest::addColumn<bool>("secretRecorded");
        QTest::addColumn<bool>("askedToEnd");
        QTest::newRow("secret recorded: taken over") << true << false;
        QTest::newRow("secret not recorded: ended") << false << false;
        QTest::newRow("asked to end: not taken over") << true << true;
    }

    void attachToAProgramLeftRunning()
    {
        QFETCH(bool, secretRecorded);
        QFETCH(bool, askedToEnd);
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        const QString secret = QStringLiteral("left-behind-secret");
        const QString secretFile = work.filePath(QStringLiteral("earlier.pw"));
        QVERIFY(writeFile(secretFile, secret.toLatin1() + '\n'));
        Settings::instance()->writeEncrypted(QStringLiteral("username"), TunnelFixture::user());
        Settings::instance()->writeEncrypted(QStringLiteral("password"), TunnelFixture::password());

        // The earlier client's exit event, held open as that client would.
        HANDLE earlierEvent = CreateEventW(nullptr, TRUE, FALSE, u"qopenvpn_exit_event_0");
        QVERIFY(earlierEvent);
        const int startsBefore = readFile(journal).count('\n');
        qint64 pid = 0;
        QVERIFY(QProcess::startDetached(QOpenVPN2::executablePath(),
            { "--management", "127.0.0.1", "7506", secretFile, "--management-query-passwords",
                "--service", "qopenvpn_exit_event_0", "0", "--config", "config.ovpn" },
            work.path(), &pid));
        QOpenVPN2::rememberProgram(pid, secretRecorded ? secret : QStringLiteral("an-older-one"));
        // Owned by the earlier client, which has ended (a process that is gone).
        Settings::instance()->setValue(QStringLiteral("openvpnrun_ownerstarttime"), 1);

        QOpenVPN2 driver;
        QTRY_VERIFY(driver.isOpenVpnProcessRunning());
        QString message;
        if (askedToEnd) {
            // The earlier client: connected, then its disconnect sets the exit event and
            // OpenVPN begins to tell the server, and the client is gone.
            QVERIFY(connectAsEarlierClient(pid, secret, QOpenVPN2::managementPort));
            const qint64 real = realProgramOf(pid);
            QVERIFY(SetEvent(earlierEvent));
            CloseHandle(earlierEvent);
            QList<Constants::ConnectState> states;
            connect(&driver, &ConnectStateObject::stateChanged, this,
                [&](Constants::ConnectState, Constants::ConnectState s) { states << s; });
            QVERIFY(!driver.attachWithSavedCredentials(60, true, &message));
            // Looked at once it has ended: never Connected on the way.
            QTRY_VERIFY_WITH_TIMEOUT(hasEnded(real), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!driver.isOpenVpnProcessRunning(), 10000);
            QVERIFY(!states.contains(Constants::ConnectState_Connected));
            QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
            QVERIFY(!Settings::instance()->contains(QStringLiteral("openvpnrun_pid")));
            QCOMPARE(readFile(journal).count('\n'), startsBefore + 1); // nothing started
            return;
        }
        if (!secretRecorded) {
            CloseHandle(earlierEvent); // that client is gone
            QVERIFY(!driver.attachWithSavedCredentials(60, true, &message));
            QVERIFY(!driver.isOpenVpnProcessRunning());
            QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
            QVERIFY(!Settings::instance()->contains(QStringLiteral("openvpnrun_pid")));
            return;
        }
        QVERIFY2(driver.attachWithSavedCredentials(60, true, &message), qPrintable(message));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Connected);
        QCOMPARE(readFile(journal).count('\n'), startsBefore + 1); // only the earlier start
        // Taken over, it is this run's: a later start finds this run owning it.
        QCOMPARE(
            QOpenVPN2::recordedOwner(*Settings::instance()), QCoreApplication::applicationPid());
        CloseHandle(earlierEvent);

        driver.disconnect();
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(!driver.isOpenVpnProcessRunning(), 10000);
    }

    // The record names the client run that owns the program, by its id and start time: a later
    // start finds that run only while it and the program run, never a process that got its id
    // since, nor any run for a record of an earlier version (which names none).
    void recordNamesItsOwner_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("owned");
        QTest::newRow("recorded by this run") << QString() << true;
        QTest::newRow("record of an earlier version") << "no owner" << false;
        QTest::newRow("owner's id taken by another process") << "owner reused" << false;
        QTest::newRow("program's id taken by another process") << "program reused" << false;
        QTest::newRow("program ended") << "program ended" << false;
    }

    void recordNamesItsOwner()
    {
        QFETCH(QString, change);
        QFETCH(bool, owned);
        QProcess program;
        program.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        QVERIFY(program.waitForStarted());
        QOpenVPN2::rememberProgram(program.processId(), QString());
        Settings *settings = Settings::instance();
        const auto later = [settings](const QString &key) {
            settings->setValue(key, settings->value(key).toULongLong() + 1);
        };
        if (change == QLatin1String("no owner")) {
            settings->remove(QStringLiteral("openvpnrun_ownerpid"));
            settings->remove(QStringLiteral("openvpnrun_ownerstarttime"));
        } else if (change == QLatin1String("owner reused")) {
            later(QStringLiteral("openvpnrun_ownerstarttime"));
        } else if (change == QLatin1String("program reused")) {
            later(QStringLiteral("openvpnrun_starttime"));
        } else if (change == QLatin1String("program ended")) {
            program.kill();
            QVERIFY(program.waitForFinished());
        }
        QCOMPARE(
            QOpenVPN2::recordedOwner(*settings), owned ? QCoreApplication::applicationPid() : 0);
        program.kill();
        program.waitForFinished();
    }

    // The program ending under a live tunnel reads as Disconnected, and the
    // next disconnect has nothing left to wait for.
    void programEndingUnderItReadsDisconnected()
    {
        QVERIFY(writeConfig(256, QStringLiteral("UDP")));
        QOpenVPN2 driver;
        QVERIFY(driver.connect(request(TunnelFixture::password())));
        QVERIFY(driver.pid() > 0);
        ::kill(pid_t(driver.pid()), SIGKILL); // the stand-in; the real program follows it
        QTRY_COMPARE_WITH_TIMEOUT(
            driver.connectState(), Constants::ConnectState_Disconnected, 15000);
        QElapsedTimer timer;
        timer.start();
        driver.disconnect();
        QVERIFY(timer.elapsed() < 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!anyStandInRunning(driver), 10000);
    }

    // The V2Ray a tunnel goes through, started by this driver or taken over from an earlier
    // run with its OpenVPN, ends with the tunnel, whatever ended it: OpenVPN dying (killed by
    // its process id), a disconnect, the client closing (the driver destroyed) once connected
    // or once OpenVPN has died, a take-over that fails, a login the server refuses. Its record
    // goes with it, and no OpenVPN is left.
    void v2RayEndsWithItsTunnel_data()
    {
        QTest::addColumn<bool>("takenOver");
        QTest::addColumn<QString>("end");
        for (const bool takenOver : { false, true }) {
            const char *source = takenOver ? "taken over" : "started";
            for (const char *end :
                { "openvpn dies", "disconnect", "client closes", "openvpn dies, client closes" })
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(source, end)))
                    << takenOver << QString::fromLatin1(end);
        }
        QTest::newRow("taken over, take-over fails") << true << "take-over fails";
        QTest::newRow("started, login refused") << false << "login refused";
    }

    void v2RayEndsWithItsTunnel()
    {
        QFETCH(bool, takenOver);
        QFETCH(QString, end);
        if (QStandardPaths::findExecutable("v2ray").isEmpty())
            QSKIP("v2ray not installed");
        QVERIFY(writeConfig(256, QStringLiteral("TCP"), true));
        // An OpenVPN of an earlier case may still be telling its server that it goes.
        QTRY_VERIFY_WITH_TIMEOUT(managementPortFree(), 15000);
        const QString secret = QStringLiteral("earlier-run-secret");
        qint64 v2Ray = 0;
        qint64 openVpn = 0;
        // A row that failed leaves nothing running for the next one.
        const auto leftovers = qScopeGuard([&] {
            if (!QTest::currentTestFailed())
                return;
            for (qint64 pid : { v2Ray, openVpn })
                if (pid > 0 && !hasEnded(pid))
                    ::kill(pid_t(pid), SIGKILL);
        });
        auto driver = std::make_unique<QOpenVPN2>();
        if (takenOver) {
            // What an earlier run left: its V2Ray and its OpenVPN through it, both recorded,
            // the tunnel up, the run gone.
            QVERIFY(QProcess::startDetached(SystemHelper::instance()->v2RayExecutablePath(),
                { "-c", "proxy.json" }, work.path(), &v2Ray));
            V2RayProcess::rememberProgram(v2Ray);
            const QString secretFile = work.filePath(QStringLiteral("earlier.pw"));
            QVERIFY(writeFile(secretFile, secret.toLatin1() + '\n'));
            HANDLE earlierEvent = CreateEventW(nullptr, TRUE, FALSE, u"qopenvpn_exit_event_0");
            QVERIFY(earlierEvent);
            QVERIFY(QProcess::startDetached(QOpenVPN2::executablePath(),
                { "--management", "127.0.0.1", "7506", secretFile, "--management-query-passwords",
                    "--service", "qopenvpn_exit_event_0", "0", "--config", "config.ovpn" },
                work.path(), &openVpn));
            QOpenVPN2::rememberProgram(openVpn,
                end == QLatin1String("take-over fails") ? QStringLiteral("an-older-one") : secret);
            const bool up = connectAsEarlierClient(openVpn, secret, QOpenVPN2::managementPort);
            CloseHandle(earlierEvent);
            QVERIFY(up);
            Settings::instance()->writeEncrypted(QStringLiteral("username"), TunnelFixture::user());
            Settings::instance()->writeEncrypted(
                QStringLiteral("password"), TunnelFixture::password());
            const bool attached = driver->attachWithSavedCredentials(60, true);
            if (end == QLatin1String("take-over fails")) {
                QVERIFY(!attached);
            } else {
                QVERIFY(attached);
                QCOMPARE(driver->v2RayPid(), v2Ray);
            }
        } else {
            OpenVpnConnectParams p
                = request(end == QLatin1String("login refused") ? QStringLiteral("wrong password")
                                                                : TunnelFixture::password());
            p.withV2RayProxy = true;
            // Its V2Ray, seen while it ran (a connect that fails has ended it on return).
            QOpenVPN2 *raw = driver.get();
            QObject::connect(raw, &ConnectStateObject::stateChanged, raw, [raw, &v2Ray] {
                if (raw->v2RayPid() > 0)
                    v2Ray = raw->v2RayPid();
            });
            const bool connected = driver->connect(p);
            QCOMPARE(connected, end != QLatin1String("login refused"));
            openVpn = driver->pid();
        }
        QVERIFY(v2Ray > 0);
        QVERIFY(openVpn > 0);
        const qint64 realOpenVpn = realProgramOf(openVpn);

        if (end.startsWith(QLatin1String("openvpn dies"))) {
            ::kill(pid_t(openVpn), SIGKILL); // the stand-in; the real program follows it
            QTRY_COMPARE_WITH_TIMEOUT(
                driver->connectState(), Constants::ConnectState_Disconnected, 15000);
        } else if (end == QLatin1String("disconnect")) {
            driver->disconnect();
        }
        if (end.endsWith(QLatin1String("client closes")))
            driver.reset();
        if (end == QLatin1String("openvpn dies")) {
            // Nothing more is asked of the driver: the tunnel's end is enough.
            QTRY_VERIFY2_WITH_TIMEOUT(hasEnded(v2Ray), "V2Ray outlives its tunnel", 10000);
        } else {
            // Gone by the time the end returns.
            QVERIFY2(hasEnded(v2Ray), "V2Ray outlives its tunnel");
        }
        QVERIFY(!Settings::instance()->contains(QStringLiteral("v2rayrun_pid")));
        QTRY_VERIFY_WITH_TIMEOUT(hasEnded(openVpn), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(realOpenVpn <= 0 || hasEnded(realOpenVpn), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !Settings::instance()->contains(QStringLiteral("openvpnrun_pid")), 10000);
    }

    // No OpenVPN runs: the attach fails at once. A V2Ray that an earlier run left has nothing
    // left to carry (that run's OpenVPN, asked to end, has ended since the start looked): it is
    // ended, and its record with it.
    void attachWithoutProgramFailsAtOnce_data()
    {
        QTest::addColumn<bool>("v2RayLeft");
        QTest::newRow("nothing left") << false;
        QTest::newRow("an earlier run's V2Ray left") << true;
    }

    void attachWithoutProgramFailsAtOnce()
    {
        QFETCH(bool, v2RayLeft);
        qint64 v2Ray = 0;
        if (v2RayLeft) {
            if (QStandardPaths::findExecutable("v2ray").isEmpty())
                QSKIP("v2ray not installed");
            QVERIFY(writeConfig(256, QStringLiteral("UDP"), true));
            QVERIFY(QProcess::startDetached(SystemHelper::instance()->v2RayExecutablePath(),
                { "-c", "proxy.json" }, work.path(), &v2Ray));
            V2RayProcess::rememberProgram(v2Ray);
            QVERIFY(Settings::instance()->value(QStringLiteral("v2rayrun_starttime")).toULongLong()
                != 0);
        }
        const auto endV2Ray = qScopeGuard([v2Ray] {
            if (v2Ray > 0)
                ::kill(pid_t(v2Ray), SIGKILL);
        });
        QOpenVPN2 driver;
        QVERIFY(!driver.isOpenVpnProcessRunning());
        QVERIFY(!driver.doAttach(60, true));
        QCOMPARE(driver.connectState(), Constants::ConnectState_Disconnected);
        if (v2RayLeft) {
            QTRY_VERIFY_WITH_TIMEOUT(hasEnded(v2Ray), 10000);
            QVERIFY(!Settings::instance()->contains(QStringLiteral("v2rayrun_pid")));
        }
    }
};

ZAVIX_TUNNEL_TEST_MAIN(tst_QOpenVPN2)
#include "tst_qopenvpn2.moc"
