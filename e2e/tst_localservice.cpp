// The local service seen from inside its client namespace, as the client will
// see it: every document the client asks for (its own address lists) over HTTPS
// with the service's CA as the only trusted root, read by the client's own
// readers; every location's latency; a real OpenVPN connect to every server
// with the client's templates and configuration writer, one of them through the
// V2Ray far end; the way out to the internet, with the home address and through
// a tunnel with the site's exit address; and nothing left over after the end,
// also after a run that was killed outright.
#include "localservice.h"
#include "processalive.h"

#include "connection/configfilewriter.h"
#include "core/settings.h"
#include "services/getexternaliptask.h"
#include "services/getnewstask.h"
#include "services/locationsparser.h"
#include "services/updatemanager.h"
#include "services/v2rayproxylocations.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

QString sbinProgram(const QString &name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(
               name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") })
                           : found;
}

QStringList hostNamespaces()
{
    QProcess ip;
    ip.start(
        sbinProgram(QStringLiteral("ip")), { QStringLiteral("netns"), QStringLiteral("list") });
    ip.waitForFinished(10000);
    QStringList names;
    for (const QByteArray &line : ip.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            names << QString::fromLocal8Bit(line.split(' ').first());
    }
    return names;
}

QList<qint64> namespacePids(const QStringList &namespaces)
{
    QList<qint64> pids;
    for (const QString &ns : namespaces) {
        QProcess ip;
        ip.start(sbinProgram(QStringLiteral("ip")),
            { QStringLiteral("netns"), QStringLiteral("pids"), ns });
        ip.waitForFinished(10000);
        for (const QByteArray &line : ip.readAllStandardOutput().split('\n')) {
            if (!line.trimmed().isEmpty())
                pids << line.trimmed().toLongLong();
        }
    }
    return pids;
}

// One OpenVPN client of the connect test.
struct Client
{
    QString name;
    int kind;
    QString transport;
    QString port;
    QString host;
    bool libre = false;
    bool viaV2Ray = false;
    std::unique_ptr<QProcess> process;
    QByteArray log;
};

} // namespace

class tst_LocalService : public QObject
{
    Q_OBJECT

private:
    LocalService service;
    QTemporaryDir work;

