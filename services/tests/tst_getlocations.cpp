// The server catalogue against the local fixture, reached under the service's
// own host names: documents, passes over the two bases, the stored catalogue
// "locations.old", and the life of the object.
#include "services/getlocations.h"
#include "services/getlocationsworker.h"

#include "core/settingoption.h"
#include "core/settings.h"

#include "messagelog.h"
#include "netnstestmain.h"
#include "servicefixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtConcurrent>

#include <memory>
#include <stdexcept>

namespace {

const QByteArray desktopA = R"([
 {"l":"Berlin","h":"127.0.0.1","c":"Germany","n":"de01","z":"Europe"},
 {"l":"Frankfurt","h":"127.0.0.2","c":"Germany","n":"de01","z":"Europe"},
 {"l":"Amsterdam","h":"localhost","c":"Netherlands","n":"nl01","z":"Europe"},
 {"l":"Paris","h":" 127.0.0.3 ","c":"France","n":"fr01","z":"Europe"},
 {"l":"New York","h":"::1","c":"USA","n":"us01","z":"America"},
 {"l":"Evil","h":"-f 127.0.0.1","c":"Nowhere","n":"xx01","z":"Europe"},
 {"l":"Forged","h":"127.0.0.4\n[C] forged line","c":"Nowhere","n":"xx02","z":"Europe"},
 {"error":"x"},
 {"l":"No host","c":"Nowhere","n":"xx03","z":"Europe"},
 17
])";
const QByteArray ikeA = R"({"VPNs":[
 {"name":"Paris","country":"France","remoteIdentifier":"r1","address":"127.0.0.9","z":"Europe","n":"fr01"},
 {"l":"Tokyo","c":"Japan","r":"jp.ike","h":"127.0.0.10","z":"Asia","n":"jpike"},
 {"l":"Oslo","c":"Norway","r":"no.ike\r\nevil","h":"127.0.0.11","z":"Europe","n":"noike"},
 {"l":"Nowhere","c":"Nowhere","z":"Europe","n":"xxike"},
 {"error":"x"}
]})";
const QByteArray desktopB
    = R"([{"l":"Oslo","h":"127.0.0.20","c":"Norway","n":"no01","z":"Europe"}])";
const QByteArray ikeB
    = R"({"VPNs":[{"l":"Rome","c":"Italy","h":"127.0.0.21","z":"Europe","n":"itike"}]})";

struct Outcome
{
    bool ok = false;
    QStringList errors;
    QList<Location::Ptr> locations;
    QList<Region::Ptr> regions;
};

// A catalogue whose worker meets an exception: its stop test throws.
class ThrowingCatalogue : public GetLocations
{
public:
    using GetLocations::GetLocations;
    bool stopped() override
    {
        if (!GetLocations::stopped())
            throw std::runtime_error("no memory left");
        return true;
    }
};

// A desktop document of `count` locations, as large as a real catalogue can be.
QByteArray largeDesktop(int count, const char *city)
{
    QByteArray text = "[";
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral(
            R"(%1{"l":"%2 %3","h":"127.%4.%5.%6","c":"Country %7","n":"c%3","z":"Region %8"})")
                    .arg(i ? "," : "")
                    .arg(QLatin1String(city))
                    .arg(i)
                    .arg(1 + i / 62500)
                    .arg(i / 250 % 250)
                    .arg(1 + i % 250)
                    .arg(i % 40)
                    .arg(i % 7)
                    .toUtf8();
    }
    return text + "]";
}

