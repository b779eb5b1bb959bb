/*
 * Accepts only strictly parsed links with an http or https scheme and a host.
 */
#include "services/weblink.h"

#include <QUrl>

bool isWebLink(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}
