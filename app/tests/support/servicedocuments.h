#pragma once

#include <QJsonObject>
#include <QString>

// The routes of the local HTTPS fixture that answer every document the program fetches at
// start, taken from the QML tests' own documents (app/tests/qml/servicedocuments.js,
// goodRoutes()), so that a run of the real program finds its service at once. Empty, with
// the reason, when the file cannot be read.
QJsonObject serviceDocumentRoutes(QString *error);
