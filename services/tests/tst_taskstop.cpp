// The news, V2Ray-list and external-IP tasks stopped while they hang, against the local fixture
// under the service's own host names: each ends at once with a cancelled result, asks no
// further base, and leaves the stored proxy list as it was.
#include "services/getexternaliptask.h"
#include "services/getnewstask.h"
#include "services/v2rayproxylocations.h"

#include "core/settings.h"

#include "netnstestmain.h"
#include "servicefixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent>

namespace {

// What every task's result says, whatever its type.
struct Outcome
{
    bool cancelled = false;
    QStringList errors;
    int items = 0; // news, proxies, or 1 for an address
};

template<typename Result> Outcome outcomeOf(const Result &result, int items)
{
    return Outcome { result.cancelled, result.errors, items };
}

QByteArray storedProxies()
{
    QFile file(Settings::oldProxiesPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestTaskStop : public QObject
{
    Q_OBJECT

    ServiceFixture fixture;

    static QStringList urlsOf(const QString &task)
    {
        if (task == QLatin1String("news"))
            return Settings::newsUrls();
        if (task == QLatin1String("v2ray"))
            return Settings::v2rayConfUrls();
        return { Settings::geoServiceUrl() };
    }

    static QFuture<Outcome> start(const QString &task, const StopRequest &stop)
    {
        const QStringList urls = urlsOf(task);
        return QtConcurrent::run([task, urls, stop] {
            if (task == QLatin1String("news")) {
                const GetNewsResult r = getNewsTask(urls, stop);
                return outcomeOf(r, r.news.size());
            }
            if (task == QLatin1String("v2ray")) {
                const GetProxyLocationsResult r = getV2RayProxyLocationsTask(urls, stop);
                return outcomeOf(r, r.proxyLocations.size());
            }
            const GetExternalIpResult r = getExternalIpTask(urls.first(), stop);
            return outcomeOf(r, r.ip.isEmpty() ? 0 : 1);
        });
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fixture.setUp(&error), qPrintable(error));
        QCOMPARE(Settings::newsUrls().size(), 2);
        QCOMPARE(Settings::v2rayConfUrls().size(), 2);
    }

    void stopEndsTheTaskAtOnce_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QJsonObject>("reply"); // of every base
        // The stop comes in the pause after the first pass, when every base
        // has been asked; otherwise while the first base is asked.
        QTest::addColumn<bool>("inPause");
        const QJsonObject noAnswer = FixtureServer::delayed(30, "[]");
        const QJsonObject endless { { "trickle", 30 } };
        const QJsonObject missing = FixtureServer::status(404);
        for (const char *task : { "news", "v2ray", "ip" }) {
            QTest::addRow("%s, no answer", task) << task << noAnswer << false;
            QTest::addRow("%s, body without end", task) << task << endless << false;
        }
        QTest::newRow("news, pause after a pass") << "news" << missing << true;
        QTest::newRow("v2ray, pause after a pass") << "v2ray" << missing << true;
    }

    void stopEndsTheTaskAtOnce()
    {
        QFETCH(QString, task);
        QFETCH(QJsonObject, reply);
        QFETCH(bool, inPause);

        QJsonObject routes;
        const QStringList urls = urlsOf(task);
        for (const QString &url : urls)
            routes.insert(ServiceFixture::routeKey(url), reply);
        fixture.server.setRoutes(routes);
        fixture.server.clearLog();
        const QByteArray stored = "stored before";
        {
            QFile file(Settings::oldProxiesPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(stored);
        }

        StopRequest stop;
        QFuture<Outcome> run = start(task, stop);
        const int asked = inPause ? urls.size() : 1;
        for (int i = 0; i < asked; ++i)
            QTRY_COMPARE(fixture.server.requestCount(ServiceFixture::routeKey(urls.at(i))), 1);
        QTest::qWait(500);
        QVERIFY(run.isRunning());
        QElapsedTimer elapsed;
        elapsed.start();
        stop.request();
        const Outcome outcome = run.result();
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(outcome.cancelled);
        QVERIFY2(!outcome.errors.isEmpty() && outcome.errors.last() == QLatin1String("cancelled"),
            qPrintable(outcome.errors.join(" | ")));
        QCOMPARE(outcome.items, 0);
        // No base is asked after the stop, and the stored list is untouched.
        QTest::qWait(300);
        for (int i = 0; i < urls.size(); ++i)
            QCOMPARE(fixture.server.requestCount(ServiceFixture::routeKey(urls.at(i))),
                i < asked ? 1 : 0);
        QCOMPARE(storedProxies(), stored);
    }
};

ZAVIX_NETNS_TEST_MAIN(TestTaskStop)
#include "tst_taskstop.moc"
