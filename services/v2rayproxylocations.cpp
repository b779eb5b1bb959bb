/*
 * Turns a downloaded V2Ray locations document into ProxyLocation items, leaves out entries with
 * implausible connection values, and keeps the last good document on disk as a fallback.
 * getV2RayProxyLocationsTask asks the bases through fetchFromBasesInRounds and passes each reply
 * to parseV2RayProxyLocations. The first reply that yields at least one usable location is stored
 * with storeProxyLocations and handed to the main thread. getStoredProxyLocations reads that copy
 * back through the same parser, so stored and fetched documents are checked alike.
 */
#include "services/v2rayproxylocations.h"

#include "core/alog.h"
#include "core/catchall.h"
#include "core/json.h"
#include "core/settings.h"
#include "domain/itemlifetime.h"
#include "services/addresstext.h"
#include "services/fetchurlsync.h"
#include "services/movetomainthread.h"
#include "services/storedlist.h"

#include <QDebug>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>

namespace {

// Latin-1 maps each byte to one character, so toLatin1 in getStoredProxyLocations gives back the
// same bytes up to the first NUL.
QString upToNul(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

// Plain decimal digits only: the conversion alone would also take blanks,
// a line break or a sign around the number, which then reach the V2Ray
// configuration as they stand.
bool isNumberIn(const QString &text, int low, int high)
{
    // At most five digits, and no leading zero except for "0" itself: "080" and " 80" are refused,
    // "0" passes for the alter id, and "65536" fails only the range check.
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.startsWith(QLatin1Char('0')))
        || !std::all_of(text.begin(), text.end(),
            [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return false;
    const int value = text.toInt();
    return value >= low && value <= high;
}

bool matches(const QString &pattern, const QString &text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

} // namespace

bool isUsableProxyLocation(const ProxyLocation &proxy)
{
    if (proxy.id().isEmpty() || proxy.id() == QLatin1String("1")
        || proxy.id() == QLatin1String("2"))
        return false;
    const bool addressOk = isHostName(proxy.address()) || isAddressLiteral(proxy.address());
    // For example, the path "/ray" passes, while "ray" (no leading slash) or "/a?b" fails; an
    // empty path is allowed.
    return addressOk && isNumberIn(proxy.port(), 1, 65535)
        && matches(QStringLiteral("[0-9A-Za-z-]{1,64}"), proxy.userid())
        && isNumberIn(proxy.alterid(), 0, 65535)
        && (proxy.path().isEmpty()
            || matches(QStringLiteral("/[A-Za-z0-9/._~%-]{0,254}"), proxy.path()));
}

QList<ProxyLocation::Ptr> parseV2RayProxyLocations(const QByteArray &document)
{
    QList<ProxyLocation::Ptr> result;
    // Bytes after a NUL are ignored, as in upToNul.
    const QString text = QString::fromUtf8(
        document.constData(), int(qstrnlen(document.constData(), uint(document.size()))));
    bool ok = false;
    const QVariant doc = Json::parse(text, ok);
    // Anything but a JSON array gives an empty list, which the fetch counts as no locations.
    if (!ok || doc.type() != QVariant::List)
        return result;
    for (const QVariant &element : doc.toList()) {
        const QVariantMap map = element.toMap();
        const auto value = [&map](const char *key) {
            // A missing key gives an empty string, which the checks refuse for id, port, user id
            // and alter id.
            return map.value(QLatin1String(key)).toString();
        };
        ProxyLocation::Ptr proxy = Domain::makeItem<ProxyLocation>(value("n"), value("c"),
            value("address"), value("port"), value("userid"), value("alterid"), value("path"));
        if (!isUsableProxyLocation(*proxy)) {
            qWarning().noquote() << "V2Ray location refused:" << oneLineForLog(proxy->id())
                                 << oneLineForLog(proxy->address()) << oneLineForLog(proxy->port());
            continue;
        }
        result << proxy;
    }
    return result;
}

bool storeProxyLocations(const QString &document)
{
    return StoredList::write(
        Settings::oldProxiesPath(), document, "Can't open v2Proxy Locations file");
}

bool getStoredProxyLocations(QList<ProxyLocation::Ptr> &proxyLocations)
{
    try {
        proxyLocations.clear();
        const QString text
            = StoredList::read(Settings::oldProxiesPath(), "Can't open Proxy Locations file");
        // An empty or unreadable file counts as no stored copy; a non-empty file returns true even
        // when no entry survives parsing.
        if (text.isEmpty())
            return false;
        proxyLocations = parseV2RayProxyLocations(text.toLatin1());
        return true;
    }
    CATCHALL_RETURN("getStoredProxyLocations", false)
}

GetProxyLocationsResult getV2RayProxyLocationsTask(const QStringList &urls, const StopRequest &stop)
{
    GetProxyLocationsResult result;
    // Returning true from the callback ends the rounds at this base; errors from earlier bases are
    // dropped once one succeeds.
    const BasesFetch outcome = fetchFromBasesInRounds(
        urls, result.errors,
        [&result](const QString &url, const QByteArray &data) {
            const QList<ProxyLocation::Ptr> parsed = parseV2RayProxyLocations(data);
            if (parsed.isEmpty()) {
                // Neither taken nor stored: the copy in "proxys.old" stays the
                // fallback, and the next base is asked.
                result.errors << QStringLiteral("no V2Ray locations in ") + url;
                return false;
            }
            storeProxyLocations(upToNul(data));
            result.proxyLocations = parsed;
            result.errors.clear();
            moveResultsToMainThread(result.proxyLocations);
            return true;
        },
        stop);
    // A cancelled fetch keeps whatever errors were gathered and leaves the stored copy untouched.
    result.cancelled = outcome == BasesFetch::Cancelled;
    return result;
}
