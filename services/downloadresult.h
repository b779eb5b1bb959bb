#pragma once

#include <QByteArray>
#include <QString>

// The result of one synchronous fetch (fetchUrlSync).
struct DownloadResult
{
    QByteArray data; // the response body; empty on any failure
    QString error; // error texts joined by "\n"; empty on success
    int networkError = 0; // QNetworkReply::NetworkError of the reply (0 on success)
};
