/*
 * Loads the test suite's service-document script from the source tree named by ZAVIX_SOURCE_DIR,
 * runs it in a fresh QJSEngine and returns what goodRoutes() gives as a JSON object. On failure it
 * sets the error and returns an empty object.
 */
#include "servicedocuments.h"

#include "core/fileutils.h"

#include <QJSEngine>
#include <QJsonDocument>

QJsonObject serviceDocumentRoutes(QString *error)
{
    const QString path = qEnvironmentVariable("ZAVIX_SOURCE_DIR")
        + QStringLiteral("/app/tests/qml/servicedocuments.js");
    QString script = QString::fromUtf8(qbytearray_from_file(path, false));
    if (script.isEmpty()) {
        *error = QStringLiteral("cannot read ") + path;
        return QJsonObject();
    }
    // A QML JavaScript library: its pragma is no plain JavaScript.
    script.replace(QStringLiteral(".pragma library"), QString());
    QJSEngine engine;
    const QJSValue loaded = engine.evaluate(script, path);
    const QJSValue routes = engine.evaluate(QStringLiteral("JSON.stringify(goodRoutes())"));
    // goodRoutes is called even when loading failed, but the load error is the one reported.
    if (loaded.isError() || routes.isError()) {
        *error = path + QStringLiteral(": ") + (loaded.isError() ? loaded : routes).toString();
        return QJsonObject();
    }
    return QJsonDocument::fromJson(routes.toString().toUtf8()).object();
}
