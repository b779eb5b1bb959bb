/*
 * Builds the two catalogue JSON documents by appending one formatted object per location, with a
 * comma before every object but the first, then closing the bracket. With a count of 0 the result
 * is an empty array.
 */
#include "cataloguedocuments.h"

QByteArray CatalogueDocuments::desktop(int count, const QString &hostPrefix, bool flags)
{
    static const char *countries[] = { "de", "nl", "fr", "us", "gb", "se", "jp", "ca", "it", "es" };
    QByteArray doc = "[";
    for (int i = 0; i < count; ++i) {
        const QString cc = flags ? QString::fromLatin1(countries[i % 10]) : QStringLiteral("00");
        // Location 251 with flags: host "<hostPrefix>2.2", code "nl00251", "Country nl", "Region
        // 6". The one %6 fills both the country name and the code's letters.
        doc += QStringLiteral(
            R"(%1{"l":"City %2","h":"%3%4.%5","c":"Country %6","n":"%6%7","z":"Region %8"})")
                   .arg(i ? "," : "")
                   .arg(i)
                   .arg(hostPrefix)
                   .arg(1 + i / 250)
                   .arg(1 + i % 250)
                   .arg(cc)
                   .arg(i, 5, 10, QLatin1Char('0'))
                   .arg(i % 7)
                   .toUtf8();
    }
    return doc + "]";
}

QByteArray CatalogueDocuments::ike(int count)
{
    QByteArray doc = R"({"VPNs":[)";
    for (int i = 0; i < count; ++i)
        doc += QStringLiteral(
            R"(%1{"name":"Ike %2","country":"Country","remoteIdentifier":"ike%2.example","address":"127.0.200.%3","z":"Region 1","n":"ik%4"})")
                   .arg(i ? "," : "")
                   .arg(i)
                   .arg(1 + i % 250)
                   .arg(i, 5, 10, QLatin1Char('0'))
                   .toUtf8();
    return doc + "]}";
}