    QByteArray runInClient(
        const QString &program, const QStringList &args, int *exitCode, int timeoutMs = 15000)
    {
        QProcess p;
        service.prepareInClient(p, program, args);
        p.start();
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            *exitCode = -1;
        } else {
            *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        }
        return p.readAllStandardOutput() + p.readAllStandardError();
    }

    bool tcpReachable(const QString &host, int port)
    {
        int rc = 0;
        runInClient(QStringLiteral("bash"),
            { QStringLiteral("-c"), QStringLiteral("echo >/dev/tcp/%1/%2").arg(host).arg(port) },
            &rc, 5000);
        return rc == 0;
    }

    // The external-IP document as the client reads it.
    GetExternalIpResult externalIp()
    {
        int rc = 0;
        const QByteArray body = runInClient(QStringLiteral("curl"),
            { QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--max-time"),
                QStringLiteral("10"), Settings::geoServiceUrl() },
            &rc);
        GetExternalIpResult result;
        if (rc != 0)
            result.errors << QString::fromLocal8Bit(body);
        else
            parseExternalIp(body, result);
        return result;
    }

    // Starts, in the service's client namespace, a process that ignores SIGTERM and holds 1 GB
    // of memory it has written; true once it has.
    static bool startSlowToEnd(const LocalService &s, QProcess &process)
    {
        s.prepareInClient(process, QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import signal, time\n"
                               "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                               "held = bytearray(1 << 30)\n"
                               "for i in range(0, len(held), 4096): held[i] = 1\n"
                               "print('held', flush=True)\n"
                               "time.sleep(600)\n") });
        process.start();
        QByteArray output;
        while (!output.contains("held\n") && process.waitForReadyRead(30000))
            output += process.readAllStandardOutput();
        return output.contains("held\n");
    }

    // With `routes`, OpenVPN sets the routes of its configuration (one client at a
    // time then), and `gateway` gives the server a host route through it.
    void startOpenVpn(
        Client &c, const QString &password, bool routes = false, const QString &gateway = {})
    {
        const QString dir = work.path() + QLatin1Char('/') + c.name;
        QVERIFY(QDir().mkpath(dir));
        ConfigFileWriter writer(dir);
        writer.setOptionLibreSSL(c.libre);
        QVERIFY(writer.makeOVPNFile(c.kind, c.transport, c.port, c.host, true, gateway, false,
            c.viaV2Ray ? QStringLiteral("127.0.0.1") : QString(),
            c.viaV2Ray ? QStringLiteral("10801") : QString(), {}, QString()));
        QFile creds(dir + QStringLiteral("/creds"));
        QVERIFY(creds.open(QIODevice::WriteOnly));
        creds.write((service.value(QStringLiteral("ZAVIX_SERVICE_USER")) + QLatin1Char('\n')
            + password + QLatin1Char('\n'))
                        .toUtf8());
        creds.close();
        c.process = std::make_unique<QProcess>();
        c.process->setProcessChannelMode(QProcess::MergedChannels);
        c.process->setWorkingDirectory(dir);
        // "dhcp-renew" is a Windows option the client always writes (the OpenVPN
        // stand-in passes the same switch); --route-noexec lets several clients
        // share the namespace without fighting over its routes.
        QStringList args { QStringLiteral("--ignore-unknown-option"), QStringLiteral("dhcp-renew"),
            QStringLiteral("--config"), writer.ovpnFilePath(), QStringLiteral("--auth-user-pass"),
            creds.fileName(), QStringLiteral("--verb"), QStringLiteral("3") };
        if (!routes)
            args << QStringLiteral("--route-noexec");
        service.prepareInClient(*c.process, QStringLiteral("openvpn"), args);
        c.process->start();
        QVERIFY(c.process->waitForStarted());
    }

    // What a run made, read while it runs.
    struct Run
    {
        QStringList namespaces;
        QString dir;
        QList<QPair<qint64, quint64>> processes; // id, start
    };

    static Run describe(const LocalService &s)
    {
        Run r { s.list(QStringLiteral("ZAVIX_SERVICE_NAMESPACES")),
            s.value(QStringLiteral("ZAVIX_SERVICE_DIR")), {} };
        for (qint64 pid : namespacePids(r.namespaces))
            r.processes << qMakePair(pid, processStartTicks(pid));
        return r;
    }

    // A QVERIFY in here ends this check only; the caller goes on.
    static void verifyGone(const Run &r)
    {
        const QStringList present = hostNamespaces();
        for (const QString &ns : r.namespaces)
            QVERIFY2(!present.contains(ns), qPrintable(ns));
        QVERIFY2(!QFileInfo::exists(r.dir), qPrintable(r.dir));
        for (const auto &process : r.processes)
            QVERIFY2(!processAlive(process.first, process.second),
                qPrintable(QString::number(process.first)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        if (!service.available())
            QSKIP(qPrintable(service.unavailableReason()));
        Settings::instance()->clear();
    }

    void documents_data()
    {
        QTest::addColumn<QString>("url");
        QStringList urls;
        for (const bool alternative : { false, true }) {
            Settings::instance()->setValue(QStringLiteral("useAlternativeAPIServer"), alternative);
            urls << Settings::versionUrls() << Settings::locationsUrls(false)
                 << Settings::locationsUrls(true) << Settings::newsUrls()
                 << Settings::v2rayConfUrls();
        }
        Settings::instance()->remove(QStringLiteral("useAlternativeAPIServer"));
        urls << Settings::geoServiceUrl() << Settings::v2rayDownloadUrls();
        for (const QString &url : qAsConst(urls))
            QTest::newRow(qPrintable(url)) << url;
    }

    void documents()
    {
        QFETCH(QString, url);
        int rc = 0;
        const QByteArray body = runInClient(QStringLiteral("curl"),
            { QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--max-time"),
                QStringLiteral("10"), url },
            &rc);
        QVERIFY2(rc == 0, body.left(300).constData());

        const QString name = QUrl(url).path().section(QLatin1Char('/'), -1);
        if (name == QLatin1String("locations-desktop.json")) {
            QMap<QString, Location::Ptr> locations;
            QList<Region::Ptr> regions;
            QVERIFY(parseLocationsStr(QString::fromUtf8(body), locations, regions));
            QCOMPARE(locations.size(), 12);
            QCOMPARE(regions.size(), 3);
            QStringList hosts;
            for (const Location::Ptr &l : qAsConst(locations))
                hosts << l->host() + QLatin1Char('=');
            for (const QString &entry : service.list(QStringLiteral("ZAVIX_SERVICE_LOCATIONS")))
                QVERIFY2(hosts.contains(entry.section(QLatin1Char('='), 0, 0) + QLatin1Char('=')),
                    qPrintable(entry));
        } else if (name == QLatin1String("ike-winmac.json")) {
            QMap<QString, Location::Ptr> locations;
            QList<Region::Ptr> regions;
            QVERIFY(parseLocationsVpns(QString::fromUtf8(body), locations, regions));
            QVERIFY(!locations.isEmpty());
        } else if (name == QLatin1String("latest-news.json")) {
            QVERIFY(!parseNews(body).isEmpty());
        } else if (name == QLatin1String("v2rayconf.json")) {
            QVERIFY(!parseV2RayProxyLocations(body).isEmpty());
        } else if (name == QLatin1String("version.json")) {
            const QJsonArray entries = QJsonDocument::fromJson(body).array();
            QVERIFY(!entries.isEmpty());
            VersionNumber version;
            QVERIFY(UpdateManager::parseVersion(
                entries.first().toObject().value(QStringLiteral("version")).toString(), version));
        } else if (url == Settings::geoServiceUrl()) {
            GetExternalIpResult result;
            parseExternalIp(body, result);
            QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(QLatin1Char(' '))));
            QCOMPARE(result.ip, service.value(QStringLiteral("ZAVIX_SERVICE_HOME")));
        } else {
            QVERIFY2(body.startsWith("PK\x03\x04") && body.contains("v2ray.exe"), "not a zip");
        }
    }

    // Only the service's host names exist, only its CA is trusted, and the host's
    // own files are untouched.
    void nothingElse()
    {
        int rc = 0;
        runInClient(QStringLiteral("curl"),
            { QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("5"),
                QStringLiteral("https://www.example.com/") },
            &rc);
        QVERIFY(rc != 0);
        const QByteArray hosts = runInClient(QStringLiteral("cat"), { "/etc/hosts" }, &rc);
        QVERIFY(hosts.contains("api.zavix.net"));
        QFile hostFile(QStringLiteral("/etc/hosts"));
        QVERIFY(hostFile.open(QIODevice::ReadOnly));
        QVERIFY(!hostFile.readAll().contains("api.zavix.net"));
    }

    void latencies()
    {
        const QStringList entries = service.list(QStringLiteral("ZAVIX_SERVICE_LOCATIONS"));
        QCOMPARE(entries.size(), 12);
        std::vector<std::unique_ptr<QProcess>> pings;
        for (const QString &entry : entries) {
            pings.push_back(std::make_unique<QProcess>());
            service.prepareInClient(*pings.back(), QStringLiteral("ping"),
                { QStringLiteral("-n"), QStringLiteral("-c"), QStringLiteral("1"),
                    QStringLiteral("-W"), QStringLiteral("5"),
                    entry.section(QLatin1Char('='), 0, 0) });
            pings.back()->start();
        }
        const QRegularExpression time(QStringLiteral("time=([0-9.]+) ms"));
        for (int i = 0; i < entries.size(); ++i) {
            QVERIFY(pings[i]->waitForFinished(10000));
            const QString out = QString::fromLocal8Bit(pings[i]->readAllStandardOutput());
            const QRegularExpressionMatch m = time.match(out);
            QVERIFY2(m.hasMatch(), qPrintable(entries[i] + QLatin1Char(' ') + out));
            const double expected = entries[i].section(QLatin1Char('='), 1).toDouble();
            // At least the location's latency; some slack above for a loaded machine.
            QVERIFY2(
                m.captured(1).toDouble() >= expected && m.captured(1).toDouble() < expected + 1000,
                qPrintable(entries[i] + QStringLiteral(" measured ") + m.captured(1)));
        }
    }

    // Every server of every site, each reached on one of the client's own ports
    // for its kind, with the client's templates (ECC through its LibreSSL
    // variant: Debian's OpenSSL refuses the other's curve for TLS 1.3).
    void openVpnServers()
    {
        const QStringList sites = service.list(QStringLiteral("ZAVIX_SERVICE_SITES"));
        QCOMPARE(sites.size(), 2);
        std::vector<Client> clients;
        auto add = [&](int kind, const char *transport, const char *port, int site, bool libre,
                       bool viaV2Ray) {
            Client c;
            c.name = QStringLiteral("s%1-%2-%3-%4").arg(site).arg(kind).arg(transport).arg(port);
            c.kind = kind;
            c.transport = QString::fromLatin1(transport);
            c.port = QString::fromLatin1(port);
            c.host = sites[site];
            c.libre = libre;
            c.viaV2Ray = viaV2Ray;
            clients.push_back(std::move(c));
        };
        add(128, "UDP", "53", 0, false, false);
        add(256, "TCP", "2121", 0, false, false);
        add(257, "UDP", "4431", 0, true, false);
        add(257, "TCP", "8089", 0, true, false);
        add(258, "UDP", "27000", 0, false, false);
        add(258, "TCP", "443", 0, false, false);
        add(256, "UDP", "18000", 1, false, false);
        add(128, "TCP", "80", 1, false, true);
        add(257, "UDP", "60060", 1, true, false);
        add(257, "TCP", "19995", 1, true, false);
        add(258, "UDP", "6113", 1, false, false);
        add(258, "TCP", "27036", 1, false, false);

        // The client side of the V2Ray path: the program folder's V2Ray with the
        // client's "proxy.json" for the first entry of the served list.
        QFile list(service.value(QStringLiteral("ZAVIX_SERVICE_DOCUMENTS"))
            + QStringLiteral("/v2rayconf.json"));
        QVERIFY(list.open(QIODevice::ReadOnly));
        const QList<ProxyLocation::Ptr> proxies = parseV2RayProxyLocations(list.readAll());
        QVERIFY(!proxies.isEmpty());
        const QString v2rayDir = work.path() + QStringLiteral("/v2ray");
        QVERIFY(QDir().mkpath(v2rayDir));
        QVERIFY(ConfigFileWriter(v2rayDir).configureV2ProxyConfFile(proxies.first()));
        QProcess v2ray;
        v2ray.setWorkingDirectory(v2rayDir);
        v2ray.setProcessChannelMode(QProcess::MergedChannels);
        service.prepareInClient(v2ray,
            qEnvironmentVariable("ZAVIX_BIN_DIR") + QStringLiteral("/v2ray.exe"),
            { QStringLiteral("-c"), QStringLiteral("proxy.json") });
        v2ray.start();
        QVERIFY(QTest::qWaitFor(
            [&] { return tcpReachable(QStringLiteral("127.0.0.1"), 10801); }, 10000));

        const QString password = service.value(QStringLiteral("ZAVIX_SERVICE_PASSWORD"));
        for (Client &c : clients)
            startOpenVpn(c, password);
        // Each is checked below, with its log.
        (void)QTest::qWaitFor(
            [&] {
                bool done = true;
                for (Client &c : clients) {
                    c.log += c.process->readAll();
                    done = done
                        && (c.log.contains("Initialization Sequence Completed")
                            || c.process->state() == QProcess::NotRunning);
                }
                return done;
            },
            30000);

        // The tunnel carries data: the server's own end of it answers on the
        // port of the site's TCP server.
        const QRegularExpression gateway(QStringLiteral("route-gateway ([0-9.]+)"));
        for (Client &c : clients) {
            QVERIFY2(c.log.contains("Initialization Sequence Completed"),
                qPrintable(c.name + QLatin1Char('\n') + QString::fromLocal8Bit(c.log.right(1500))));
            const QRegularExpressionMatch m = gateway.match(QString::fromLocal8Bit(c.log));
            QVERIFY2(m.hasMatch(), qPrintable(c.name));
            QVERIFY2(tcpReachable(m.captured(1), 1443), qPrintable(c.name));
        }
        for (Client &c : clients)
            c.process->terminate();
        for (Client &c : clients)
            QVERIFY(c.process->waitForFinished(10000));
        v2ray.terminate();
        QVERIFY(v2ray.waitForFinished(10000));
    }

    void wrongPassword()
    {
        Client c;
        c.name = QStringLiteral("wrong-password");
        c.kind = 128;
        c.transport = QStringLiteral("UDP");
        c.port = QStringLiteral("53");
        c.host = service.list(QStringLiteral("ZAVIX_SERVICE_SITES")).value(0);
        startOpenVpn(c, QStringLiteral("not-the-password"));
        QVERIFY(QTest::qWaitFor(
            [&] {
                c.log += c.process->readAll();
                return c.log.contains("AUTH_FAILED");
            },
            20000));
        QVERIFY(!c.log.contains("Initialization Sequence Completed"));
        c.process->terminate();
        c.process->waitForFinished(10000);
    }

    // The client's links: the home link with its default gateway, from which the
    // external-IP service sees the home address, and a direct link to every
    // location (the internet reaches them too: see the tunnels below).
    void links()
    {
        int rc = 0;
        const QByteArray routes = runInClient(sbinProgram(QStringLiteral("ip")),
            { QStringLiteral("-4"), QStringLiteral("route"), QStringLiteral("show") }, &rc);
        QCOMPARE(rc, 0);
        QVERIFY2(
            routes.contains("default via "
                + service.value(QStringLiteral("ZAVIX_SERVICE_GATEWAY")).toUtf8() + " dev home"),
            routes.constData());
        for (int n = 1; n <= 12; ++n)
            QVERIFY2(routes.contains(QStringLiteral("198.18.%1.0/24 dev l%1 ").arg(n).toUtf8()),
                routes.constData());
        const QString home = service.value(QStringLiteral("ZAVIX_SERVICE_HOME"));

        const GetExternalIpResult result = externalIp();
        QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(QLatin1Char(' '))));
        QCOMPARE(result.ip, home);
        QCOMPARE(result.country,
            service.value(QStringLiteral("ZAVIX_SERVICE_COUNTRIES"))
                .section(QLatin1Char('|'), 0, 0));
    }

    // Through a tunnel of a site, with OpenVPN's own routes and the server's host
    // route through the client's gateway (as the kill switch writes it), a request
    // leaves with the site's exit address and is named with the site's country; once
    // the tunnel is gone, with the home address again.
    void throughTheTunnel_data()
    {
        QTest::addColumn<int>("site");
        QTest::newRow("first site") << 0;
        QTest::newRow("second site") << 1;
    }

    void throughTheTunnel()
    {
        QFETCH(int, site);
        Client c;
        c.name = QStringLiteral("tunnel-%1").arg(site);
        c.kind = 128;
        c.transport = QStringLiteral("UDP");
        c.port = QStringLiteral("53");
        c.host = service.list(QStringLiteral("ZAVIX_SERVICE_SITES")).value(site);
        startOpenVpn(c, service.value(QStringLiteral("ZAVIX_SERVICE_PASSWORD")), true,
            service.value(QStringLiteral("ZAVIX_SERVICE_GATEWAY")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                c.log += c.process->readAll();
                return c.log.contains("Initialization Sequence Completed")
                    || c.process->state() == QProcess::NotRunning;
            },
            20000));
        QVERIFY2(c.log.contains("Initialization Sequence Completed") && !c.log.contains("ERROR"),
            c.log.right(1500).constData());

        const GetExternalIpResult through = externalIp();
        QVERIFY2(through.errors.isEmpty(), qPrintable(through.errors.join(QLatin1Char(' '))));
        QCOMPARE(through.ip, service.list(QStringLiteral("ZAVIX_SERVICE_EXITS")).value(site));
        QCOMPARE(through.country,
            service.value(QStringLiteral("ZAVIX_SERVICE_COUNTRIES"))
                .section(QLatin1Char('|'), site + 1, site + 1));

        c.process->terminate();
        QVERIFY(c.process->waitForFinished(10000));
        QCOMPARE(externalIp().ip, service.value(QStringLiteral("ZAVIX_SERVICE_HOME")));
    }

    // Namespaces that this mount namespace knows by name only: made in another one (a test in
    // a private mount namespace runs the service there), their mounts are not seen here. A run
    // says nothing about them; it keeps the one whose owner runs and removes the one whose
    // owner is gone.
    void othersNamespaces()
    {
        QProcess ended;
        ended.start(QStringLiteral("true"), QStringList());
        QVERIFY(ended.waitForStarted());
        const qint64 gonePid = ended.processId();
        QVERIFY(ended.waitForFinished());
        const QString running = QStringLiteral("zvx%1q").arg(QCoreApplication::applicationPid());
        const QString gone = QStringLiteral("zvx%1q").arg(gonePid);
        const auto path = [](const QString &ns) {
            return QStringLiteral("/run/netns/") + ns;
        };
        struct Remove
        {
            QString path;
            ~Remove() { QFile::remove(path); }
        } removeRunning { path(running) }, removeGone { path(gone) };
        for (const QString &ns : { running, gone }) {
            QProcess add;
            add.setProcessChannelMode(QProcess::MergedChannels);
            add.start(QStringLiteral("unshare"),
                { QStringLiteral("--mount"), QStringLiteral("--propagation"),
                    QStringLiteral("private"), sbinProgram(QStringLiteral("ip")),
                    QStringLiteral("netns"), QStringLiteral("add"), ns });
            QVERIFY(add.waitForFinished(10000));
            QVERIFY2(add.exitCode() == 0, add.readAll().constData());
            QVERIFY(QFileInfo::exists(path(ns)));
        }

        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("bash"),
            { QStringLiteral(ZAVIX_LOCAL_SERVICE), QStringLiteral("true") });
        QVERIFY(run.waitForFinished(60000));
        const QByteArray said = run.readAll();
        QVERIFY2(run.exitCode() == 0, said.constData());
        QVERIFY2(said.isEmpty(), said.constData());
        QVERIFY(QFileInfo::exists(path(running)));
        QVERIFY(!QFileInfo::exists(path(gone)));
    }

    // The end removes every namespace, process and file of the run; a run killed
    // outright leaves them, and the next run removes them.
    void nothingLeftOver()
    {
        // In each run that ends, a process that is slow to end: it ignores SIGTERM, and after
        // the SIGKILL the kernel takes tens of milliseconds to release its memory, during which
        // it still runs. The run's end waits for it as for every other.
        QProcess firstSlow;
        QVERIFY(startSlowToEnd(service, firstSlow));
        const Run first = describe(service);
        QCOMPARE(first.namespaces.size(), 4);
        QVERIFY(first.processes.size() >= 12 + 4 + 1);
        service.stop();
        verifyGone(first);
        QVERIFY(firstSlow.waitForFinished(10000));

        QString error;
        auto killed = std::make_unique<LocalService>();
        QVERIFY2(killed->start(&error), qPrintable(error));
        QProcess leftSlow;
        QVERIFY(startSlowToEnd(*killed, leftSlow));
        const Run left = describe(*killed);
        killed->kill();

        LocalService next;
        QVERIFY2(next.start(&error), qPrintable(error));
        verifyGone(left);
        QVERIFY(leftSlow.waitForFinished(10000));
        const Run last = describe(next);
        next.stop();
        verifyGone(last);
    }

    // The tests that run a fixture from a private mount namespace of their own see the
    // namespaces made outside it since as plain files, without their mounts; the sweep they
    // start still ends every process of a run killed outright before it deletes the names.
    void sweptFromAnotherMountNamespace()
    {
        // Its mount namespace is made first, as such a test's is; the sweep waits for a line.
        const QString netns
            = QFileInfo(QStringLiteral(ZAVIX_LOCAL_SERVICE)).absolutePath() + "/fixture/netns.sh";
        QProcess sweep;
        sweep.setProcessChannelMode(QProcess::MergedChannels);
        sweep.start(QStringLiteral("unshare"),
            { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QStringLiteral("bash"), QStringLiteral("-c"),
                QStringLiteral(
                    "set -euo pipefail; echo ready; read -r; source \"$0\"; fixture_sweep"),
                netns });
        QVERIFY(sweep.waitForReadyRead(30000));
        QCOMPARE(sweep.readAll(), QByteArray("ready\n"));

        QString error;
        LocalService killed;
        QVERIFY2(killed.start(&error), qPrintable(error));
        QProcess leftSlow;
        QVERIFY(startSlowToEnd(killed, leftSlow));
        const Run left = describe(killed);
        killed.kill();

        sweep.write("\n");
        QVERIFY(sweep.waitForFinished(60000));
        QVERIFY2(sweep.exitCode() == 0, sweep.readAll().constData());
        verifyGone(left);
        QVERIFY(leftSlow.waitForFinished(10000));
    }

    // Runs start at once and sweep the same left-overs: what one looks at, another may have
    // deleted or ended a moment before. The scripts run with errexit and pipefail, where a
    // helper that fails on that ends the whole script without a word (the service never
    // starts, and whoever waits for it waits for nothing).
    void sweepBesideAnother_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("a name another sweep deleted")
            << QStringLiteral("ns_exists() { true; }; ns_remove zvx1gone9x");
        QTest::newRow("a process that ended after it was listed")
            << QStringLiteral("ns_pids() { echo 4194305; }; declare -A seen=(); ns_note_pids 1; "
                              "[ \"${#seen[@]}\" = 0 ]");
    }

    void sweepBesideAnother()
    {
        QFETCH(QString, moment);
        const QString netns
            = QFileInfo(QStringLiteral(ZAVIX_LOCAL_SERVICE)).absolutePath() + "/fixture/netns.sh";
        QProcess sweep;
        sweep.setProcessChannelMode(QProcess::MergedChannels);
        sweep.start(QStringLiteral("bash"),
            { QStringLiteral("-c"),
                QStringLiteral("set -euo pipefail; source \"$0\"; %1; echo carried on").arg(moment),
                netns });
        QVERIFY(sweep.waitForFinished(60000));
        const QByteArray said = sweep.readAll();
        QVERIFY2(sweep.exitCode() == 0 && said.endsWith("carried on\n"), said.constData());
    }
};

QTEST_MAIN(tst_LocalService)
#include "tst_localservice.moc"