// Whether two cipher texts of the settings store (base64) hold the same bytes but for the
// random byte at the head of the body: the XOR chain carries that byte into every byte after
// it, and takes it out again between neighbours (c[i] ^ c[i - 1] is the plain byte with the key
// byte), so every neighbouring pair after it must agree.
bool sameButTheRandomByte(const QByteArray &first, const QByteArray &second, QString *why)
{
    const QByteArray a = QByteArray::fromBase64(first);
    const QByteArray b = QByteArray::fromBase64(second);
    if (a.size() != b.size() || a.size() < 3) {
        *why = QStringLiteral("%1 bytes beside %2").arg(a.size()).arg(b.size());
        return false;
    }
    if (a.left(2) != b.left(2)) {
        *why = QStringLiteral("another header");
        return false;
    }
    for (int i = 3; i < a.size(); ++i) {
        if ((a.at(i) ^ a.at(i - 1)) != (b.at(i) ^ b.at(i - 1))) {
            *why = QStringLiteral("byte %1 differs").arg(i);
            return false;
        }
    }
    return true;
}

QStringList codes(const QList<Location::Ptr> &locations)
{
    QStringList result;
    for (const Location::Ptr &l : locations)
        result << l->code();
    return result;
}

} // namespace

class TestGetLocations : public QObject
{
    Q_OBJECT

    ServiceFixture fixture;
    QStringList desktopUrls;
    QStringList ikeUrls;

    FixtureServer &server() { return fixture.server; }
    QString key(const QStringList &urls, int i) { return ServiceFixture::routeKey(urls.at(i)); }

    // Each base serves its own pair of documents unless a row says otherwise.
    void serve(const QJsonObject &a, const QJsonObject &b, const QJsonObject &ikeOnA,
        const QJsonObject &ikeOnB)
    {
        server().setRoutes({ { key(desktopUrls, 0), a }, { key(desktopUrls, 1), b },
            { key(ikeUrls, 0), ikeOnA }, { key(ikeUrls, 1), ikeOnB } });
        server().clearLog();
    }

    static SettingOption::Ptr latencyTestOff()
    {
        return SettingOption::Ptr(new SettingOption(true, false));
    }

    Outcome run(GetLocations &catalogue, int timeoutMs = 30000)
    {
        QSignalSpy ok(&catalogue, &GetLocations::locatoinsGetSuccessfully);
        QSignalSpy failed(&catalogue, &GetLocations::locatoinsGetError);
        catalogue.updateLocations();
        Outcome outcome;
        for (int waited = 0; ok.isEmpty() && failed.isEmpty() && waited < timeoutMs; waited += 20)
            QTest::qWait(20);
        outcome.ok = !ok.isEmpty();
        if (!failed.isEmpty())
            outcome.errors = qvariant_cast<QList<QString>>(failed.first().first());
        catalogue.extractLocations(outcome.locations, outcome.regions);
        return outcome;
    }

