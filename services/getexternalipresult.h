#pragma once

#include <QString>
#include <QStringList>

// The address and country under which the external-IP service sees the client.
// An empty `errors` means success.
struct GetExternalIpResult
{
    QString ip;
    QString country;
    QStringList errors;
    // Ended by a stop request: no answer at all, to be dropped by whoever
    // receives it (errors then ends with "cancelled").
    bool cancelled = false;
};
