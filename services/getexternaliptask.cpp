#include "services/getexternaliptask.h"

#include "core/json.h"
#include "services/fetchurlsync.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrl>
#include <QVariantMap>
#include <QtConcurrent>

GetExternalIpResult getExternalIpTask(const QString &url)
{
    GetExternalIpResult result;
    const DownloadResult fetched = QtConcurrent::run(fetchUrlSync, QUrl(url), 5000).result();
    if (!fetched.error.isEmpty() || fetched.networkError != 0 || fetched.data.isEmpty())
        result.errors << fetched.error;
    else
        parseExternalIp(fetched.data, result);
    return result;
}

void parseExternalIp(const QByteArray &document, GetExternalIpResult &result)
{
    // Up to the first NUL byte, as the service's text ends there.
    const QString text = QString::fromUtf8(
        document.constData(), int(qstrnlen(document.constData(), uint(document.size()))));
    bool ok = false;
    const QVariant doc = Json::parse(text, ok);
    if (!ok) {
        result.errors << QStringLiteral("Can't parse result");
        return;
    }
    qInfo().noquote() << "IP10" << text;
    const QVariantMap map = doc.toMap();
    const QString ip = map.value(QStringLiteral("ip")).toString();
    // Shown to the user as the address: only an address literal is taken.
    if (!ip.isEmpty() && QHostAddress(ip).isNull()) {
        qWarning().noquote() << "IP not an address:" << ip;
        result.errors << QStringLiteral("invalid ip");
    } else {
        result.ip = ip;
    }
    if (map.contains(QStringLiteral("country_name")))
        result.country = map.value(QStringLiteral("country_name")).toString();
    else if (map.contains(QStringLiteral("countryName")))
        result.country = map.value(QStringLiteral("countryName")).toString();
    else
        result.errors << QStringLiteral("countryName not found");
}
