// Fetching over HTTP(S) against the local fixture server, which answers under
// a service-like host name inside the test's own network namespace.
#include "services/downloader.h"
#include "services/fetchurlsync.h"

#include "fixtureserver.h"
#include "netnstestmain.h"
#include "testcertificates.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QtConcurrent>

#include <atomic>

namespace {
// A made-up name that resolves only through the hosts file set up in initTestCase.
const QString host = QStringLiteral("files.zavix-fixture.test");
// 256 << 20 = 268435456 bytes, the inflated size of /bomb.json and the base of its memory-growth
// limit.
const int bombSize = 256 << 20;

// Kilobytes of this process: its resident size now, or the most it has had.
qint64 memoryKb(const char *field)
{
    // Lines look like "VmRSS:   12345 kB"; the text after the field name is trimmed and its first
    // word parsed, giving 12345. Returns -1 if the file cannot be read or the field is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}
} // namespace

class TestFetching : public QObject
{
    Q_OBJECT

private:
    // port -1 leaves the scheme's default, 443 or 80, both of which the server listens on.
    QUrl url(const QString &path, const QString &scheme = QStringLiteral("https"), int port = -1)
    {
        QUrl u;
        u.setScheme(scheme);
        u.setHost(host);
        u.setPath(path);
        if (port > 0)
            u.setPort(port);
        return u;
    }

    TestCertificates certs;
    FixtureServer server;

private slots:
    // The hosts entry and certificates come before the server, which serves with them.
    // installAsSystemRoots makes the test authority trusted, so HTTPS to the host succeeds. Port
    // 8443 is used below for a certificate the client does not trust.
    void initTestCase()
    {
        QString error;
        const QString dir = TestNamespace::scratchDir();
        QVERIFY(!dir.isEmpty());
        QVERIFY2(TestNamespace::resolveToLoopback({ host }, QStringLiteral("127.0.0.1"), &error),
            qPrintable(error));
        QVERIFY2(certs.create(dir + QStringLiteral("/pki"), { host }, &error), qPrintable(error));
        QVERIFY2(certs.installAsSystemRoots(&error), qPrintable(error));
        QVERIFY2(server.start(dir, certs, QStringLiteral("0.0.0.0"), { 443, 80, 8443 }, &error),
            qPrintable(error));
        // Each route maps a path to a JSON description of the answer (status, headers, delay,
        // gzip, trickle, size or close). huge.json is 1 MiB over maxDocumentBytes, and
        // just-fits.json is exactly that size.
        server.setRoutes({
            { QStringLiteral("/good.json"), FixtureServer::ok(R"([{"n":"de01"}])") },
            { QStringLiteral("/empty.json"), FixtureServer::ok("") },
            { QStringLiteral("/missing.json"), FixtureServer::status(404) },
            { QStringLiteral("/broken.json"), FixtureServer::status(500) },
            { QStringLiteral("/slow.json"), FixtureServer::delayed(3, "[]") },
            { QStringLiteral("/hanging.json"), FixtureServer::delayed(30, "[]") },
            { QStringLiteral("/dropped.json"), QJsonObject { { "close", true } } },
            { QStringLiteral("/moved.json"),
                QJsonObject { { "status", 302 },
                    { "headers", QJsonObject { { "Location", "/good.json" } } } } },
            { QStringLiteral("/endless.bin"), QJsonObject { { "trickle", 20 } } },
            { QStringLiteral("/small.gz.json"),
                QJsonObject { { "gzip", true }, { "body", R"([{"n":"de01"}])" } } },
            // A quarter of a megabyte on the wire that inflates to 256 MiB.
            { QStringLiteral("/bomb.json"),
                QJsonObject { { "gzip", true }, { "size", bombSize } } },
            { QStringLiteral("/huge.json"),
                QJsonObject { { "size", double(maxDocumentBytes + (1 << 20)) } } },
            { QStringLiteral("/just-fits.json"),
                QJsonObject { { "size", double(maxDocumentBytes) } } },
        });
    }

