#include "servicefixture.h"

#include "testnamespace.h"

#include "core/settings.h"

#include <QHostAddress>
#include <QSet>
#include <QUrl>

bool ServiceFixture::setUp(QString *error, bool privateProgramFolder)
{
    if (privateProgramFolder && !TestNamespace::privateProgramFolder({}, error))
        return false;
    const QString scratch = TestNamespace::scratchDir();
    if (scratch.isEmpty()) {
        *error = QStringLiteral("no scratch directory");
        return false;
    }
    QStringList urls = Settings::apiBaseUrls();
    urls << Settings::geoServiceUrl() << Settings::v2rayDownloadUrls();
    QSet<QString> hosts;
    for (const QString &url : qAsConst(urls)) {
        const QString host = QUrl(url).host();
        // IP literals are left out because QHostAddress is null only for text that is not an
        // address; the set drops duplicate hosts.
        if (!host.isEmpty() && QHostAddress(host).isNull())
            hosts.insert(host);
    }
    const QStringList names(hosts.begin(), hosts.end());
    return TestNamespace::resolveToLoopback(names, QStringLiteral("127.0.0.1"), error)
        && certs.create(scratch + QStringLiteral("/pki"), names, error)
        && certs.installAsSystemRoots(error)
        && server.start(scratch, certs, QStringLiteral("0.0.0.0"), { 443, 80, 8443 }, error);
}

QString ServiceFixture::routeKey(const QString &url)
{
    const QUrl u(url);
    return u.host() + u.path();
}
