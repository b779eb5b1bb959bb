// News feed against the local fixture under the service's API hosts.
#include "services/getnewstask.h"

#include "core/settings.h"

#include "netnstestmain.h"
#include "servicefixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

namespace {
// Built without raw strings: moc reads "//" inside one as a comment.
const QByteArray twoNews = QJsonDocument(
    QJsonArray { QJsonObject { { "id", "7" }, { "title", "<b>New servers</b>" },
                     { "date", "31/12/2020" }, { "url", "https://www.zavix.net/news/7" } },
        QJsonObject { { "id", "8" }, { "title", "Bad link" }, { "date", "1/2/2021" },
            { "url", "javascript:alert(1)" } },
        QJsonObject { { "id", "9" }, { "title", "Local file" }, { "date", "2020/12/31" },
            { "url", "file:///etc/passwd" } } })
                               .toJson();
} // namespace

// Each fetch runs getNewsTask on a pool thread against the fixture's two news bases, and the test
// thread blocks until it returns.
class TestNews : public QObject
{
    Q_OBJECT

    ServiceFixture fixture;
    // The two news base URLs from Settings; initTestCase checks that there are exactly two,
    // because fetch() routes indexes 0 and 1.
    QStringList urls;

    GetNewsResult fetch(const QJsonObject &a, const QJsonObject &b)
    {
        fixture.server.setRoutes({ { ServiceFixture::routeKey(urls.at(0)), a },
            { ServiceFixture::routeKey(urls.at(1)), b } });
        // Clearing the log makes requestCount() count only this fetch's requests.
        fixture.server.clearLog();
        // result() blocks the test thread until the task returns; the default StopRequest never
        // asks it to stop.
        return QtConcurrent::run(getNewsTask, urls, StopRequest()).result();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fixture.setUp(&error), qPrintable(error));
        urls = Settings::newsUrls();
        QCOMPARE(urls.size(), 2);
    }

    void date_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("day/month/year")
            << "31/12/2020" << QDateTime(QDate(2020, 12, 31), QTime(0, 0), Qt::LocalTime);
        // A QDateTime built from a date and a time alone is in local time, so this row also
        // expects local midnight.
        QTest::newRow("single digits") << "1/2/2021" << QDateTime(QDate(2021, 2, 1), QTime(0, 0));
        QTest::newRow("year first") << "2020/12/31" << QDateTime();
        QTest::newRow("no year") << "31/12" << QDateTime();
        QTest::newRow("letters") << "x/12/2020" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }

    void date()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QCOMPARE(parseNewsDate(text), expected);
    }

    void firstBaseWithoutNews_data()
    {
        QTest::addColumn<QJsonObject>("a");
        QTest::newRow("empty list") << FixtureServer::ok("[]");
        QTest::newRow("junk") << FixtureServer::ok("<html>maintenance</html>");
        QTest::newRow("404") << FixtureServer::status(404);
    }

    void firstBaseWithoutNews()
    {
        QFETCH(QJsonObject, a);
        // The first base gives nothing usable, so all three items come from the second base, in
        // the document's order.
        const GetNewsResult result = fetch(a, FixtureServer::ok(twoNews));
        QCOMPARE(result.errors, QStringList());
        QCOMPARE(result.news.size(), 3);
        const News::Ptr first = result.news.first();
        QCOMPARE(first->id(), QStringLiteral("7"));
        QCOMPARE(first->text(), QStringLiteral("<b>New servers</b>"));
        QCOMPARE(first->date(), QDateTime(QDate(2020, 12, 31), QTime(0, 0)));
        QCOMPARE(first->url(), QStringLiteral("https://www.zavix.net/news/7"));
        // The News objects belong to the test's thread, although the task built them on a pool
        // thread.
        QCOMPARE(first->thread(), QThread::currentThread());
        // Only web links are kept: the view opens them.
        QCOMPARE(result.news.at(1)->url(), QString());
        QCOMPARE(result.news.at(2)->url(), QString());
        // A year-first date cannot be read and leaves the date invalid.
        QVERIFY(!result.news.at(2)->date().isValid());
        QTRY_COMPARE(fixture.server.requestCount(ServiceFixture::routeKey(urls.at(1))), 1);
    }

    void everyBaseFails()
    {
        // Four passes over both bases, 3 s after each.
        const GetNewsResult result = fetch(FixtureServer::status(404), FixtureServer::ok("{}"));
        QVERIFY(result.news.isEmpty());
        // Eight errors: one from each base on each of four passes.
        QCOMPARE(result.errors.size(), 8);
        // "{}" is not a list, so the second base counts as an invalid document on every pass.
        QCOMPARE(result.errors.count(QStringLiteral("invalid document from ") + urls.at(1)), 4);
        QTRY_COMPARE(fixture.server.requestCount(ServiceFixture::routeKey(urls.at(0))), 4);
    }
};

ZAVIX_NETNS_TEST_MAIN(TestNews)
#include "tst_news.moc"