    // Restores the default proxy after every test, so the refusing proxy of systemProxyIsBypassed
    // cannot reach later tests.
    void cleanup() { QNetworkProxy::setApplicationProxy(QNetworkProxy()); }

    void fetch_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("networkError");

        // networkError 0 means no error, and a non-empty error is matched as a case-insensitive
        // substring.
        QTest::newRow("good document")
            << url("/good.json") << 5000 << QByteArray(R"([{"n":"de01"}])") << QString() << 0;
        QTest::newRow("plain http") << url("/good.json", "http") << 5000
                                    << QByteArray(R"([{"n":"de01"}])") << QString() << 0;
        QTest::newRow("empty body") << url("/empty.json") << 5000 << QByteArray() << QString() << 0;
        QTest::newRow("404") << url("/missing.json") << 5000 << QByteArray() << "Not Found"
                             << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("500") << url("/broken.json") << 5000 << QByteArray()
                             << "Internal Server Error" << int(QNetworkReply::InternalServerError);
        // The answer comes after the 300 ms limit, so the fetch times out with networkError 0.
        QTest::newRow("slow") << url("/slow.json") << 300 << QByteArray() << "timeout error" << 0;
        QTest::newRow("dropped") << url("/dropped.json") << 5000 << QByteArray() << "closed"
                                 << int(QNetworkReply::RemoteHostClosedError);
        // Nothing listens on port 4444, so the connection is refused.
        QTest::newRow("refused") << url("/good.json", "https", 4444) << 5000 << QByteArray()
                                 << "refused" << int(QNetworkReply::ConnectionRefusedError);
        // Redirects are not followed: the 302 itself is the (empty) answer.
        QTest::newRow("redirect") << url("/moved.json") << 5000 << QByteArray() << QString() << 0;
        QTest::newRow("compressed document")
            << url("/small.gz.json") << 5000 << QByteArray(R"([{"n":"de01"}])") << QString() << 0;
        // A body of exactly maxDocumentBytes is still accepted, so the limit is inclusive.
        QTest::newRow("largest allowed body")
            << url("/just-fits.json") << 10000 << QByteArray(int(maxDocumentBytes), ' ')
            << QString() << 0;
    }

