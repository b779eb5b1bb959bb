/*
 * Unit tests for Location, the item behind one server location: its constructor defaults, copying,
 * flag codes and their images, region and caption rules, and the host used to connect. They also
 * cover favourite texts and their "code|protocol|port" entry format, merging with updateFrom, and
 * when and in which thread change signals fire. Flag images come from FlagImageCache, which every
 * Location shares, so the flag tests also check that one country's image is decoded once, even
 * across threads. Each slot builds its own Location, so only that process-wide cache carries over
 * between tests.
 */
#include "domain/flagimagecache.h"
#include "domain/itemlifetime.h"
#include "domain/location.h"

#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

class TestLocation : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        // The one-argument constructor uses its argument as id, name and caption alike; -1 is the
        // latency meaning "no value", as pingMsNoValue confirms.
        Location location(QStringLiteral("X"));
        QCOMPARE(location.id(), QStringLiteral("X"));
        QCOMPARE(location.name(), QStringLiteral("X"));
        QCOMPARE(location.caption(), QStringLiteral("X"));
        QCOMPARE(location.pingMs(), -1);
        QCOMPARE(location.pingMsNoValue(), -1);
        QCOMPARE(location.locationType(), Constants::LocationType_Common);
        QVERIFY(!location.region());
        QCOMPARE(location.favoriteProtocolAndPortString(), QString());
        QCOMPARE(location.favoriteEntry(), QString());

        // The three arguments are id, host and code, in that order; the caption still follows the
        // id.
        Location withHost(QStringLiteral("i"), QStringLiteral("h"), QStringLiteral("nlde"));
        QCOMPARE(withHost.host(), QStringLiteral("h"));
        QCOMPARE(withHost.code(), QStringLiteral("nlde"));
        QCOMPARE(withHost.caption(), QStringLiteral("i"));
    }

    void copyKeepsAllButLatency()
    {
        Location original(QStringLiteral("id"), QStringLiteral("host"), QStringLiteral("nlde"));
        original.setPingMs(42);
        original.setFavorite(true);
        original.setFavoriteProtocolType(Constants::ProtocolType_OPENVPN_ECC);
        original.setFavoritePortId(QStringLiteral("UDP-4431"));
        original.setRegion(Domain::makeItem<Region>(QStringLiteral("eu")));
        // Copying keeps code, favourite settings and the region, which is the same shared Region
        // object and not an equal one, yet resets the latency to -1, so a copy shows no latency
        // until a new one is stored.
        Location copy(original);
        QCOMPARE(copy.pingMs(), -1);
        QCOMPARE(copy.code(), QStringLiteral("nlde"));
        QVERIFY(copy.favorite());
        QCOMPARE(copy.region(), original.region());
        // The favourite text is rebuilt from the copied type and port.
        QCOMPARE(copy.favoriteProtocolAndPortString(), QStringLiteral("OpenVPN ECC - UDP-4431"));
    }

    // Each row splits a code into two letter pairs. A pair is kept only when both its characters
    // are letters, and each pair is judged on its own, so "12ab" loses its first pair but keeps
    // "ab". Arabic-indic digits count as digits, not letters. The last two columns say whether a
    // flag image loads for each pair.
    void flagCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("image1Loaded");
        QTest::addColumn<bool>("image2Loaded");

        QTest::newRow("two countries") << "nlde"
                                       << "nl"
                                       << "de" << true << true;
        QTest::newRow("one country") << "nl"
                                     << "nl"
                                     << "" << true << false;
        QTest::newRow("one letter") << "n"
                                    << ""
                                    << "" << false << false;
        QTest::newRow("digits first") << "12ab"
                                      << ""
                                      << "ab" << false << false;
        // The second pair "1x" holds a digit, so only "de" survives.
        QTest::newRow("digit in second pair") << "de1x"
                                              << "de"
                                              << "" << true << false;
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662ab") << ""
                                             << "ab" << false << false;
        // "uk" is kept as written, and a flag file exists under that name.
        QTest::newRow("uk alias") << "uk"
                                  << "uk"
                                  << "" << true << false;
    }

    void flagCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, image1Loaded);
        QFETCH(bool, image2Loaded);

        Location location;
        location.setCode(code);
        QCOMPARE(location.firstCountryCode(), first);
        QCOMPARE(location.secondCountryCode(), second);
        // initImages loads both flags for whatever code is set at that moment.
        location.initImages();
        QCOMPARE(!location.image1().isNull(), image1Loaded);
        QCOMPARE(!location.image2().isNull(), image2Loaded);
        // An icon exists exactly when its image does; a missing icon reports no sizes.
        QCOMPARE(!location.icon1().availableSizes().isEmpty(), image1Loaded);
        if (image1Loaded)
            QCOMPARE(location.image1(), QImage(QStringLiteral(":/Images/flags/%1.png").arg(first)));
    }

    void imagesFollowCodeOnRefresh()
    {
        Location held;
        held.setCode(QStringLiteral("nlde"));
        held.initImages();
        const QImage nl = held.image1();
        Location fresh;
        fresh.setCode(QStringLiteral("frit"));
        // updateFrom reloads the flags for the new code, although held's images were loaded for
        // "nlde" and fresh never called initImages.
        held.updateFrom(&fresh);
        QVERIFY(held.image1() != nl);
        QCOMPARE(held.image1(), QImage(QStringLiteral(":/Images/flags/fr.png")));
        QCOMPARE(held.image2(), QImage(QStringLiteral(":/Images/flags/it.png")));
    }

    // Locations of one country share one decoded flag; a flag first asked for
    // by many threads at once is still decoded once, and every thread gets it.
    void flagsAreDecodedOnceAndShared()
    {
        Location a, b;
        a.setCode(QStringLiteral("nlde"));
        b.setCode(QStringLiteral("nlfr"));
        a.initImages();
        b.initImages();
        // Equal cacheKey values mean both images share one decoded copy: "nl" is shared by both
        // locations, while "de" and "fr" differ.
        QCOMPARE(a.image1().cacheKey(), b.image1().cacheKey());
        QVERIFY(a.image2().cacheKey() != b.image2().cacheKey());
        QCOMPARE(a.icon1().cacheKey(), b.icon1().cacheKey());
        // The cached image equals a fresh decode of the file that FlagImageCache::path names.
        QCOMPARE(b.image2(), QImage(FlagImageCache::path(QStringLiteral("fr"))));

        // No earlier test here asks for "se", so the 32 threads below race on its first decode.
        const QString code = QStringLiteral("se");
        // Plain threads, not the pool, so that the thread sanitizer build sees
        // only the cache's own synchronisation here.
        std::vector<qint64> keys(32);
        std::vector<std::thread> threads;
        // Each thread writes only its own element of keys, captured by reference; the vector is
        // sized up front, so those references stay valid.
        for (qint64 &key : keys)
            threads.emplace_back(
                [&key, code] { key = FlagImageCache::flag(code).image.cacheKey(); });
        // Joining before reading keys makes every thread's write visible here.
        for (std::thread &thread : threads)
            thread.join();
        // A call after the race must return the same copy that the racing threads got.
        const qint64 key = FlagImageCache::flag(code).image.cacheKey();
        for (qint64 each : keys)
            QCOMPARE(each, key);
        QVERIFY(!FlagImageCache::flag(code).image.isNull());

        // Codes without a flag all give the same empty pair and are not kept.
        const FlagImageCache::Flag none = FlagImageCache::flag(QStringLiteral("q9"));
        QVERIFY(none.image.isNull());
        QVERIFY(none.icon.availableSizes().isEmpty());
        // An empty code gets the same empty result.
        QVERIFY(FlagImageCache::flag(QString()).image.isNull());
    }

    void nonCountryImage()
    {
        // The flag resources also hold images that are not countries, such as this one.
        QVERIFY(!QImage(QStringLiteral(":/Images/flags/cloudflare.png")).isNull());
    }

    void setRegionSignals()
    {
        Location location;
        QSignalSpy region(&location, &Location::regionChanged);
        QSignalSpy raw(&location, &Location::regionRawChanged);
        QStringList order;
        connect(&location, &Location::regionChanged, this, [&] { order << "region"; });
        connect(&location, &Location::regionRawChanged, this, [&] { order << "raw"; });

        const Region::Ptr first = Domain::makeItem<Region>(QStringLiteral("eu"));
        location.setRegion(first);
        // The same pointer twice: the second call is dropped, so regionChanged fires only once.
        location.setRegion(first);
        QCOMPARE(region.count(), 1);
        // A new Region with the same string still counts as a change, since regions are compared
        // by pointer, not by content.
        location.setRegion(Domain::makeItem<Region>(QStringLiteral("eu")));
        QCOMPARE(region.count(), 2);
        // Clearing the region also signals, and regionRawChanged then carries nullptr.
        location.setRegion(Region::Ptr());
        QCOMPARE(region.count(), 3);
        QCOMPARE(raw.count(), 3);
        QCOMPARE(raw.last().at(0).value<Region *>(), nullptr);
        // Each change emits regionChanged first and regionRawChanged right after it.
        QCOMPARE(order, QStringList({ "region", "raw", "region", "raw", "region", "raw" }));
    }

    void makeCaption()
    {
        Location ike;
        ike.setLocationType(Constants::LocationType_Ike);
        ike.setCountry(QStringLiteral("A"));
        ike.setCity(QStringLiteral("B"));
        ike.setCaption(QStringLiteral("ignored"));
        ike.setRegion(Domain::makeItem<Region>(QStringLiteral("R")));
        // An IKE location builds "[IKE]" + country + " - " + city, and ignores both the caption
        // set on it and its region.
        QCOMPARE(ike.makeCaption(), QStringLiteral("[IKE]A - B"));

        Location common(QStringLiteral("C"));
        // A common location uses its caption alone, and " - R" is appended once a region made from
        // "R" is set.
        QCOMPARE(common.makeCaption(), QStringLiteral("C"));
        common.setRegion(Domain::makeItem<Region>(QStringLiteral("R")));
        QCOMPARE(common.makeCaption(), QStringLiteral("C - R"));
    }

    void connectionHost()
    {
        Location location;
        location.setHost(QStringLiteral("203.0.113.1"));
        QCOMPARE(location.connectionHost(), QStringLiteral("203.0.113.1"));
        location.setLocationType(Constants::LocationType_Ike);
        // For an IKE location the host is not used, so with no remote identifier the connection
        // host is empty.
        QCOMPARE(location.connectionHost(), QString());
        location.setRemoteIdentifier(QStringLiteral("ike.example"));
        QCOMPARE(location.connectionHost(), QStringLiteral("ike.example"));
    }

    // Columns: protocol type number, port id, expected display text and expected stored entry,
    // always for code "nlde". The rows show type 1 named "OpenVPN ECC", type 2 "IKEv2/IPsec" and
    // type 8 the lower-case "unknown".
    void favoriteTexts_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("entry");

        // The display is "name - port"; the entry joins code, protocol name and port with "|".
        QTest::newRow("ecc udp") << 1 << "UDP-4431"
                                 << "OpenVPN ECC - UDP-4431"
                                 << "nlde|OpenVPN ECC|UDP-4431";
        // Type 0 has no display name, so only the port shows, but the entry spells it "UNKNOWN".
        QTest::newRow("no type, port") << 0 << "Auto"
                                       << "Auto"
                                       << "nlde|UNKNOWN|Auto";
        QTest::newRow("no type, tcp") << 0 << "TCP-443"
                                      << "TCP-443"
                                      << "nlde|UNKNOWN|TCP-443";
        // The "/" in the name is stored as "%2F", so an entry never holds a raw "/"; an empty port
        // still leaves the trailing "|".
        QTest::newRow("type, no port") << 2 << ""
                                       << "IKEv2/IPsec"
                                       << "nlde|IKEv2%2FIPsec|";
        QTest::newRow("cisco") << 8 << ""
                               << "unknown"
                               << "nlde|unknown|";
        // With neither type nor port, the display is empty and the entry is the code alone.
        QTest::newRow("nothing") << 0 << ""
                                 << ""
                                 << "nlde";
    }

    void favoriteTexts()
    {
        QFETCH(int, type);
        QFETCH(QString, port);
        QFETCH(QString, display);
        QFETCH(QString, entry);

        Location location;
        location.setCode(QStringLiteral("nlde"));
        QSignalSpy text(&location, &Location::favoriteProtocolAndPortStringChanged);
        location.setFavoriteProtocolType(static_cast<Constants::ProtocolType>(type));
        location.setFavoritePortId(port);
        QCOMPARE(location.favoriteProtocolAndPortString(), display);
        QCOMPARE(location.favoriteEntry(), entry);
        // The display text starts empty, so the change signal fires exactly when the resulting
        // text is not empty.
        QCOMPARE(text.isEmpty(), display.isEmpty());
    }

    // Columns: the entry text, whether parsing succeeds, and the code, type number and port
    // expected afterwards.
    void parseEntry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("port");

        // Type and port start preset to 6 and "preset".
        QTest::newRow("blanks around parts")
            << " nlde | OpenVPN ECC | UDP-4431 " << true << "nlde" << 1 << "UDP-4431";
        // Blanks around each part are trimmed, and name matching ignores case; a missing port
        // leaves the port untouched.
        QTest::newRow("upper case name") << "nlde|OPENVPN ECC" << true << "nlde" << 1 << "preset";
        // An unrecognised name sets type 0 in place of the preset, while the port is still taken.
        QTest::newRow("unknown name") << "nlde|OpenVPN-ECC|x" << true << "nlde" << 0 << "x";
        // Parts after the third are ignored; "PPTP (insecure)" parses as type 7.
        QTest::newRow("extra parts")
            << "nlde|PPTP (insecure)|Auto|more" << true << "nlde" << 7 << "Auto";
        // An empty code fails, yet type and port are still written, so a caller must check the
        // result before using them.
        QTest::newRow("empty code") << "|OpenVPN XOR|TCP-443" << false << "" << 5 << "TCP-443";
        // An empty entry fails and writes nothing.
        QTest::newRow("empty entry") << "" << false << "" << 6 << "preset";
        // A code alone succeeds and leaves type and port as they were.
        QTest::newRow("code only") << "nlde" << true << "nlde" << 6 << "preset";
        // "%41" and the incomplete "%2" are kept literally, so general percent-decoding is not
        // applied.
        QTest::newRow("literal percent stays")
            << "n%41l|UNKNOWN|a%2" << true << "n%41l" << 0 << "a%2";
    }

    void parseEntry()
    {
        QFETCH(QString, entry);
        QFETCH(bool, ok);
        QFETCH(QString, code);
        QFETCH(int, type);
        QFETCH(QString, port);

        QString parsedCode;
        // ProtocolType_OPENVPN128 is the preset type 6 that the rows refer to.
        Constants::ProtocolType parsedType = Constants::ProtocolType_OPENVPN128;
        QString parsedPort = QStringLiteral("preset");
        QCOMPARE(parseFavoriteEntry(entry, parsedCode, parsedType, parsedPort), ok);
        QCOMPARE(parsedCode, code);
        QCOMPARE(static_cast<int>(parsedType), type);
        QCOMPARE(parsedPort, port);
    }

    void entryRoundTrip_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("port");
        // Every type from 0 to 7 must keep its number through a write and a parse; the last row
        // puts "/", "|" and "%" into both code and port.
        for (int type = 0; type <= 7; ++type)
            QTest::addRow("type %d", type) << "nlde" << type << "TCP-443";
        QTest::newRow("code with separators") << "a/b|c%d" << 1 << "UDP|1/2";
    }

    void entryRoundTrip()
    {
        QFETCH(QString, code);
        QFETCH(int, type);
        QFETCH(QString, port);

        Location location;
        location.setCode(code);
        location.setFavoriteProtocolType(static_cast<Constants::ProtocolType>(type));
        location.setFavoritePortId(port);
        QString parsedCode;
        Constants::ProtocolType parsedType = Constants::ProtocolType_UNKNOWN;
        QString parsedPort;
        // The output of favoriteEntry must parse back to the exact code, type and port set above.
        QVERIFY(parseFavoriteEntry(location.favoriteEntry(), parsedCode, parsedType, parsedPort));
        QCOMPARE(parsedCode, code);
        QCOMPARE(static_cast<int>(parsedType), type);
        QCOMPARE(parsedPort, port);
    }

    // The view model joins the entries with "/" and splits them again: an odd
    // code must not take its neighbours' entries with it.
    void oddCodeDoesNotCorruptOtherFavourites_data()
    {
        QTest::addColumn<int>("type");
        for (int type = 0; type <= 7; ++type)
            QTest::addRow("type %d", type) << type;
    }

    void oddCodeDoesNotCorruptOtherFavourites()
    {
        QFETCH(int, type);
        // The middle code holds both separators: "/" between entries and "|" between parts.
        QStringList codes
            = { QStringLiteral("nlam"), QStringLiteral("x/y|z"), QStringLiteral("deik") };
        QStringList entries;
        for (const QString &code : codes) {
            Location location;
            location.setCode(code);
            location.setFavoriteProtocolType(static_cast<Constants::ProtocolType>(type));
            location.setFavoritePortId(QStringLiteral("TCP-443"));
            entries << location.favoriteEntry();
        }
        // Joining with "/" and splitting again yields three pieces only if no entry contains a raw
        // "/".
        const QStringList stored = entries.join(QLatin1Char('/')).split(QLatin1Char('/'));
        QCOMPARE(stored.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QString code;
            Constants::ProtocolType parsed = Constants::ProtocolType_UNKNOWN;
            QString port;
            // Each piece must parse back to its own code, so the odd code neither swallows nor
            // splits its neighbours.
            QVERIFY(parseFavoriteEntry(stored.at(i), code, parsed, port));
            QCOMPARE(code, codes.at(i));
            QCOMPARE(static_cast<int>(parsed), type);
            QCOMPARE(port, QStringLiteral("TCP-443"));
        }
    }

    void updateFromKeepsStateAndSignalsOnlyChanges()
    {
        Location held(QStringLiteral("first id"));
        held.setCode(QStringLiteral("nlam"));
        held.setCity(QStringLiteral("Amsterdam"));
        held.setCountry(QStringLiteral("Netherlands"));
        held.setPingMs(12);
        held.setFavorite(true);
        held.setFavoriteProtocolType(Constants::ProtocolType_OPENVPN_ECC);
        held.setFavoritePortId(QStringLiteral("UDP-4431"));

        // fresh differs from held in id and city, matches it in name, caption, code and country,
        // and has no latency or favourite settings.
        Location fresh(QStringLiteral("other id"));
        fresh.setName(held.name());
        fresh.setCaption(held.caption());
        fresh.setCode(QStringLiteral("nlam"));
        fresh.setCity(QStringLiteral("Rotterdam"));
        fresh.setCountry(QStringLiteral("Netherlands"));

        // One spy per signal of the class.
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        QStringList names;
        const QMetaObject *meta = held.metaObject();
        // methodOffset skips methods inherited from base classes, so only signals that Location
        // itself declares get a spy.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            // "2" is the marker that Qt's SIGNAL() macro puts before a signature, which the
            // string-based QSignalSpy constructor expects.
            spies.emplace_back(new QSignalSpy(&held, QByteArray("2") + method.methodSignature()));
            names << QString::fromLatin1(method.name());
        }
        held.updateFrom(&fresh);
        QStringList emitted;
        for (size_t i = 0; i < spies.size(); ++i) {
            if (!spies[i]->isEmpty())
                emitted << names.at(int(i));
        }
        // Only the city really changed, so cityChanged is the only signal; id, latency and
        // favourite settings stay held's own although fresh differs in each.
        QCOMPARE(emitted, QStringList({ "cityChanged" }));
        QCOMPARE(held.id(), QStringLiteral("first id"));
        QCOMPARE(held.pingMs(), 12);
        QVERIFY(held.favorite());
        QCOMPARE(held.favoritePortId(), QStringLiteral("UDP-4431"));
        QCOMPARE(held.favoriteProtocolAndPortString(), QStringLiteral("OpenVPN ECC - UDP-4431"));
    }

    void settersSignalOnlyOnChange()
    {
        Location location;
        QSignalSpy ping(&location, &Location::pingMsChanged);
        // -1 is already the value, so that call does not signal, and neither does the repeated 30.
        location.setPingMs(-1);
        location.setPingMs(30);
        location.setPingMs(30);
        QCOMPARE(ping.count(), 1);
        QCOMPARE(ping.at(0).at(0).toInt(), 30);

        QSignalSpy caption(&location, &Location::captionChanged);
        // A null caption and an empty one both equal the default, so neither signals.
        location.setCaption(QString());
        QCOMPARE(caption.count(), 0);
        location.setCaption(QStringLiteral(""));
        QCOMPARE(caption.count(), 0);

        QSignalSpy type(&location, &Location::favoriteProtocolTypeChanged);
        QSignalSpy text(&location, &Location::favoriteProtocolAndPortStringChanged);
        // UNKNOWN is the default type, so neither the type signal nor the display-text signal
        // fires.
        location.setFavoriteProtocolType(Constants::ProtocolType_UNKNOWN);
        QCOMPARE(type.count(), 0);
        QCOMPARE(text.count(), 0);
    }

    // A latency stored by a ping thread is announced in the item's thread,
    // where its receivers (QML bindings among them) live.
    void pingChangeAnnouncedInItemThread()
    {
        Location location;
        QList<QThread *> threads;
        QList<int> values;
        // DirectConnection runs the slot in whichever thread emits, so the recorded thread is the
        // emitting one.
        connect(
            &location, &Location::pingMsChanged, &location,
            [&](int ms) {
                threads << QThread::currentThread();
                values << ms;
            },
            Qt::DirectConnection);
        // Stores 42 twice from a thread that is not the item's; the second store must not announce
        // again.
        std::thread pinger([&location] {
            location.setPingMs(42);
            location.setPingMs(42);
        });
        pinger.join();
        // The stored value is readable as soon as the thread has joined.
        QCOMPARE(location.pingMs(), 42);
        // The announcement reaches the item's thread through its event loop, which QTRY_COMPARE
        // runs while it waits.
        QTRY_COMPARE(values, QList<int>({ 42 }));
        QCOMPARE(threads, QList<QThread *>({ location.thread() }));

        // Stored in its own thread: announced at once.
        location.setPingMs(7);
        // No waiting is needed here, because a store in the item's own thread emits at once.
        QCOMPARE(values, QList<int>({ 42, 7 }));
        QCOMPARE(threads.last(), QThread::currentThread());
    }

    void metaTypes()
    {
        // These lookups pass only if the pointer types and their lists were registered under
        // exactly these names.
        QVERIFY(QMetaType::type("Location::Ptr") != QMetaType::UnknownType);
        QCOMPARE(QMetaType::type("Location::Ptr"), qMetaTypeId<Location::Ptr>());
        QVERIFY(QMetaType::type("QList<Location::Ptr>") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("Region::Ptr") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<Region::Ptr>") != QMetaType::UnknownType);
        const Location::Ptr location = Domain::makeItem<Location>(QStringLiteral("x"));
        const QVariant variant = QVariant::fromValue(location);
        // A QVariant holding a Ptr converts to QObject*, pointing at the very object the Ptr
        // holds.
        QVERIFY(variant.canConvert<QObject *>());
        QCOMPARE(variant.value<QObject *>(), static_cast<QObject *>(location.data()));
    }
};

// QTEST_MAIN supplies main() with an application object and runs every private slot in order.
QTEST_MAIN(TestLocation)
#include "tst_location.moc"
