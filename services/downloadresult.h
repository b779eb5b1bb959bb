#pragma once

#include <QByteArray>
#include <QString>

// The result of one synchronous fetch (fetchUrlSync).
struct DownloadResult
{
    QByteArray data; // the response body; empty on any failure
    QString error; // error texts joined by "\n"; empty on success
    int networkError = 0; // QNetworkReply::NetworkError of the reply (0 on success)
    // Ended by a stop request rather than by the server or the time-out: no answer at all,
    // so the caller ends without taking it as a failure of the document or the base.
    bool cancelled = false;
};
