#pragma once

#include "fixtureserver.h"
#include "testcertificates.h"

#include <QString>

// Everything a test of the online services needs inside its namespace: its own
// empty program folder (settings file, stored lists), the service's host names
// (taken from the program's own address lists) resolving to loopback, the
// test CA as the only trusted root, and the fixture server answering on the
// standard ports 443 (HTTPS), 80 (HTTP) and 8443 (untrusted certificate).
class ServiceFixture
{
public:
    // Without `privateProgramFolder` the test keeps its program folder (a test that runs
    // programs of its own from folders there).
    bool setUp(QString *error, bool privateProgramFolder = true);

    // "<host><path>" of a URL, the form the fixture's routes and log use.
    static QString routeKey(const QString &url);

    TestCertificates certs;
    FixtureServer server;
};
