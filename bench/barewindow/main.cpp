// The yardstick of the start-up benchmark: a minimal Qt Quick window program, a window of the
// main window's size with a background and a line of text, nothing else. It marks its first
// frame as the zavix program marks the first frame that shows its page (FirstFrameMarker, with
// ZAVIX_FIRST_FRAME_MARKER set) and runs until it is told to end.
#include "app/firstframemarker.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/barewindow/main.qml")));
    const QList<QObject *> roots = engine.rootObjects();
    if (roots.isEmpty())
        return 1;
    FirstFrameMarker::watch(qobject_cast<QQuickWindow *>(roots.first()));
    return QGuiApplication::exec();
}