    static QByteArray storedFile()
    {
        QFile file(Settings::oldLocationsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void writeStoredFile(const QByteArray &content)
    {
        QFile file(Settings::oldLocationsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(fixture.setUp(&error), qPrintable(error));
        desktopUrls = Settings::locationsUrls(false);
        ikeUrls = Settings::locationsUrls(true);
        QCOMPARE(desktopUrls.size(), 2);
        QVERIFY(QUrl(desktopUrls.first()).host() != QUrl(desktopUrls.last()).host());
    }

    void init() { QFile::remove(Settings::oldLocationsPath()); }

    void buildsTheCatalogue()
    {
        serve(FixtureServer::ok(desktopA), FixtureServer::ok(desktopB), FixtureServer::ok(ikeA),
            FixtureServer::ok(ikeB));
        MessageLog log;
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        const Outcome outcome = run(catalogue);
        catalogue.stop();
        QVERIFY2(outcome.ok, qPrintable(outcome.errors.join(" | ")));

        // In code order; the first location of a code wins, across both documents.
        // Entries without a code or an address are left out.
        QCOMPARE(codes(outcome.locations),
            QStringList({ "de01", "fr01", "jpike", "nl01", "noike", "us01", "xx01", "xx02" }));
        QMap<QString, Location::Ptr> byCode;
        for (const Location::Ptr &l : outcome.locations)
            byCode.insert(l->code(), l);
        QCOMPARE(byCode["de01"]->host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(byCode["de01"]->caption(), QStringLiteral("Germany - Berlin"));
        QCOMPARE(byCode["de01"]->id(), QStringLiteral("Germany - Berlin - Europe"));
        QCOMPARE(byCode["fr01"]->host(), QStringLiteral("127.0.0.3"));
        QCOMPARE(byCode["fr01"]->locationType(), Constants::LocationType_Common);
        QCOMPARE(byCode["us01"]->host(), QStringLiteral("::1"));
        // Names and anything option-like never become a host.
        QCOMPARE(byCode["nl01"]->host(), QString());
        QCOMPARE(byCode["xx01"]->host(), QString());
        QCOMPARE(byCode["jpike"]->locationType(), Constants::LocationType_Ike);
        QCOMPARE(byCode["jpike"]->id(), QStringLiteral("[IKE]Japan - Tokyo"));
        QCOMPARE(byCode["jpike"]->remoteIdentifier(), QStringLiteral("jp.ike"));
        QCOMPARE(byCode["jpike"]->host(), QStringLiteral("127.0.0.10"));
        // A dial target with a line break is refused where it enters.
        QCOMPARE(byCode["noike"]->remoteIdentifier(), QString());
        QCOMPARE(byCode["xx02"]->host(), QString());

        // Regions sorted by caption, one object per region.
        QStringList regionIds;
        for (const Region::Ptr &r : outcome.regions)
            regionIds << r->id();
        QCOMPARE(regionIds, QStringList({ "America", "Asia", "Europe" }));
        QCOMPARE(byCode["de01"]->region(), byCode["fr01"]->region());

        // The objects belong to the GUI thread once handed over.
        QCOMPARE(byCode["de01"]->thread(), QThread::currentThread());
        QCOMPARE(outcome.regions.first()->thread(), QThread::currentThread());

        QCOMPARE(log.count("NOT UNUQUE LOCATION ID: de01"), 1);
        QCOMPARE(log.count("NOT UNUQUE LOCATION ID: fr01"), 1);
        QVERIFY(log.contains("Unknown or invalid address: localhost  /  Netherlands - Amsterdam"));
        QVERIFY(log.contains("Unknown or invalid address: -f 127.0.0.1"));
        // Document text reaches the log on one line.
        QVERIFY(log.contains(
            "Unknown or invalid address: 127.0.0.4\\n[C] forged line  /  Nowhere - Forged"));
        QVERIFY(log.contains(
            "Unknown or invalid remote identifier: no.ike\\r\\nevil  /  Norway - Oslo"));
        for (const QString &m : log.messages())
            QVERIFY2(
                !m.contains(QLatin1String("127.0.0.4\n")) && !m.contains(QLatin1String("no.ike\r")),
                qPrintable(m));
        QTRY_COMPARE(server().requestCount(key(desktopUrls, 1)), 0);
    }

    void passes_data()
    {
        QTest::addColumn<QJsonObject>("a");
        QTest::addColumn<QJsonObject>("b");
        QTest::addColumn<QJsonObject>("ikeOnA");
        QTest::addColumn<QJsonObject>("ikeOnB");
        QTest::addColumn<QString>("source"); // "A", "B", or "" for a failed run
        QTest::addColumn<int>("requestsA");
        QTest::addColumn<int>("requestsB");
        QTest::addColumn<int>("errorCount");

        const QJsonObject goodA = FixtureServer::ok(desktopA);
        const QJsonObject goodB = FixtureServer::ok(desktopB);
        const QJsonObject ikeGoodA = FixtureServer::ok(ikeA);
        const QJsonObject ikeGoodB = FixtureServer::ok(ikeB);
        const QJsonObject missing = FixtureServer::status(404);
        QTest::newRow("first base answers")
            << goodA << goodB << ikeGoodA << ikeGoodB << "A" << 1 << 0 << 0;
        QTest::newRow("first base 404")
            << missing << goodB << ikeGoodA << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("first base drops") << QJsonObject { { "close", true } } << goodB << ikeGoodA
                                          << ikeGoodB << "B" << -1 << 1 << 0;
        QTest::newRow("first base empty body")
            << FixtureServer::ok("") << goodB << ikeGoodA << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("first base empty list")
            << FixtureServer::ok("[]") << goodB << ikeGoodA << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("first base junk") << FixtureServer::ok("<html>maintenance</html>") << goodB
                                         << ikeGoodA << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("first base wrong type") << FixtureServer::ok(R"({"n":"de01"})") << goodB
                                               << ikeGoodA << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("first base wrong shape") << FixtureServer::ok(R"([{"error":"x"}])") << goodB
                                                << ikeGoodA << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("both wrong shape")
            << FixtureServer::ok(R"([{"error":"x"}])") << FixtureServer::ok(R"([{"n":"de01"}])")
            << ikeGoodA << ikeGoodB << "" << 4 << 4 << 8;
        // 256 MiB once inflated, a quarter of a megabyte on the wire.
        QTest::newRow("first base gzip bomb")
            << QJsonObject { { "gzip", true }, { "size", 256 << 20 } } << goodB << ikeGoodA
            << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("first base truncated")
            << FixtureServer::ok(desktopA.left(desktopA.size() / 2)) << goodB << ikeGoodA
            << ikeGoodB << "B" << 1 << 1 << 0;
        QTest::newRow("IKE junk on A")
            << goodA << goodB << FixtureServer::ok("[]") << ikeGoodB << "A" << 1 << 0 << 0;
        // The service answered with nothing readable: the desktop list stands alone.
        QTest::newRow("IKE junk on both")
            << goodA << goodB << FixtureServer::ok("[]") << FixtureServer::ok("<html>x</html>")
            << "A" << 1 << 0 << 0;
        QTest::newRow("IKE 404 on A, junk on B")
            << goodA << goodB << missing << FixtureServer::ok("<html>x</html>") << "A" << 1 << 0
            << 0;
        // Four rounds over both bases, one error text per failed fetch.
        QTest::newRow("both 404") << missing << missing << ikeGoodA << ikeGoodB << "" << 4 << 4
                                  << 8;
        QTest::newRow("both empty lists") << FixtureServer::ok("[]") << FixtureServer::ok("[]")
                                          << ikeGoodA << ikeGoodB << "" << 4 << 4 << 8;
        QTest::newRow("IKE fails on both")
            << goodA << goodB << missing << missing << "" << 1 << 0 << 2;
    }

    void passes()
    {
        QFETCH(QJsonObject, a);
        QFETCH(QJsonObject, b);
        QFETCH(QJsonObject, ikeOnA);
        QFETCH(QJsonObject, ikeOnB);
        QFETCH(QString, source);
        QFETCH(int, requestsA);
        QFETCH(int, requestsB);
        QFETCH(int, errorCount);

        // A good catalogue from an earlier start.
        const QByteArray earlier
            = Settings::encrypt(QString::fromUtf8(desktopB + "<<>>" + ikeB)).toLatin1();
        writeStoredFile(earlier);

        serve(a, b, ikeOnA, ikeOnB);
        MessageLog log;
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        const Outcome outcome = run(catalogue);
        catalogue.stop();

        QCOMPARE(outcome.ok, !source.isEmpty());
        QCOMPARE(outcome.errors.size(), errorCount);
        // A dropped connection is retried by Qt itself: -1 leaves the count open.
        if (requestsA >= 0)
            QTRY_COMPARE(server().requestCount(key(desktopUrls, 0)), requestsA);
        QTRY_COMPARE(server().requestCount(key(desktopUrls, 1)), requestsB);
        if (source.isEmpty()) {
            // A failed run leaves the fallback exactly as it was.
            QCOMPARE(storedFile(), earlier);
            QVERIFY(outcome.locations.isEmpty());
            return;
        }
        QVERIFY(codes(outcome.locations)
                    .contains(source == QLatin1String("A") ? QStringLiteral("de01")
                                                           : QStringLiteral("no01")));
        // The documents actually used are what the fallback now holds (no IKE list when none
        // was read).
        const QByteArray usedDesktop = source == QLatin1String("A") ? desktopA : desktopB;
        const QByteArray usedIke = ikeOnA.value("body").toString() == QString::fromUtf8(ikeA) ? ikeA
            : ikeOnB.value("body").toString() == QString::fromUtf8(ikeB)                      ? ikeB
                                                                         : QByteArray();
        const bool ikeRead = !usedIke.isEmpty();
        QCOMPARE(codes(outcome.locations).contains(QStringLiteral("jpike"))
                || codes(outcome.locations).contains(QStringLiteral("itike")),
            ikeRead);
        QCOMPARE(log.contains(QStringLiteral("GS no IKE list read")), !ikeRead);
        const QByteArray stored = storedFile();
        QVERIFY(!stored.contains('\n') && !stored.contains(' '));
        QCOMPARE(Settings::decrypt(QString::fromLatin1(stored)),
            QString::fromUtf8(usedDesktop + "<<>>" + usedIke));
        // And it reads back as what was shown.
        QList<Location::Ptr> storedLocations;
        QList<Region::Ptr> storedRegions;
        QVERIFY(catalogue.getStoredLocations(storedLocations, storedRegions));
        QCOMPARE(codes(storedLocations), codes(outcome.locations));
    }

    // The stored catalogue is made by the catalogue's store thread: the same bytes the settings
    // store's cipher makes of the documents in the GUI thread (compressed at level 9, with its
    // digest), but for the random byte every cipher text begins with.
    void storedBytesAsTheGuiThreadMakesThem()
    {
        const QByteArray desktop = largeDesktop(5000, "Town");
        serve(FixtureServer::ok(desktop), FixtureServer::status(404), FixtureServer::ok(ikeB),
            FixtureServer::status(404));
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        const Outcome outcome = run(catalogue);
        catalogue.stop();
        QVERIFY2(outcome.ok, qPrintable(outcome.errors.join(" | ")));
        QCOMPARE(outcome.locations.size(), 5001);

        const QByteArray stored = storedFile();
        const QByteArray inGuiThread
            = Settings::encrypt(QString::fromUtf8(desktop + "<<>>" + ikeB)).toLatin1();
        QString why;
        QVERIFY2(sameButTheRandomByte(stored, inGuiThread, &why), qPrintable(why));
        // The comparison sees a change of the payload.
        const QByteArray other
            = Settings::encrypt(QString::fromUtf8(desktop + "<<>>" + ikeA)).toLatin1();
        QVERIFY(!sameButTheRandomByte(stored, other, &why));
    }

    // Runs that end while the store thread still writes an earlier one: the file ends with
    // the catalogue applied last, also when its store is the quicker one (a large catalogue,
    // then a small one), and a stop right after the last run is announced waits for its store.
    void storesKeepTheOrderOfTheRuns()
    {
        const QByteArray large = largeDesktop(20000, "Large");
        serve(FixtureServer::ok(large), FixtureServer::status(404), FixtureServer::ok(ikeA),
            FixtureServer::status(404));
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        QSignalSpy ok(&catalogue, &GetLocations::locatoinsGetSuccessfully);
        // The next run is asked for as each one is announced, with the small documents served.
        int runs = 0;
        connect(&catalogue, &GetLocations::locatoinsGetSuccessfully, this, [&] {
            if (++runs == 1) {
                serve(FixtureServer::ok(desktopB), FixtureServer::status(404),
                    FixtureServer::ok(ikeB), FixtureServer::status(404));
                catalogue.updateLocations();
            }
        });
        catalogue.updateLocations();
        QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 2, 30000);
        catalogue.stop();
        QCOMPARE(Settings::decrypt(QString::fromLatin1(storedFile())),
            QString::fromUtf8(desktopB + "<<>>" + ikeB));
        QList<Location::Ptr> locations;
        QList<Region::Ptr> regions;
        QVERIFY(catalogue.getStoredLocations(locations, regions));
        QCOMPARE(codes(locations), QStringList({ "itike", "no01" }));
    }

    void slowFirstBaseIsAskedAgainWithALongerTimeout()
    {
        // Round 1 gives up on A after 5 s; round 2 waits 10 s and gets it.
        serve(FixtureServer::delayed(6, desktopA), FixtureServer::status(404),
            FixtureServer::ok(ikeA), FixtureServer::ok(ikeB));
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        const Outcome outcome = run(catalogue);
        catalogue.stop();
        QVERIFY2(outcome.ok, qPrintable(outcome.errors.join(" | ")));
        QTRY_COMPARE(server().requestCount(key(desktopUrls, 0)), 2);
        QTRY_COMPARE(server().requestCount(key(desktopUrls, 1)), 1);
    }

    void emptyAddressListsGiveAnEmptyCatalogue()
    {
        writeStoredFile("keep");
        GetLocations catalogue(nullptr, {}, {});
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        const Outcome outcome = run(catalogue);
        catalogue.stop();
        QVERIFY(outcome.ok);
        QVERIFY(outcome.locations.isEmpty());
        QCOMPARE(storedFile(), QByteArray("keep"));
    }

    void catalogueThatWouldNotServeIsNotStored_data()
    {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<QByteArray>("ike");
        QTest::addColumn<QString>("shown"); // a code the catalogue shows, or "" for none usable

        // Every location refused (its address is not one): the catalogue is no fallback.
        const QByteArray refused = R"([
 {"l":"Evil","h":"-f 127.0.0.1","c":"Nowhere","n":"xx01","z":"Europe"},
 {"l":"Forged","h":"127.0.0.4\n[C] forged line","c":"Nowhere","n":"xx02","z":"Europe"}
])";
        const QByteArray ikeRefused
            = R"({"VPNs":[{"l":"Oslo","c":"Norway","r":"no.ike\r\nevil","h":"-x","z":"Europe","n":"noike"}]})";
        QTest::newRow("no usable location") << refused << ikeRefused << QString();
        // The stored file joins the documents with "<<>>": a document holding it would be
        // stored as a file that reads back as nothing.
        QTest::newRow("separator in the desktop list") << QByteArray(
            R"([{"l":"Rio<<>>Sul","h":"127.0.0.30","c":"Brazil","n":"br01","z":"America"}])")
                                                       << ikeB << "br01";
        QTest::newRow("separator in the IKE list")
            << desktopB
            << QByteArray(
                   R"({"VPNs":[{"l":"Rome","c":"It<<>>aly","h":"127.0.0.21","z":"Europe","n":"itike"}]})")
            << "itike";
    }

    // The earlier catalogue stays stored.
    void catalogueThatWouldNotServeIsNotStored()
    {
        QFETCH(QByteArray, desktop);
        QFETCH(QByteArray, ike);
        QFETCH(QString, shown);
        const QByteArray earlier
            = Settings::encrypt(QString::fromUtf8(desktopA + "<<>>" + ikeA)).toLatin1();
        writeStoredFile(earlier);
        serve(FixtureServer::ok(desktop), FixtureServer::ok(desktop), FixtureServer::ok(ike),
            FixtureServer::ok(ike));
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        const Outcome outcome = run(catalogue);
        catalogue.stop();
        QVERIFY(outcome.ok);
        QVERIFY(!outcome.locations.isEmpty());
        if (shown.isEmpty()) {
            for (const Location::Ptr &l : outcome.locations)
                QVERIFY2(
                    l->host().isEmpty() && l->remoteIdentifier().isEmpty(), qPrintable(l->code()));
        } else {
            QVERIFY(codes(outcome.locations).contains(shown));
        }
        QCOMPARE(storedFile(), earlier);
        QList<Location::Ptr> stored;
        QList<Region::Ptr> regions;
        QVERIFY(catalogue.getStoredLocations(stored, regions));
        QVERIFY(codes(stored).contains(QStringLiteral("de01")));
    }

    void storedCatalogue_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("expected");
        const auto enc = [](const QByteArray &plain) {
            return Settings::encrypt(QString::fromUtf8(plain)).toLatin1();
        };
        QTest::newRow("both documents")
            << enc(desktopB + "<<>>" + ikeB) << true << QStringList({ "itike", "no01" });
        QTest::newRow("trailing newline") << enc(desktopB + "<<>>" + ikeB) + "\n"
                                          << true << QStringList({ "itike", "no01" });
        QTest::newRow("empty documents") << enc("[]<<>>{}") << true << QStringList();
        QTest::newRow("one part") << enc(desktopB) << false << QStringList();
        QTest::newRow("three parts") << enc("[]<<>>[]<<>>[]") << false << QStringList();
        QTest::newRow("not enciphered") << desktopB << false << QStringList();
        QTest::newRow("empty file") << QByteArray() << false << QStringList();
    }

