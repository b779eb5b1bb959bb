#pragma once

#include <QVariantList>

// The catalogue, proxies and news the UI is shown with in tests, screenshots
// and benchmarks: the local service's twelve locations in three regions with
// their latencies, then as many made-up locations as asked for. The lists have
// the form QmlTestHarness::setCatalogue, setProxyLocations and setNews take.
class DemoCatalogue
{
public:
    // `count` locations (at least the twelve), spread over the three regions,
    // or all in one region "World" when `oneRegion` is set.
    explicit DemoCatalogue(int count = 12, bool oneRegion = false);

    QVariantList locations() const { return m_locations; }
    QVariantList regions() const { return m_regions; }
    // Ping results by location code, in milliseconds.
    QVariantMap pings() const { return m_pings; }
    QVariantList proxies() const;
    // Three news entries, ids 5 to 7.
    QVariantList news() const;

private:
    QVariantList m_locations;
    QVariantList m_regions;
    QVariantMap m_pings;
};
