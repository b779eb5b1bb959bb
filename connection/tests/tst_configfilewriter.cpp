// The writers of "config.ovpn" and "proxy.json" with the real templates.
#include "connection/configfilewriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {
// Open failures are not checked: a missing file reads as an empty array, which is what the callers
// compare against.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray resource(const QString &name)
{
    // Templates come from the ":/ovpnconfs/" resource directory built into the test.
    return readAll(QStringLiteral(":/ovpnconfs/") + name);
}
} // namespace

class tst_ConfigFileWriter : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the writer's inputs and the exact CRLF lines it is expected to write before
    // the template body.
    void ovpnFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("libre");
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<QString>("socksPort");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("templateName");
        QTest::addColumn<QByteArray>("head");

        const QStringList none;
        QTest::newRow("udp 256") << 256 << "UDP" << false << ""
                                 << "" << none << "udp-256.ovpn"
                                 << QByteArray(
                                        "remote vpn1.example.net\r\nrport 4431\r\n"
                                        "persist-remote-ip\r\ndhcp-renew\r\npersist-tun\r\n");
        QTest::newRow("tcp 128") << 128 << "TCP" << false << ""
                                 << "" << none << "tcp-128.ovpn"
                                 << QByteArray("proto tcp-client\r\nremote vpn1.example.net\r\n"
                                               "rport 4431\r\npersist-remote-ip\r\ndhcp-renew\r\n"
                                               "persist-tun\r\n");
        // The transport is matched case-sensitively, so "tcp" gets a UDP template and no proto
        // line; kind 258 selects the xor template.
        QTest::newRow("lower-case tcp is udp")
            << 258 << "tcp" << false << ""
            << "" << none << "xor-udp-128.ovpn"
            << QByteArray("remote vpn1.example.net\r\nrport 4431\r\npersist-remote-ip\r\n"
                          "dhcp-renew\r\npersist-tun\r\n");
        QTest::newRow("ecc libre")
            << 257 << "UDP" << true << ""
            << "" << none << "ecc-udp-128-libre.ovpn"
            << QByteArray("remote vpn1.example.net\r\nrport 4431\r\n"
                          "persist-remote-ip\r\ndhcp-renew\r\npersist-tun\r\n");
        // The extra lines lead the file. The gateway adds a host route to the server through it,
        // ahead of dhcp-renew, and a SOCKS port adds socks-proxy as the last head line.
        QTest::newRow("kill switch, proxy, filtering")
            << 257 << "TCP" << false << "192.168.1.1"
            << "10801"
            << QStringList(
                   { "pull-filter ignore \"dhcp-option DNS\"", "dhcp-option DNS 10.150.1.1" })
            << "ecc-tcp-128.ovpn"
            << QByteArray("pull-filter ignore \"dhcp-option DNS\"\r\ndhcp-option DNS 10.150.1.1\r\n"
                          "proto tcp-client\r\nremote vpn1.example.net\r\nrport 4431\r\n"
                          "persist-remote-ip\r\n"
                          "route vpn1.example.net 255.255.255.255 192.168.1.1\r\n"
                          "dhcp-renew\r\npersist-tun\r\nsocks-proxy 127.0.0.1 10801\r\n");
    }

    void ovpnFile()
    {
        QFETCH(int, kind);
        QFETCH(QString, transport);
        QFETCH(bool, libre);
        QFETCH(QString, gateway);
        QFETCH(QString, socksPort);
        QFETCH(QStringList, extra);
        QFETCH(QString, templateName);
        QFETCH(QByteArray, head);

        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        writer.setOptionLibreSSL(libre);
        // A SOCKS host is passed only when the row has a port, so rows without a proxy write no
        // socks-proxy line.
        QVERIFY(writer.makeOVPNFile(kind, transport, "4431", "vpn1.example.net", true, gateway,
            false, socksPort.isEmpty() ? QString() : "127.0.0.1", socksPort, extra, QString()));
        const QByteArray body = resource(templateName);
        // Guards against a missing resource, which would otherwise make head + body compare only
        // the head.
        QVERIFY(!body.isEmpty());
        // The file must be the head followed by the unchanged template, with nothing written after
        // the body.
        QCOMPARE(readAll(writer.ovpnFilePath()), head + body);
    }

    void everyKindHasItsTemplates()
    {
        // Sixteen combinations (four kinds, two transports, the LibreSSL flag), each of which must
        // name a template present in the resources.
        for (int kind : { 128, 256, 257, 258 })
            for (const char *transport : { "TCP", "UDP" })
                for (bool libre : { false, true }) {
                    const QByteArray body
                        = resource(ConfigFileWriter::templateName(kind, transport, libre));
                    QVERIFY(body.contains("route 0.0.0.0 128.0.0.0\n"));
                    QVERIFY(body.contains("<ca>\n") && body.contains("</tls-crypt>\n"));
                    // Templates use LF only, so any CR in a written file can come only from the
                    // lines the writer puts in front.
                    QVERIFY(!body.contains('\r'));
                }
    }

    // Each row carries a value that is out of range (port 70000 is above 65535), is empty, or
    // would add an option of its own to the config.
    void refusedValuesWriteNothing_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("gateway");
        QTest::newRow("line break in host") << "vpn1\nscript-security 2"
                                            << "443"
                                            << "";
        QTest::newRow("blank in host") << "vpn1 up /bin/sh"
                                       << "443"
                                       << "";
        QTest::newRow("option as host") << "--up"
                                        << "443"
                                        << "";
        QTest::newRow("empty host") << ""
                                    << "443"
                                    << "";
        QTest::newRow("port word") << "vpn1"
                                   << "443\r\nup x"
                                   << "";
        QTest::newRow("port range") << "vpn1"
                                    << "70000"
                                    << "";
        QTest::newRow("gateway") << "vpn1"
                                 << "443"
                                 << "10.0.0.1\nup x";
    }

    void refusedValuesWriteNothing()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, gateway);
        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        QFile old(writer.ovpnFilePath());
        // A file written beforehand shows whether the refusal touched the disk at all.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QVERIFY(!writer.makeOVPNFile(
            256, "UDP", port, host, true, gateway, false, QString(), QString(), {}, QString()));
        // Refused input leaves the earlier file exactly as it was.
        QCOMPARE(readAll(writer.ovpnFilePath()), QByteArray("old"));
    }

    void missingTemplateLeavesTheOldFile()
    {
        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        QFile old(writer.ovpnFilePath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        // Kind 999 has no template, so the call fails and the old file stays.
        QVERIFY(!writer.makeOVPNFile(999, "UDP", "443", "vpn1", true, QString(), false, QString(),
            QString(), {}, QString()));
        QCOMPARE(readAll(writer.ovpnFilePath()), QByteArray("old"));
    }

    // A write that fails part way (here: past a file size limit, as on a full disk)
    // leaves the older file whole and is reported with its cause.
    void failedWriteLeavesTheOldFile_data()
    {
        QTest::addColumn<bool>("proxy");
        QTest::newRow("config.ovpn") << false;
        QTest::newRow("proxy.json") << true;
    }

    void failedWriteLeavesTheOldFile()
    {
        QFETCH(bool, proxy);
        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        const QString path = proxy ? writer.proxyFilePath() : writer.ovpnFilePath();
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        // Writes past 200 bytes fail with EFBIG instead of ending the process.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered, and the saved limits are set back afterwards.
        small.rlim_cur = 200;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool written = true;
        if (proxy) {
            ProxyLocation::Ptr loc(
                new ProxyLocation("7", "P", "v.example.net", "443", "id", "0", "/ws"));
            written = writer.configureV2ProxyConfFile(loc);
        } else {
            written = writer.makeOVPNFile(256, "UDP", "443", "vpn1.example.net", true, QString(),
                false, QString(), QString(), {}, QString());
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, SIG_DFL);

        // The limit was restored before this first check, so a failing QVERIFY does not leave it
        // in force.
        QVERIFY(!written);
        // The cause, for the user.
        QCOMPARE(writer.errorString(), path + QStringLiteral(": File too large"));
        QCOMPARE(readAll(path), QByteArray("old"));
        // No other file, such as a partial copy, is left in the directory; only the target
        // remains.
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::Files), QStringList { QFileInfo(path).fileName() });
    }

    void proxyFileCarriesValuesWhole()
    {
        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        // A path trying to close its string and add a listener on every address,
        // and an address that looks like another placeholder.
        const QString path
            = QStringLiteral("/ws\"},\"inbounds\":[{\"listen\":\"0.0.0.0\"}],\"x\":{\"y\":\"\\é");
        // The host is the text of a placeholder, and the check on the address below requires it to
        // come out literally as "%path%".
        ProxyLocation::Ptr loc(new ProxyLocation(
            "7", "Proxy", "%path%", "443", "b831381d-6324-4d53-ad4f-8cda48b30811", "64", path));
        QVERIFY(writer.configureV2ProxyConfFile(loc));
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(readAll(writer.proxyFilePath()), &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
        const QJsonObject root = doc.object();
        // A single inbound on the loopback address shows that the injected listener did not become
        // JSON structure.
        QCOMPARE(root.value("inbounds").toArray().size(), 1);
        QCOMPARE(root.value("inbounds").toArray().at(0).toObject().value("listen").toString(),
            QStringLiteral("127.0.0.1"));
        const QJsonObject out = root.value("outbounds").toArray().at(0).toObject();
        const QJsonObject server
            = out.value("settings").toObject().value("vnext").toArray().at(0).toObject();
        QCOMPARE(server.value("address").toString(), QStringLiteral("%path%"));
        // Port and alter id are read with toInt, so they must appear as JSON numbers.
        QCOMPARE(server.value("port").toInt(), 443);
        const QJsonObject user = server.value("users").toArray().at(0).toObject();
        QCOMPARE(
            user.value("id").toString(), QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811"));
        QCOMPARE(user.value("alterId").toInt(), 64);
        // The path comes back whole, with its quotes, backslash and non-ASCII character.
        QCOMPARE(out.value("streamSettings")
                     .toObject()
                     .value("wsSettings")
                     .toObject()
                     .value("path")
                     .toString(),
            path);
    }

    void proxyFileRefusesNonNumbers_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("alterid");
        // Each value is a number followed by text that would add JSON of its own.
        QTest::newRow("port") << "443, \"x\": 1"
                              << "64";
        QTest::newRow("alter id") << "443"
                                  << "64}";
    }

    void proxyFileRefusesNonNumbers()
    {
        QFETCH(QString, port);
        QFETCH(QString, alterid);
        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        ProxyLocation::Ptr loc(
            new ProxyLocation("7", "P", "v.example.net", port, "id", alterid, "/"));
        QVERIFY(!writer.configureV2ProxyConfFile(loc));
        // A refused location must not create the proxy file.
        QVERIFY(!QFile::exists(writer.proxyFilePath()));
    }

    void noV2RayRemovesAStaleProxyFile_data()
    {
        QTest::addColumn<QString>("id");
        // Rows cover no location at all and the ids 1 and 2; each must count as success and remove
        // the file.
        QTest::newRow("none") << QString();
        QTest::newRow("no-proxy entry") << "1";
        QTest::newRow("own socks5") << "2";
    }

    void noV2RayRemovesAStaleProxyFile()
    {
        QFETCH(QString, id);
        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        QFile stale(writer.proxyFilePath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // An empty file is enough to stand for a stale one.
        stale.close();
        ProxyLocation::Ptr loc;
        if (!id.isEmpty())
            loc.reset(new ProxyLocation(id, "x", "", "", "", "", ""));
        QVERIFY(writer.configureV2ProxyConfFile(loc));
        QVERIFY(!QFile::exists(writer.proxyFilePath()));
    }

    void missingProxyTemplateFails()
    {
        QTemporaryDir dir;
        // The second argument points the writer at a template directory that does not exist.
        ConfigFileWriter writer(dir.path(), dir.path() + "/no-templates/");
        ProxyLocation::Ptr loc(new ProxyLocation("7", "P", "v.example.net", "443", "id", "0", "/"));
        QVERIFY(!writer.configureV2ProxyConfFile(loc));
    }

    // The real V2Ray accepts what the writer produces.
    void v2rayAcceptsTheProxyFile()
    {
        // Skipped when no v2ray executable is found on the search path.
        if (QStandardPaths::findExecutable("v2ray").isEmpty())
            QSKIP("v2ray not installed");
        QTemporaryDir dir;
        ConfigFileWriter writer(dir.path());
        ProxyLocation::Ptr loc(new ProxyLocation(
            "7", "P", "127.0.0.1", "8443", "b831381d-6324-4d53-ad4f-8cda48b30811", "64", "/ws\"x"));
        QVERIFY(writer.configureV2ProxyConfFile(loc));
        QProcess v2ray;
        v2ray.setProcessChannelMode(QProcess::MergedChannels);
        // v2ray's -test option checks the config and exits; its merged output becomes the failure
        // message.
        v2ray.start("v2ray", { "-test", "-config", writer.proxyFilePath() });
        QVERIFY(v2ray.waitForFinished(20000));
        QVERIFY2(v2ray.exitCode() == 0, v2ray.readAll().constData());
    }
};

QTEST_GUILESS_MAIN(tst_ConfigFileWriter)
#include "tst_configfilewriter.moc"
