import QtQuick 2.11
import "../singletons"

// The ripple of a clickable item: fills its parent and follows the given
// mouse area (press starts it, release or cancel fades it).
Item {
    id: idRoot

    property color color: Style.ripple_color
    property real startRadius: 40
    property int growDuration: 400
    property int fadeDuration: 300
    property bool fadeOnStart: false
    property color backgroundFadeColor: Style.ripple_fade_color
    property bool backgroundFade: false
    property bool autoRippleOnPress: true
    property var mouseArea: null
    property real clipRadius: 0

    anchors.fill: parent

    RippleEffect {
        id: idEffect

        anchors.fill: parent
        color: idRoot.color
        startRadius: idRoot.startRadius
        growDuration: idRoot.growDuration
        fadeDuration: idRoot.fadeDuration
        fadeOnStart: idRoot.fadeOnStart
        backgroundFadeColor: idRoot.backgroundFadeColor
        backgroundFade: idRoot.backgroundFade
        clipRadius: idRoot.clipRadius
    }

    Connections {
        target: idRoot.autoRippleOnPress ? idRoot.mouseArea : null
        ignoreUnknownSignals: true
        function onPressed(mouse) {
            var p = idEffect.mapFromItem(idRoot.mouseArea, mouse.x, mouse.y)
            idEffect.start(p.x, p.y)
        }
        function onReleased() {
            idEffect.stop()
        }
        function onCanceled() {
            idEffect.stop()
        }
    }
}
