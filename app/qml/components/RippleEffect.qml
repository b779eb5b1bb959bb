import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../singletons"

// A circular touch ripple: grows from the press point to the farthest corner,
// then fades. Clipped to its own rounded rectangle (clipRadius).
Item {
    id: idRoot

    property color color: Style.ripple_color
    property real startRadius: 40
    property int growDuration: 600
    property int fadeDuration: 400
    property bool fadeOnStart: false
    property color backgroundFadeColor: Style.ripple_fade_color
    property bool backgroundFade: false
    property real clipRadius: 0

    readonly property bool running: idGrow.running || idFade.running || idCircle.opacity > 0

    signal rippleCompleted
    signal fadeCompleted

    function start(px, py) {
        idFade.stop()
        var dx = Math.max(px, width - px)
        var dy = Math.max(py, height - py)
        idCircle.cx = px
        idCircle.cy = py
        idCircle.endRadius = Math.sqrt(dx * dx + dy * dy)
        idCircle.r = Math.min(startRadius, idCircle.endRadius)
        idCircle.opacity = 1
        idGrow.restart()
        if (fadeOnStart)
            idFade.restart()
    }

    function stop() {
        if (idCircle.opacity > 0 && !idFade.running)
            idFade.restart()
    }

    Item {
        id: idContent

        anchors.fill: parent
        clip: idRoot.clipRadius <= 0
        visible: idRoot.clipRadius <= 0

        Rectangle {
            anchors.fill: parent
            color: idRoot.backgroundFadeColor
            visible: idRoot.backgroundFade
            opacity: idCircle.opacity * 0.3
        }

        Rectangle {
            id: idCircle

            property real cx: 0
            property real cy: 0
            property real r: 0
            property real endRadius: 0

            x: cx - r
            y: cy - r
            width: 2 * r
            height: 2 * r
            radius: r
            color: idRoot.color
            opacity: 0
        }
    }

    // Made only while a rounded ripple runs: a mask per clickable item
    // would cost every page its shader effects at creation.
    Loader {
        anchors.fill: parent
        active: idRoot.clipRadius > 0 && idRoot.running
        sourceComponent: OpacityMask {
            source: idContent
            maskSource: Rectangle {
                width: idRoot.width
                height: idRoot.height
                radius: idRoot.clipRadius
                visible: false
            }
        }
    }

    NumberAnimation {
        id: idGrow

        target: idCircle
        property: "r"
        to: idCircle.endRadius
        duration: idRoot.growDuration
        easing.type: Easing.OutQuad
        onStopped: idRoot.rippleCompleted()
    }

    NumberAnimation {
        id: idFade

        target: idCircle
        property: "opacity"
        to: 0
        duration: idRoot.fadeDuration
        easing.type: Easing.OutQuad
        onStopped: idRoot.fadeCompleted()
    }
}
