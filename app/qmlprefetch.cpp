#include "app/qmlprefetch.h"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>

namespace {

// The Qt modules with plugins that the main window, the standard skin and its connect page
// import (the graphical effects for the round flags and the ripples, through OpacityMask,
// which imports their private module).
const char firstFrameModules[] = "import QtQuick 2.11\n"
                                 "import QtQuick.Templates 2.4\n"
                                 "import QtQuick.Window 2.2\n"
                                 "import QtGraphicalEffects 1.0\n"
                                 "Component { OpacityMask {} }\n";

} // namespace

namespace QmlPrefetch {

void start(QQmlEngine *engine, const QList<QUrl> &urls)
{
    QQmlComponent modules(engine);
    modules.setData(firstFrameModules, QUrl());
    if (modules.isError())
        qWarning().noquote() << "QML modules of the first frame:" << modules.errorString();
    // In this order on the one loader thread: the window, needed first, is not kept waiting
    // behind the skin.
    for (const QUrl &url : urls)
        new QQmlComponent(engine, url, QQmlComponent::Asynchronous, engine);
}

QList<QUrl> firstFrameUrls()
{
    return { QUrl(QStringLiteral("qrc:/qml/main.qml")),
        QUrl(QStringLiteral("qrc:/qml/skins/standart/SkinStandart.qml")),
        QUrl(QStringLiteral("qrc:/qml/skins/standart/StandartSkinPageConnect.qml")) };
}

} // namespace QmlPrefetch
