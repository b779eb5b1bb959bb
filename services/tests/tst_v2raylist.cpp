// V2Ray location list and its stored copy "proxys.old", against the local
// fixture under the service's API hosts.
#include "services/v2rayproxylocations.h"

#include "core/settings.h"

#include "netnstestmain.h"
#include "servicefixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

namespace {
// Port and alterid are JSON numbers here; the location built from it must report them as text.
const QByteArray listA
    = R"([{"n":"v1","c":"Test 1","address":"127.0.0.1","port":443,"userid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterid":0,"path":"/p"}])";
// The same fields, all as strings and with a host name instead of an address; served by the second
// location as the fallback.
const QByteArray listB
    = R"([{"n":"v2","c":"Test 2","address":"proxy.example","port":"8443","userid":"u-2","alterid":"4","path":""}])";

// Reduces a location list to its ids so that whole lists can be compared with QCOMPARE.
QStringList ids(const QList<ProxyLocation::Ptr> &list)
{
    QStringList result;
    for (const ProxyLocation::Ptr &p : list)
        result << p->id();
    return result;
}
} // namespace

class TestV2RayList : public QObject
{
    Q_OBJECT

    ServiceFixture fixture;
    QStringList urls;

    GetProxyLocationsResult fetch(const QJsonObject &a, const QJsonObject &b)
    {
        // The first configured URL serves a and the second serves b; the log is then cleared so
        // that request counts cover this call only.
        fixture.server.setRoutes({ { ServiceFixture::routeKey(urls.at(0)), a },
            { ServiceFixture::routeKey(urls.at(1)), b } });
        fixture.server.clearLog();
        // Runs the task on the global thread pool and blocks until it returns, which is the way
        // the task is used outside the GUI thread.
        return QtConcurrent::run(getV2RayProxyLocationsTask, urls, StopRequest()).result();
    }

