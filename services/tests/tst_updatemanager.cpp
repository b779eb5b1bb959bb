// The version check against "version.json" on the local fixture under the
// service's API hosts.
#include "services/updatemanager.h"

#include "core/settings.h"

#include "messagelog.h"
#include "netnstestmain.h"
#include "servicefixture.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QSignalSpy>

// Registers VersionNumber with Qt's meta-type system so that it can be carried in a QVariant.
Q_DECLARE_METATYPE(VersionNumber)

class TestUpdateManager : public QObject
{
    Q_OBJECT

    ServiceFixture fixture;
    // The two version locations from Settings, in the order the updater asks them; initTestCase
    // checks that there are exactly two, and serve() indexes both without checking again.
    QStringList urls;

    void serve(const QJsonObject &a, const QJsonObject &b)
    {
        // The first location answers with a and the second with b, each keyed by
        // ServiceFixture::routeKey of its URL.
        fixture.server.setRoutes({ { ServiceFixture::routeKey(urls.at(0)), a },
            { ServiceFixture::routeKey(urls.at(1)), b } });
        // Clearing the log here makes requestCount and accessLog cover one case only, so the
        // counts checked in check() are not inflated by earlier rows.
        fixture.server.clearLog();
    }

    // Runs one check to its end; the signal comes from the updater thread,
    // which has ended before the spy is read.
    int check(UpdateManager &updater)
    {
        // The spy exists before start(), so an emission early in the run is still counted.
        QSignalSpy announced(&updater, &UpdateManager::newVersionAvailable);
        updater.start();
        // Waits at most a minute; if the thread is still running by then, the count can come out
        // short, and the row fails instead of hanging.
        updater.wait(60000);
        return announced.count();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fixture.setUp(&error), qPrintable(error));
        urls = Settings::versionUrls();
        // Every routing helper here uses urls.at(0) and urls.at(1), so any other count stops the
        // whole test case.
        QCOMPARE(urls.size(), 2);
    }

    // Runs after every test function, so the unreachable proxy set in goesOutDirect does not carry
    // over to later tests.
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }

    void parseVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        QTest::newRow("4.5") << "4.5" << true << 4 << 5 << 0;
        QTest::newRow("4.5.0") << "4.5.0" << true << 4 << 5 << 0;
        // Missing parts become 0, so "4" gives 4.0.0; "4.10" gives minor ten, not one.
        QTest::newRow("4") << "4" << true << 4 << 0 << 0;
        QTest::newRow("4.10") << "4.10" << true << 4 << 10 << 0;
        QTest::newRow("fourth part ignored") << "4.5.1.9" << true << 4 << 5 << 1;
        // One success flag: the last conversion decides.
        QTest::newRow("5.x") << "5.x" << false << 9 << 9 << 9;
        // "x" fails and leaves 0, "6" succeeds and is the last conversion, so the call returns
        // true with 0.6.0.
        QTest::newRow("x.6") << "x.6" << true << 0 << 6 << 0;
        // As with "5.x", a false result leaves every part of v as it was, so the row still expects
        // 9.9.9.
        QTest::newRow("empty") << "" << false << 9 << 9 << 9;
    }

    void parseVersion()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        // Seeded with 9.9.9 so that each row can tell which parts parseVersion wrote and which it
        // left alone.
        VersionNumber v { 9, 9, 9 };
        QCOMPARE(UpdateManager::parseVersion(text, v), ok);
        QCOMPARE(v.major, major);
        QCOMPARE(v.minor, minor);
        QCOMPARE(v.patch, patch);
    }

    void check_data()
    {
        QTest::addColumn<QJsonObject>("a");
        QTest::addColumn<QJsonObject>("b");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("requestsB");
        // Entries handed to the version reader, one "Up89" each, in array order
        // up to the first that parses; an entry without "version" is one too.
        QTest::addColumn<int>("versionReads");

        const auto doc = [](const char *json) {
            return FixtureServer::ok(json);
        };
        // A 404 answer, used for the second location in rows where only the first location should
        // matter.
        const QJsonObject none = FixtureServer::status(404);
        // Plain string literals: moc reads "//" inside a raw string as a comment.
        QTest::newRow("4.10 is newer")
            << doc("[{\"version\":\"4.10\",\"url\":\"https://www.zavix.net/download\"}]") << none
            << true << "4.10.0"
            << "https://www.zavix.net/download" << 0 << 1;
        // The JSON number 4.10 must still come out as 4.10.0 and be announced, not read as 4.1.
        QTest::newRow("4.10 as a JSON number")
            << doc(R"([{"version":4.10}])") << none << true << "4.10.0"
            << "" << 0 << 1;
        // 4.5 as a number is not newer than the running version, so nothing is announced.
        QTest::newRow("4.5 as a JSON number")
            << doc(R"([{"version":4.5}])") << none << false << "4.5.0"
            << "" << 0 << 1;
        QTest::newRow("same version") << doc(R"([{"version":"4.5"}])") << none << false << "4.5.0"
                                      << "" << 0 << 1;
        QTest::newRow("older, short form")
            << doc(R"([{"version":"4"}])") << none << false << "4.0.0"
            << "" << 0 << 1;
        // The entry without "version" still counts as one read, so there are two reads before 4.6
        // parses.
        QTest::newRow("first entry without version") << doc(
            "[{\"url\":\"https://a.example/\"},{\"version\":\"4.6\",\"url\":\"https://"
            "b.example/\"}]") << none << true << "4.6.0"
                                                     << "https://b.example/" << 0 << 2;
        // "5.x" fails to parse, so the second location is asked; "x.6" parses as 0.6.0, which is
        // older and not announced, yet it still becomes newestVersion.
        QTest::newRow("unreadable, then 0.6")
            << doc(R"([{"version":"5.x"}])") << doc(R"([{"version":"x.6"}])") << false << "0.6.0"
            << "" << 1 << 2;
        QTest::newRow("server error, then newer")
            << FixtureServer::status(500) << doc(R"([{"version":"5","url":"javascript:run"}])")
            << true << "5.0.0"
            << "" << 1 << 1; // a link that is not a web address is not kept
        // Neither answer yields an entry, since the junk is not a list, so there are no reads;
        // newestVersion stays 4.5.0, the value seen whenever nothing newer is found.
        QTest::newRow("junk and 404") << doc("<html/>") << none << false << "4.5.0"
                                      << "" << 1 << 0;
        // 256 MiB once inflated: refused, and the next location is asked.
        QTest::newRow("gzip bomb, then newer")
            << QJsonObject { { "gzip", true }, { "size", 256 << 20 } }
            << doc(R"([{"version":"4.6"}])") << true << "4.6.0"
            << "" << 1 << 1;
        // The first answer arrives after checkTimeoutMs, so its 9 is never read; the second
        // location is asked, and its 4.6 is announced.
        QTest::newRow("answers too late") << FixtureServer::delayed(12, R"([{"version":"9"}])")
                                          << doc(R"([{"version":"4.6"}])") << true << "4.6.0"
                                          << "" << 1 << 1;
    }

    void check()
    {
        QFETCH(QJsonObject, a);
        QFETCH(QJsonObject, b);
        QFETCH(bool, announced);
        QFETCH(QString, newest);
        QFETCH(QString, url);
        QFETCH(int, requestsB);
        QFETCH(int, versionReads);

        serve(a, b);
        UpdateManager updater(nullptr, urls, QStringLiteral("zavix-setup.exe"));
        // Far above what a loaded machine needs for an answer, far below the late row's delay.
        updater.checkTimeoutMs = 4000;
        // A short pause between locations keeps the rows that fall back to the second location
        // quick.
        updater.retryPauseMs = 100;
        // Made before the check, so it captures the messages the updater logs during the run.
        MessageLog log;
        // A row counts as announced only when exactly one newVersionAvailable was emitted.
        QCOMPARE(check(updater) == 1, announced);
        QCOMPARE(log.count(QStringLiteral("Up89")), versionReads);
        const VersionNumber v = updater.newestVersion;
        QCOMPARE(QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch), newest);
        QCOMPARE(updater.newVersionUrl, url);
        // QTRY_COMPARE polls because the fixture server may record a request after the updater has
        // already finished.
        QTRY_COMPARE(fixture.server.requestCount(ServiceFixture::routeKey(urls.at(1))), requestsB);
        // Nothing is ever downloaded.
        for (const QJsonObject &e : fixture.server.accessLog())
            QVERIFY(!e.value("path").toString().contains("/mirror/"));
    }

    void goesOutDirect()
    {
        // An application-wide HTTP proxy on loopback that nothing answers; because the
        // announcement still arrives, the updater's requests must not go through it.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
        serve(FixtureServer::ok(R"([{"version":"4.6"}])"), FixtureServer::status(404));
        UpdateManager updater(nullptr, urls, QString());
        QCOMPARE(check(updater), 1);
    }

    void noLocations()
    {
        MessageLog log;
        // With no locations at all, the run ends without announcing anything, and both Up77 and
        // Up79 must be logged.
        UpdateManager updater(nullptr, {}, QString());
        QCOMPARE(check(updater), 0);
        QVERIFY(log.contains("Up77"));
        QVERIFY(log.contains("Up79"));
    }

    void destroyedWhileChecking()
    {
        // Both locations hold their answers back, so the updater is still waiting when its scope
        // ends.
        serve(FixtureServer::delayed(20, "[]"), FixtureServer::delayed(20, "[]"));
        QElapsedTimer elapsed;
        elapsed.start();
        {
            UpdateManager updater(nullptr, urls, QString());
            updater.start();
            // Waits until the first request has reached the server, so the destruction happens in
            // the middle of a request.
            QTRY_COMPARE(fixture.server.requestCount(ServiceFixture::routeKey(urls.first())), 1);
            // Restarted here so that only the time spent destroying the updater is measured.
            elapsed.restart();
            // Leaving the scope destroys a running updater: it must stop at
            // once and join, not end the process.
        }
        // Destruction must finish within two seconds; the failure message gives the milliseconds
        // it took.
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

ZAVIX_NETNS_TEST_MAIN(TestUpdateManager)
#include "tst_updatemanager.moc"
