#include "democatalogue.h"

#include <QStringList>

namespace {

struct Known
{
    const char *code;
    const char *city;
    const char *country;
    const char *region;
    int pingMs;
};

// The local service's locations (scripts/local-service.sh).
const Known known[] = {
    { "nl3", "Amsterdam", "Netherlands", "Europe", 14 },
    { "de1", "Frankfurt", "Germany", "Europe", 19 },
    { "gb1", "London", "United Kingdom", "Europe", 23 },
    { "fr1", "Paris", "France", "Europe", 27 },
    { "se1", "Stockholm", "Sweden", "Europe", 36 },
    { "ch1", "Zurich", "Switzerland", "Europe", 31 },
    { "us1", "New York", "United States", "America", 88 },
    { "us2", "Los Angeles", "United States", "America", 142 },
    { "ca1", "Toronto", "Canada", "America", 97 },
    { "br1", "Sao Paulo", "Brazil", "America", 196 },
    { "jp1", "Tokyo", "Japan", "Asia", 228 },
    { "sg1", "Singapore", "Singapore", "Asia", 174 },
};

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

    int number = 0;
    for (const Known &entry : known) {
        const QString region
            = oneRegion ? QStringLiteral("World") : QString::fromLatin1(entry.region);
        m_locations << location(QString::fromLatin1(entry.code), QString::fromLatin1(entry.city),
            QString::fromLatin1(entry.country), region, number++);
        m_pings.insert(QString::fromLatin1(entry.code), entry.pingMs);
    }
    // Made-up locations beyond the twelve reuse their countries, so the flags exist.
    for (int i = 0; number < count; ++i, ++number) {
        const Known &like = known[i % (sizeof known / sizeof *known)];
        const QString code = QString::fromLatin1(like.code).left(2) + QString::number(100 + i);
        const QString region
            = oneRegion ? QStringLiteral("World") : QString::fromLatin1(regionNames[i % 3]);
        m_locations << location(code, QStringLiteral("%1 %2").arg(like.city).arg(i + 2),
            QString::fromLatin1(like.country), region, number);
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