    static QString stored()
    {
        // An empty QString means the file could not be opened; otherwise its bytes are read as
        // Latin-1 and deciphered with Settings::decrypt.
        QFile file(Settings::oldProxiesPath());
        return file.open(QIODevice::ReadOnly)
            ? Settings::decrypt(QString::fromLatin1(file.readAll()))
            : QString();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fixture.setUp(&error), qPrintable(error));
        urls = Settings::v2rayConfUrls();
        QCOMPARE(urls.size(), 2);
    }

    // Each test starts with no stored copy, which missingStoredCopy depends on and which keeps a
    // previous test's copy out of stored().
    void init() { QFile::remove(Settings::oldProxiesPath()); }

    void firstBaseAnswers()
    {
        const GetProxyLocationsResult result
            = fetch(FixtureServer::ok(listA), FixtureServer::ok(listB));
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(ids(result.proxyLocations), QStringList { "v1" });
        const ProxyLocation::Ptr p = result.proxyLocations.first();
        QCOMPARE(p->caption(), QStringLiteral("Test 1"));
        QCOMPARE(p->address(), QStringLiteral("127.0.0.1"));
        // Numbers arrive in their text form.
        QCOMPARE(p->port(), QStringLiteral("443"));
        QCOMPARE(p->alterid(), QStringLiteral("0"));
        QCOMPARE(p->path(), QStringLiteral("/p"));
        // The task ran on a pool thread, yet each returned location must belong to the thread that
        // called it.
        QCOMPARE(p->thread(), QThread::currentThread());
        // The stored copy is the served text exactly as received.
        QCOMPARE(stored(), QString::fromUtf8(listA));
        // The first location gave a usable list, so the second is never asked.
        QTRY_COMPARE(fixture.server.requestCount(ServiceFixture::routeKey(urls.at(1))), 0);

        QList<ProxyLocation::Ptr> fromFile;
        // Reading the stored copy back gives the same single location.
        QVERIFY(getStoredProxyLocations(fromFile));
        QCOMPARE(ids(fromFile), QStringList { "v1" });
    }

    void unusableFirstBase_data()
    {
        QTest::addColumn<QJsonObject>("a");
        QTest::newRow("wrong type") << FixtureServer::ok(R"({"a":1})");
        QTest::newRow("empty list") << FixtureServer::ok("[]");
        QTest::newRow("junk") << FixtureServer::ok("<html>maintenance</html>");
        // The first 40 bytes of listA, which end in the middle of the JSON.
        QTest::newRow("truncated") << FixtureServer::ok(listA.left(40));
        QTest::newRow("500") << FixtureServer::status(500);
        // The only entry has a port ending in a newline, so no entry survives and the whole
        // document counts as unusable.
        QTest::newRow("padded port") << FixtureServer::ok(
            R"([{"n":"v9","c":"Padded","address":"127.0.0.1","port":"1080\n","userid":"u","alterid":"0","path":""}])");
        // 256 MiB once inflated, refused just as in the version check.
        QTest::newRow("gzip bomb") << QJsonObject { { "gzip", true }, { "size", 256 << 20 } };
    }

    void unusableFirstBase()
    {
        QFETCH(QJsonObject, a);
        const GetProxyLocationsResult result = fetch(a, FixtureServer::ok(listB));
        // Falling back to the second location is not an error, so errors stays empty.
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(ids(result.proxyLocations), QStringList { "v2" });
        // The stored copy is the document that was used, never the unusable one.
        QCOMPARE(stored(), QString::fromUtf8(listB));
    }

    void hostileEntriesAreLeftOut()
    {
        const auto entry = [](const char *id, const char *address, const char *port,
                               const char *userid, const char *alterid, const char *path) {
            return QJsonObject { { "n", id }, { "c", id }, { "address", address }, { "port", port },
                { "userid", userid }, { "alterid", alterid }, { "path", path } };
        };
        // Every entry but the last breaks exactly one rule, such as an out-of-range port, a
        // negative alterid, quotes, whitespace, a leading zero or an exponent; the last one shows
        // that port 1, alterid 65535 and an IPv6 address are accepted.
        const QByteArray doc
            = QJsonDocument(QJsonArray { entry("1", "127.0.0.1", "443", "u", "0",
                                             ""), // would shadow the built-in "no proxy"
                                entry("x1", "-oProxyCommand=id", "443", "u", "0", ""),
                                entry("x2", "127.0.0.1", "99999", "u", "0", ""),
                                entry("x3", "127.0.0.1", "443", "u\",\"x\":\"", "0", ""),
                                entry("x4", "127.0.0.1", "443", "u", "0", "/a\"b"),
                                entry("x5", "127.0.0.1", "443", "u", "-1", ""),
                                entry("x6", "127.0.0.1", "1080\n", "u", "0", ""),
                                entry("x7", "127.0.0.1", " 1080", "u", "0", ""),
                                entry("x8", "127.0.0.1", "0443", "u", "0", ""),
                                entry("x9", "127.0.0.1", "443", "u", "4\r\n", ""),
                                entry("x10", "127.0.0.1", "1e3", "u", "0", ""),
                                entry("ok", "::1", "1", "u", "65535", "/ws/x_y.z~") })
                  .toJson();
        const GetProxyLocationsResult result
            = fetch(FixtureServer::ok(doc), FixtureServer::ok(listB));
        // Only "ok" is kept, and it comes from the first location even though most of that
        // document's entries were dropped.
        QCOMPARE(ids(result.proxyLocations), QStringList { "ok" });
    }

    void everyBaseFailsKeepsTheStoredCopy()
    {
        // A stored copy made in advance, which failing downloads must not overwrite.
        QVERIFY(storeProxyLocations(QString::fromUtf8(listA)));
        const GetProxyLocationsResult result
            = fetch(FixtureServer::status(404), FixtureServer::ok(R"({"a":1})"));
        QVERIFY(result.proxyLocations.isEmpty());
        // Both locations fail, and exactly eight error messages are collected between them.
        QCOMPARE(result.errors.size(), 8);
        QCOMPARE(stored(), QString::fromUtf8(listA));
        QList<ProxyLocation::Ptr> fromFile;
        QVERIFY(getStoredProxyLocations(fromFile));
        QCOMPARE(ids(fromFile), QStringList { "v1" });
    }

    void unreadableStoredCopy_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Plain JSON is written without being enciphered, so deciphering it must fail.
        QTest::newRow("not enciphered") << listA;
        QTest::newRow("empty") << QByteArray();
    }

    void unreadableStoredCopy()
    {
        QFETCH(QByteArray, content);
        QFile file(Settings::oldProxiesPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QList<ProxyLocation::Ptr> fromFile;
        // A stored copy that cannot be read returns false and adds no locations.
        QVERIFY(!getStoredProxyLocations(fromFile));
        QVERIFY(fromFile.isEmpty());
    }

    void missingStoredCopy()
    {
        QList<ProxyLocation::Ptr> fromFile;
        // init() has removed the file, so there is nothing to read.
        QVERIFY(!getStoredProxyLocations(fromFile));
    }
};

ZAVIX_NETNS_TEST_MAIN(TestV2RayList)
#include "tst_v2raylist.moc"
