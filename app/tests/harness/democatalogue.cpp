/*
 * Builds the demo data that tests feed to the view model. The constructor reads the locations file
 * through knownLocations and turns each known entry into a map through location(), numbering them
 * from 0. It then appends generated entries until `count` is reached and records a ping for every
 * code. The regions, locations and pings are fixed at construction and handed out by the
 * accessors; the proxies and news lists are constant.
 */
#include "democatalogue.h"

#include <QDebug>
#include <QFile>
#include <QStringList>

namespace {

// One parsed line of the locations file; the site field is not kept.
struct Known
{
    QString code;
    QString city;
    QString country;
    QString region;
    int pingMs = 0;
};

// The local service's locations, from the file that the service reads too:
// "code|city|country|region|site|latency" lines, "#" comments.
QList<Known> knownLocations()
{
    QList<Known> known;
    // An unreadable file gives an empty list, which leaves the constructor with no locations at
    // all, whatever `count` asks for.
    QFile file(QStringLiteral(ZAVIX_FIXTURE_LOCATIONS));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "demo catalogue: cannot read" << file.fileName();
        return known;
    }
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QStringList fields = line.split(QLatin1Char('|'));
        // A line that is blank, a comment, or has more or fewer than six fields is skipped without
        // a warning.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || fields.size() != 6)
            continue;
        // A latency that is not a number becomes 0.
        known << Known { fields[0], fields[1], fields[2], fields[3], fields[5].toInt() };
    }
    return known;
}

// The three region ids; generated locations cycle through them by index.
const char *const regionNames[] = { "Europe", "America", "Asia" };

QVariantMap location(const QString &code, const QString &city, const QString &country,
    const QString &region, int number)
{
    return { { "code", code }, { "caption", country + QStringLiteral(" - ") + city },
        { "host", QStringLiteral("198.18.%1.%2").arg(number / 250).arg(number % 250 + 1) },
        { "region", region }, { "type", "common" }, { "country", country }, { "city", city } };
}

} // namespace

DemoCatalogue::DemoCatalogue(int count, bool oneRegion)
{
    if (oneRegion)
        m_regions << QVariantMap { { "id", "World" }, { "caption", "World" } };
    else {
        for (const char *name : regionNames)
            m_regions << QVariantMap { { "id", name }, { "caption", name } };
    }

    // Known entries come first and keep file order, so their numbers run 0, 1, 2 and so on.
    const QList<Known> known = knownLocations();
    int number = 0;
    for (const Known &entry : known) {
        // With several regions, a known entry keeps the region written in the file.
        const QString region = oneRegion ? QStringLiteral("World") : entry.region;
        m_locations << location(entry.code, entry.city, entry.country, region, number++);
        m_pings.insert(entry.code, entry.pingMs);
    }
    // Made-up locations beyond the twelve reuse their countries, so the flags exist.
    for (int i = 0; number < count && !known.isEmpty(); ++i, ++number) {
        const Known &like = known[i % known.size()];
        // The code is the template's first two characters plus 100+i, so i=0 gives "xx100" and i=1
        // gives "xx101".
        const QString code = like.code.left(2) + QString::number(100 + i);
        const QString region
            = oneRegion ? QStringLiteral("World") : QString::fromLatin1(regionNames[i % 3]);
        m_locations << location(
            code, QStringLiteral("%1 %2").arg(like.city).arg(i + 2), like.country, region, number);
        // The ping stays within 10 to 249: i=0 gives 10, i=1 gives 47, i=7 gives 10+259%240=29.
        m_pings.insert(code, 10 + (i * 37) % 240);
    }
}

QVariantList DemoCatalogue::proxies() const
{
    return {
        QVariantMap { { "id", "1" }, { "caption", "None (disabled)" } },
        QVariantMap { { "id", "2" }, { "caption", "Your own local SOCKS5 proxy" },
            { "address", "127.0.0.1 1080" } },
        QVariantMap { { "id", "cfproxy" }, { "caption", "Cloudflare" }, { "address", "127.0.0.1" },
            { "port", "10443" }, { "flag", "cloudflare" } },
        QVariantMap { { "id", "v2local" }, { "caption", "Local V2Ray" }, { "address", "127.0.0.1" },
            { "port", "10443" } },
    };
}

QVariantList DemoCatalogue::news() const
{
    return {
        QVariantMap { { "id", "7" }, { "date", "2026-12-12" },
            { "text",
                "The local service runs on this machine: every location answers from a "
                "network namespace of its own." },
            { "url", "https://www.zavix.net/news/local-service" } },
        QVariantMap { { "id", "6" }, { "date", "2026-12-01" },
            { "text", "Three regions, twelve locations." },
            { "url", "https://www.zavix.net/news/locations" } },
        QVariantMap { { "id", "5" }, { "date", "2026-11-15" }, { "text", "Welcome to Zavix." },
            { "url", "https://www.zavix.net/news/welcome" } },
    };
}
