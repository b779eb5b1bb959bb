/*
 * Looks up the client's external address with one fetch and reads the JSON answer into a
 * GetExternalIpResult. The task passes on the fetch's cancelled flag and error text; only a fetch
 * without any error and with a body reaches parseExternalIp, which adds its own errors but keeps
 * every field it could read.
 */
#include "services/getexternaliptask.h"

#include "core/alog.h"
#include "core/json.h"
#include "services/addresstext.h"
#include "services/fetchurlsync.h"

#include <QDebug>
#include <QUrl>
#include <QVariantMap>
#include <QtConcurrent>

GetExternalIpResult getExternalIpTask(const QString &url, const StopRequest &stop)
{
    GetExternalIpResult result;
    const DownloadResult fetched = QtConcurrent::run(fetchUrlSync, QUrl(url), 5000, stop).result();
    // Copied whatever else happened, so the receiver can drop a stopped look-up.
    result.cancelled = fetched.cancelled;
    if (!fetched.error.isEmpty() || fetched.networkError != 0 || fetched.data.isEmpty())
        result.errors << fetched.error;
    else
        try {
            parseExternalIp(fetched.data, result);
        } catch (...) {
            result.errors << QStringLiteral("Can't parse result");
        }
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
    qInfo().noquote() << "IP10" << oneLineForLog(text);
    const QVariantMap map = doc.toMap();
    const QString ip = map.value(QStringLiteral("ip")).toString();
    // Shown to the user as the address: only a plain address literal is
    // taken (QHostAddress alone would also take a scope of any text).
    if (!ip.isEmpty() && !isAddressLiteral(ip)) {
        qWarning().noquote() << "IP not an address:" << oneLineForLog(ip);
        result.errors << QStringLiteral("invalid ip");
    } else {
        result.ip = ip;
    }
    // country_name wins when both keys are present; a missing country adds an error but keeps the
    // address already read.
    if (map.contains(QStringLiteral("country_name")))
        result.country = map.value(QStringLiteral("country_name")).toString();
    else if (map.contains(QStringLiteral("countryName")))
        result.country = map.value(QStringLiteral("countryName")).toString();
    else
        result.errors << QStringLiteral("countryName not found");
}
