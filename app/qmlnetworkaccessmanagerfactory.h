#pragma once

#include <QQmlNetworkAccessManagerFactory>

// The network access of the QML engine: none. The user interface draws only
// what the resources hold; a remote address in an image source, a font, a
// component or rich text from a downloaded document (news, the external
// address, the version text) would otherwise be fetched by the engine's own
// manager, beside the program's one fetcher and its proxy rules. Every
// request the engine makes fails at once and is logged.
//
// Install before the first component loads, with a factory that outlives the engine (the
// engine does not take it over):
//     static QmlNetworkAccessManagerFactory factory;
//     engine->setNetworkAccessManagerFactory(&factory);
class QmlNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // Called by the engine, possibly from its loader threads.
    QNetworkAccessManager *create(QObject *parent) override;
};
