// External IP look-up against the local fixture under the service's geo host.
#include "services/getexternaliptask.h"

#include "core/settings.h"

#include "netnstestmain.h"
#include "servicefixture.h"

#include <QtConcurrent>

// One fixture serves the whole class: initTestCase starts it once, and every lookUp row replaces
// its routes.
class TestExternalIp : public QObject
{
    Q_OBJECT

    ServiceFixture fixture;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fixture.setUp(&error), qPrintable(error));
    }

    void lookUp_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QStringList>("errors");

        // Each row pairs the fixture's answer with the ip, country and errors expected back; error
        // texts must match the task's wording exactly.
        QTest::newRow("country_name")
            << FixtureServer::ok(R"({"ip":"203.0.113.7","country_name":"Testland"})")
            << "203.0.113.7"
            << "Testland" << QStringList();
        QTest::newRow("countryName only")
            << FixtureServer::ok(R"({"ip":"203.0.113.8","countryName":"Otherland"})")
            << "203.0.113.8"
            << "Otherland" << QStringList();
        // With both keys present, country_name is the one used.
        QTest::newRow("country_name wins")
            << FixtureServer::ok(R"({"ip":"2001:db8::1","countryName":"B","country_name":"A"})")
            << "2001:db8::1"
            << "A" << QStringList();
        QTest::newRow("no country") << FixtureServer::ok(R"({"ip":"203.0.113.9"})") << "203.0.113.9"
                                    << QString() << QStringList { "countryName not found" };
        QTest::newRow("not JSON") << FixtureServer::ok("hello") << QString() << QString()
                                  << QStringList { "Can't parse result" };
        // An ip that is not a plain address is dropped with an error, while the country is still
        // returned.
        QTest::newRow("ip not an address")
            << FixtureServer::ok(R"({"ip":"<img src=x>","countryName":"X"})") << QString() << "X"
            << QStringList { "invalid ip" };
        QTest::newRow("ip with a scope")
            << FixtureServer::ok(R"({"ip":"fe80::1%<b>x</b>","countryName":"X"})") << QString()
            << "X" << QStringList { "invalid ip" };
        QTest::newRow("404")
            << FixtureServer::status(404) << QString() << QString()
            << QStringList {
                   "Error transferring https://geo.zavix.net/geo/ - server replied: Not Found"
               };
        // An empty body gives one empty error string, not an empty list.
        QTest::newRow("empty body")
            << FixtureServer::ok("") << QString() << QString() << QStringList { QString() };
        // The delayed answer outlasts the task's own time limit, giving a timeout error.
        QTest::newRow("too slow") << FixtureServer::delayed(6, R"({"ip":"203.0.113.7"})")
                                  << QString() << QString() << QStringList { "timeout error" };
    }

    void lookUp()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, ip);
        QFETCH(QString, country);
        QFETCH(QStringList, errors);

        // The URL comes from the settings, so the test uses the same host name as the program;
        // routeKey turns it into the fixture's route key.
        const QString url = Settings::geoServiceUrl();
        fixture.server.setRoutes({ { ServiceFixture::routeKey(url), answer } });
        fixture.server.clearLog();
        // Runs on a pool thread as in the program; result() blocks until the task ends.
        const GetExternalIpResult result
            = QtConcurrent::run(getExternalIpTask, url, StopRequest()).result();
        QCOMPARE(result.ip, ip);
        QCOMPARE(result.country, country);
        QCOMPARE(result.errors, errors);
        // QTRY_COMPARE keeps the event loop running until the count is one or its time runs out.
        if (!answer.contains("delay")) // asked once, never again
            QTRY_COMPARE(fixture.server.requestCount(ServiceFixture::routeKey(url)), 1);
    }
};

ZAVIX_NETNS_TEST_MAIN(TestExternalIp)
#include "tst_externalip.moc"
