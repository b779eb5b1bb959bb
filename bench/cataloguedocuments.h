#pragma once

#include <QByteArray>
#include <QString>

// The service's two catalogue documents with as many locations as a case asks for, the same
// bytes for every case that measures a catalogue of that size.
class CatalogueDocuments
{
public:
    // The desktop catalogue ("locations-desktop.json"): `count` locations, location i at
    // "<hostPrefix><1 + i / 250>.<1 + i % 250>", in ten countries and seven regions. With
    // flags, codes name real countries ("de00042"); without, they begin with digits, which
    // name no flag image.
    static QByteArray desktop(int count, const QString &hostPrefix, bool flags = true);
    // The IKEv2 catalogue ("ike-winmac.json"): `count` locations at 127.0.200.x.
    static QByteArray ike(int count);
};
