#pragma once

#include <QList>
#include <QUrl>

class QQmlEngine;

// Compiles QML documents on the engine's loader thread ahead of their use, while the GUI thread
// does other start-up work: loading them later finds them compiled instead of waiting for the
// compilation.
namespace QmlPrefetch {

// Loads the plugins of the Qt modules the first frame uses on the GUI thread first (a plugin
// loaded on the loader thread ends with a call on the GUI thread, which would keep the loader
// thread waiting until the GUI thread next handles its events), then starts the compilation of
// `urls`, in order.
void start(QQmlEngine *engine, const QList<QUrl> &urls);

// What the program's first frame shows: the main window, the skin users start with (both
// colour sets of the standard skin use one file) and its first page.
QList<QUrl> firstFrameUrls();

} // namespace QmlPrefetch