    void storedCatalogue()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        QFETCH(QStringList, expected);
        writeStoredFile(content);
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        QList<Location::Ptr> locations { Location::Ptr(new Location(QStringLiteral("old"))) };
        QList<Region::Ptr> regions;
        QCOMPARE(catalogue.getStoredLocations(locations, regions), readable);
        QCOMPARE(codes(locations), expected);
        catalogue.stop();
    }

    void missingStoredCatalogue()
    {
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        QList<Location::Ptr> locations;
        QList<Region::Ptr> regions;
        QVERIFY(!catalogue.getStoredLocations(locations, regions));
        catalogue.stop();
    }

    void throwingRunEndsAsAnError()
    {
        serve(FixtureServer::ok(desktopA), FixtureServer::ok(desktopB), FixtureServer::ok(ikeA),
            FixtureServer::ok(ikeB));
        writeStoredFile("keep");
        ThrowingCatalogue catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        const Outcome outcome = run(catalogue);
        catalogue.stop();
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.errors, QStringList({ "catalogue run failed: no memory left" }));
        QCOMPARE(storedFile(), QByteArray("keep"));
    }

    void silentRefreshAndRestart()
    {
        serve(FixtureServer::status(404), FixtureServer::status(404), FixtureServer::ok(ikeA),
            FixtureServer::ok(ikeB));
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        catalogue.setOptionDisableLatencyTest(latencyTestOff());
        QSignalSpy silent(&catalogue, &GetLocations::silentChanged);
        QSignalSpy failed(&catalogue, &GetLocations::locatoinsGetError);
        catalogue.updateLocationsSilently();
        QVERIFY(failed.wait(20000));
        QCOMPARE(failed.first().at(1).toBool(), true);
        QCOMPARE(silent.count(), 1);

        // A restart is loud again and uses the lists it is given.
        QSignalSpy ok(&catalogue, &GetLocations::locatoinsGetSuccessfully);
        server().setRoutes({ { QStringLiteral("/alt/desktop.json"), FixtureServer::ok(desktopB) },
            { QStringLiteral("/alt/ike.json"), FixtureServer::ok(ikeB) } });
        const QString base = QStringLiteral("https://") + QUrl(desktopUrls.first()).host();
        catalogue.restart({ base + "/alt/desktop.json" }, { base + "/alt/ike.json" });
        QVERIFY(ok.wait(20000));
        QCOMPARE(catalogue.silent(), false);
        QCOMPARE(silent.count(), 2);
        catalogue.stop();
    }

    void stopAbortsTheFetchInFlight()
    {
        // A never answers in time, B would answer at once; the stop comes while
        // A is asked, by the catalogue's own run and by a worker run that has
        // the catalogue as its context.
        serve(FixtureServer::delayed(30, desktopA), FixtureServer::ok(desktopB),
            FixtureServer::ok(ikeA), FixtureServer::ok(ikeB));
        writeStoredFile("stored before");
        GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
        QSignalSpy ok(&catalogue, &GetLocations::locatoinsGetSuccessfully);
        QSignalSpy failed(&catalogue, &GetLocations::locatoinsGetError);
        catalogue.updateLocations();
        QFuture<GetLocationsResult> worker = QtConcurrent::run(getLocationsWorker, desktopUrls,
            ikeUrls, static_cast<GetLocationsContext *>(&catalogue));
        QTRY_COMPARE(server().requestCount(key(desktopUrls, 0)), 2);

        QElapsedTimer elapsed;
        elapsed.start();
        catalogue.requestStop();
        const GetLocationsResult result = worker.result();
        QVERIFY(catalogue.waitStopped(QDeadlineTimer(2000)));
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(catalogue.stopped());
        QCOMPARE(result.errors.last(), QStringLiteral("stopped"));
        QVERIFY(result.locations.isEmpty());

        // The stopped run is no answer: nothing is reported, stored or asked.
        QTest::qWait(300);
        QCOMPARE(ok.count(), 0);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(server().requestCount(key(desktopUrls, 1)), 0);
        QCOMPARE(storedFile(), QByteArray("stored before"));
        catalogue.stop();
    }

    void stopWaitsForARunLeftBehindByARestart()
    {
        // The first run waits for A; a restart onto other lists succeeds while
        // it still waits. The stop ends that first run's fetch too, and returns
        // only once the run has ended, so that the object may go.
        server().setRoutes({ { key(desktopUrls, 0), FixtureServer::delayed(30, desktopA) },
            { QStringLiteral("/alt/desktop.json"), FixtureServer::ok(desktopB) },
            { QStringLiteral("/alt/ike.json"), FixtureServer::ok(ikeB) } });
        server().clearLog();
        MessageLog log;
        auto catalogue = std::make_unique<GetLocations>(nullptr, desktopUrls, ikeUrls);
        catalogue->setOptionDisableLatencyTest(latencyTestOff());
        QSignalSpy ok(catalogue.get(), &GetLocations::locatoinsGetSuccessfully);
        catalogue->updateLocations();
        QTRY_COMPARE(server().requestCount(key(desktopUrls, 0)), 1);
        const QString base = QStringLiteral("https://") + QUrl(desktopUrls.first()).host();
        catalogue->restart({ base + "/alt/desktop.json" }, { base + "/alt/ike.json" });
        QVERIFY(ok.wait(10000));
        QElapsedTimer elapsed;
        elapsed.start();
        catalogue->stop();
        QVERIFY2(elapsed.elapsed() < 2000, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(log.contains(QStringLiteral("fetch cancelled: ") + desktopUrls.first()));
        // The first run never read a document.
        QCOMPARE(log.count(QStringLiteral("GS15")), 1);
        catalogue.reset();
    }

    void destroyedWhileItsPingThreadRuns()
    {
        serve(FixtureServer::ok(desktopB), FixtureServer::ok(desktopB), FixtureServer::ok(ikeB),
            FixtureServer::ok(ikeB));
        MessageLog log;
        {
            GetLocations catalogue(nullptr, desktopUrls, ikeUrls);
            catalogue.setOptionDisableLatencyTest(latencyTestOff());
            QVERIFY(run(catalogue).ok);
            // No stop(): the destructor must stop and join the main ping thread.
        }
        QVERIFY(log.contains("GetLocations was not stopped befer destroy"));
        QVERIFY(log.contains("main ping thread completed"));
    }
};

ZAVIX_NETNS_TEST_MAIN(TestGetLocations)
#include "tst_getlocations.moc"