    // Bodies that must not reach the caller: the whole transfer counts against
    // the time limit, and a body is cut off once it outgrows the largest
    // document, counted after inflation, before it fills the memory.
    void boundedBodies_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("error");
        // What the process may grow by meanwhile (0: not looked at): well
        // below the inflated size, with room for a sanitizer's quarantine.
        QTest::addColumn<qint64>("growthLimitKb");
        // 268435456 / 2 / 1024 = 131072 KiB, half the inflated size.
        const qint64 halfBombKb = bombSize / 2 / 1024;
        QTest::newRow("gzip bomb")
            << url("/bomb.json") << 5000 << "reply larger than" << halfBombKb;
        // Same bound over plain http, so the cut-off does not depend on TLS.
        QTest::newRow("gzip bomb over plain http")
            << url("/bomb.json", "http") << 5000 << "reply larger than" << halfBombKb;
        QTest::newRow("oversized plain body")
            << url("/huge.json") << 10000 << "reply larger than" << qint64(0);
        // The endless route keeps sending, so only the 1500 ms limit ends it.
        QTest::newRow("body without end")
            << url("/endless.bin") << 1500 << "timeout error" << qint64(0);
    }

    void boundedBodies()
    {
        QFETCH(QUrl, url);
        QFETCH(int, timeoutMs);
        QFETCH(QString, error);
        QFETCH(qint64, growthLimitKb);

        // VmHWM after the fetch is the process's peak, so subtracting the resident size before it
        // bounds the growth. An older, higher peak only makes the check stricter.
        const qint64 residentBefore = memoryKb("VmRSS:");
        QElapsedTimer elapsed;
        elapsed.start();
        const DownloadResult r
            = QtConcurrent::run(fetchUrlSync, url, timeoutMs, StopRequest()).result();
        // The whole fetch must end within 1.5 s past its own limit.
        QVERIFY2(
            elapsed.elapsed() < timeoutMs + 1500, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY2(r.error.contains(error), qPrintable(r.error));
        QVERIFY(r.data.isEmpty());
        // Never more than a fraction of the inflated size held at once.
        const qint64 grownKb = memoryKb("VmHWM:") - residentBefore;
        if (growthLimitKb > 0)
            QVERIFY2(grownKb < growthLimitKb, qPrintable(QString::number(grownKb)));
    }

    void downloadBodyIsBounded()
    {
        QScopedPointer<Downloader> d(new Downloader);
        // 4 << 20 = 4194304, the byte count the error must name. The same limit still lets the
        // small compressed document through.
        d->setMaxBytes(4 << 20);
        d->get(url("/bomb.json"));
        QSignalSpy finished(d.data(), &Downloader::finished);
        QVERIFY(finished.wait(10000));
        QVERIFY2(finished.first().first().toString().contains("reply larger than 4194304 bytes"),
            qPrintable(finished.first().first().toString()));
        QVERIFY(d->data().isEmpty());

        QScopedPointer<Downloader> small(new Downloader);
        small->setMaxBytes(4 << 20);
        small->get(url("/small.gz.json"));
        QSignalSpy smallFinished(small.data(), &Downloader::finished);
        QVERIFY(smallFinished.wait(10000));
        QCOMPARE(smallFinished.first().first().toString(), QString());
        QCOMPARE(small->data(), QByteArray(R"([{"n":"de01"}])"));
    }

    void fetch()
    {
        QFETCH(QUrl, url);
        QFETCH(int, timeoutMs);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(int, networkError);

        // Clearing the log lets the count below reflect only this row.
        server.clearLog();
        // Pool threads are where the background tasks fetch.
        const DownloadResult r
            = QtConcurrent::run(fetchUrlSync, url, timeoutMs, StopRequest()).result();
        QCOMPARE(r.data, body);
        QCOMPARE(r.networkError, networkError);
        if (error.isEmpty())
            QCOMPARE(r.error, QString());
        else
            QVERIFY2(r.error.contains(error, Qt::CaseInsensitive), qPrintable(r.error));
        // Only rows asking /good.json on a listening port expect one request; refused and other
        // paths expect 0.
        QTRY_COMPARE(server.requestCount(host + QStringLiteral("/good.json")),
            url.path() == QStringLiteral("/good.json") && url.port() != 4444 ? 1 : 0);
    }

    // A stop ends a fetch at once wherever it is: before it starts (nothing is
    // sent), while the answer is awaited, or while a body that never ends comes
    // in. The result is no answer at all, never a body or a time-out.
    void fetchCancel_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("stopAfterMs"); // after the request arrived; -1: before the fetch
        QTest::newRow("before the fetch") << "/good.json" << -1;
        QTest::newRow("awaiting the answer") << "/hanging.json" << 200;
        QTest::newRow("body without end") << "/endless.bin" << 500;
    }

    void fetchCancel()
    {
        QFETCH(QString, path);
        QFETCH(int, stopAfterMs);

        server.clearLog();
        StopRequest stop;
        // A stop made before the run must keep the fetch from sending anything; the 200 ms wait at
        // the end gives a stray request time to show.
        if (stopAfterMs < 0)
            stop.request();
        QFuture<DownloadResult> run = QtConcurrent::run(fetchUrlSync, url(path), 20000, stop);
        if (stopAfterMs >= 0) {
            // Waits until the server has the request, then the row's delay, and checks the fetch
            // is still running, so the stop lands mid-transfer.
            QTRY_COMPARE(server.requestCount(host + path), 1);
            QTest::qWait(stopAfterMs);
            QVERIFY(run.isRunning());
        }
        QElapsedTimer elapsed;
        elapsed.start();
        stop.request();
        const DownloadResult r = run.result();
        // Timed from the stop, not from the start, so the 20 s fetch limit cannot hide a slow
        // cancel.
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(r.cancelled);
        QCOMPARE(r.error, QStringLiteral("cancelled"));
        QCOMPARE(r.networkError, int(QNetworkReply::OperationCanceledError));
        QVERIFY(r.data.isEmpty());
        if (stopAfterMs < 0) {
            QTest::qWait(200);
            QCOMPARE(server.requestCount(host + path), 0);
        }
    }

    // The passes over the bases end at the stop, in a fetch or in the pause
    // after a pass: no further base is asked and nothing is handed over.
    void fetchFromBasesEndsAtTheStop_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("requestsOfSecond"); // when the stop comes
        // In a fetch, the first base hangs, so the second is never asked. In the pause, both fail
        // fast with 404 and 500, so each is asked once before the pause.
        QTest::newRow("in a fetch") << "/hanging.json"
                                    << "/good.json" << 0;
        QTest::newRow("in the pause") << "/missing.json"
                                      << "/broken.json" << 1;
    }

    void fetchFromBasesEndsAtTheStop()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, requestsOfSecond);

        server.clearLog();
        StopRequest stop;
        QStringList errors;
        // Atomic because the consumer lambda runs on the pool thread while the test reads the
        // count.
        std::atomic<int> taken { 0 };
        const QStringList urls { url(first).toString(), url(second).toString() };
        QFuture<BasesFetch> run = QtConcurrent::run([&] {
            return fetchFromBasesInRounds(
                urls, errors,
                [&taken](const QString &, const QByteArray &) {
                    ++taken;
                    return true;
                },
                stop);
        });
        QTRY_COMPARE(server.requestCount(host + first), 1);
        QTRY_COMPARE(server.requestCount(host + second), requestsOfSecond);
        // 300 ms more, then the run must still be in its hanging fetch or pause, not finished on
        // its own.
        QTest::qWait(300);
        QVERIFY(run.isRunning());
        QElapsedTimer elapsed;
        elapsed.start();
        stop.request();
        QCOMPARE(run.result(), BasesFetch::Cancelled);
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(errors.last(), QStringLiteral("cancelled"));
        QCOMPARE(taken.load(), 0);
        // After 200 ms the counts are unchanged, so no further base was asked after the stop.
        QTest::qWait(200);
        QCOMPARE(server.requestCount(host + first), 1);
        QCOMPARE(server.requestCount(host + second), requestsOfSecond);
    }

    void untrustedCertificateGivesBothCauses()
    {
        // Called directly on the test thread. The error must name the certificate reason and, on
        // its last newline-separated line, the handshake failure.
        const DownloadResult r = fetchUrlSync(url("/good.json", "https", 8443), 5000);
        QVERIFY(r.data.isEmpty());
        QCOMPARE(r.networkError, int(QNetworkReply::SslHandshakeFailedError));
        const QStringList causes = r.error.split(QLatin1Char('\n'));
        QVERIFY2(causes.size() >= 2, qPrintable(r.error));
        QVERIFY2(r.error.contains(QStringLiteral("issuer certificate")), qPrintable(r.error));
        QVERIFY2(
            causes.last().contains(QStringLiteral("SSL handshake failed")), qPrintable(r.error));
    }

    void systemProxyIsBypassed()
    {
        // A proxy that would refuse every connection.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
        const DownloadResult r = fetchUrlSync(url("/good.json"), 5000);
        QCOMPARE(r.error, QString());
        QCOMPARE(r.data, QByteArray(R"([{"n":"de01"}])"));
    }

    void concurrentFetches()
    {
        QList<QFuture<DownloadResult>> runs;
        // Eight fetches at once on pool threads must each get the full body.
        for (int i = 0; i < 8; ++i)
            runs << QtConcurrent::run(fetchUrlSync, url("/good.json"), 5000, StopRequest());
        for (auto &f : runs)
            QCOMPARE(f.result().data, QByteArray(R"([{"n":"de01"}])"));
    }

    void percentage_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<double>("expected");
        // Percentages are cut to two decimals: 2/3 gives 66.666…, reported as 66.66, not 66.67.
        QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 33.33;
        QTest::newRow("2 of 3 is cut, not rounded") << qint64(2) << qint64(3) << 66.66;
        QTest::newRow("all") << qint64(5) << qint64(5) << 100.0;
        // With total -1, 5 received gives 5 / -1 × 100 = -500.0, and total 0 gives 0.
        QTest::newRow("no size announced") << qint64(5) << qint64(-1) << -500.0;
        QTest::newRow("total 0") << qint64(0) << qint64(0) << 0.0;
    }

    void percentage()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(double, expected);
        QCOMPARE(Downloader::percentage(received, total), expected);
    }

    void download_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("good") << url("/good.json") << true << QByteArray(R"([{"n":"de01"}])");
        QTest::newRow("404") << url("/missing.json") << false << QByteArray();
        QTest::newRow("untrusted") << url("/good.json", "https", 8443) << false << QByteArray();
        QTest::newRow("refused") << url("/good.json", "https", 4444) << false << QByteArray();
    }

    void download()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, succeeds);
        QFETCH(QByteArray, body);

        QScopedPointer<Downloader> d(Downloader::create(url));
        QSignalSpy finished(d.data(), &Downloader::finished);
        QVERIFY(finished.wait(10000));
        // A late "finished" of the reply after an SSL failure must not end it twice.
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
        const QString error = finished.first().first().toString();
        QCOMPARE(error.isEmpty(), succeeds);
        // errorString holds the same text the finished signal carried.
        QCOMPARE(d->errorString(), error);
        QCOMPARE(d->data(), body);
        if (succeeds) {
            QCOMPARE(d->state(), Downloader::State_Finished);
            QCOMPARE(d->bytesReceived(), qint64(body.size()));
            QCOMPARE(d->bytesTotal(), qint64(body.size()));
            QCOMPARE(d->receivedPercentage(), 100.0);
        } else {
            // A failed download may end in either of these two states.
            QVERIFY(
                d->state() == Downloader::State_Finished || d->state() == Downloader::State_Failed);
        }
    }

    void cancel()
    {
        QScopedPointer<Downloader> d(Downloader::create(url("/endless.bin")));
        QSignalSpy finished(d.data(), &Downloader::finished);
        QSignalSpy progress(d.data(), &Downloader::downloadProgress);
        // Waiting for the first progress signal means bytes are flowing before the cancel.
        QVERIFY(progress.wait(5000));
        d->cancelDownload();
        // finished may already have been emitted inside cancelDownload, so the count is checked
        // before waiting.
        QVERIFY(finished.count() == 1 || finished.wait(5000));
        QVERIFY(!finished.first().first().toString().isEmpty());
    }

    void downloadWithoutEndIsBounded_data()
    {
        // In "never ends", the 800 ms total limit ends it even though bytes keep coming. In
        // "stalls", the 400 ms stall limit ends it long before the 60 s total.
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("totalMs");
        // Bytes keep coming, but the body never ends.
        QTest::newRow("never ends") << url("/endless.bin") << 5000 << 800;
        // Nothing comes at all.
        QTest::newRow("stalls") << url("/slow.json") << 400 << 60000;
    }

    void downloadWithoutEndIsBounded()
    {
        QFETCH(QUrl, url);
        QFETCH(int, stallMs);
        QFETCH(int, totalMs);
        QScopedPointer<Downloader> d(Downloader::create(url));
        d->setStallTimeout(stallMs);
        d->setTotalTimeout(totalMs);
        QSignalSpy finished(d.data(), &Downloader::finished);
        QVERIFY(finished.wait(10000));
        QVERIFY(!finished.first().first().toString().isEmpty());
        // The slot is free again: the next download goes through.
        QScopedPointer<Downloader> next(Downloader::create(this->url("/good.json")));
        QSignalSpy nextFinished(next.data(), &Downloader::finished);
        QVERIFY(nextFinished.wait(5000));
        QCOMPARE(nextFinished.first().first().toString(), QString());
    }

    // Deletes a Downloader mid-transfer, then runs the event loop for 100 ms so events queued for
    // it are delivered.
    void destroyWhileRunning()
    {
        Downloader *d = Downloader::create(url("/endless.bin"));
        QSignalSpy progress(d, &Downloader::downloadProgress);
        QVERIFY(progress.wait(5000));
        delete d;
        QTest::qWait(100);
    }
};

ZAVIX_NETNS_TEST_MAIN(TestFetching)
#include "tst_fetching.moc"
