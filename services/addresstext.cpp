/*
 * Both checks filter by allowed characters first and then by structure. An address literal must
 * pass the character filter and then parse as IPv4 or IPv6. A host name is split at dots, and each
 * label is checked for length, edge hyphens and characters.
 */
#include "services/addresstext.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>

bool isAddressLiteral(const QString &text)
{
    // Only the characters of a literal: QHostAddress itself would also take
    // a scope id, which may hold anything.
    const bool plain = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char('.')
            || c == QLatin1Char(':');
    });
    QHostAddress address;
    return plain && address.setAddress(text)
        && (address.protocol() == QAbstractSocket::IPv4Protocol
            || address.protocol() == QAbstractSocket::IPv6Protocol);
}

bool isHostName(const QString &text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    // A trailing dot, as in "example.com.", yields an empty last label and fails, as does a double
    // dot.
    const QStringList labels = text.split(QLatin1Char('.'));
    return std::all_of(labels.begin(), labels.end(), [](const QString &label) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
        return std::all_of(label.begin(), label.end(), [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        });
    });
}
