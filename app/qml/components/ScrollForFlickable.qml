import QtQuick 2.11
import "../singletons"

// A thin scroll bar along the right edge of a flickable, or in the margin
// right of it; the bar can be dragged.
ARectangle {
    id: idRoot

    property var flickable: null
    property color scrollBgColor: Style.backgroundColor1_5
    property color scrollColor: Style.selector_scrollColor
    property color scrollColorFocused: Style.selector_scrollColorFocused
    property real mouseAreaOffset: Dimensions.y(10)
    property bool hide: false
    // In the free margin right of the flickable, of this width, instead of over
    // the right edge of its content.
    property bool inMargin: false
    property real marginWidth: Style.standart_side_offset

    readonly property real heightRatio: flickable ? flickable.visibleArea.heightRatio : 1
    readonly property real yPosition: flickable ? flickable.visibleArea.yPosition : 0

    // Moves the content by distance, kept between the top and the bottom.
    function scrollY(distance) {
        if (!flickable)
            return
        var maxY = Math.max(0, flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(0, Math.min(maxY, flickable.contentY + distance))
    }

    visible: flickable !== null && flickable.visible && heightRatio < 1 && !hide
    width: Dimensions.x(6)
    anchors.right: flickable && !inMargin ? flickable.right : undefined
    anchors.rightMargin: Dimensions.x(5)
    anchors.left: flickable && inMargin ? flickable.right : undefined
    anchors.leftMargin: (marginWidth - width) / 2
    anchors.top: flickable ? flickable.top : undefined
    anchors.topMargin: Dimensions.y(10)
    anchors.bottom: flickable ? flickable.bottom : undefined
    anchors.bottomMargin: Dimensions.y(10)
    radius: width / 2
    color: scrollBgColor

    Rectangle {
        id: idBar

        width: parent.width
        y: idRoot.yPosition * idRoot.height
        height: Math.max(width, idRoot.heightRatio * idRoot.height)
        radius: width / 2
        color: idRoot.scrollColor

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: idRoot.scrollColorFocused
            visible: idMouseArea.containsMouse || idMouseArea.pressed
        }
    }

    MouseArea {
        id: idMouseArea

        property real lastY: 0

        anchors.fill: parent
        anchors.leftMargin: -idRoot.mouseAreaOffset
        anchors.rightMargin: -Dimensions.x(5)
        hoverEnabled: true
        preventStealing: true
        onPressed: {
            lastY = mouse.y
            if (mouse.y < idBar.y || mouse.y > idBar.y + idBar.height)
                idRoot.scrollY((mouse.y - (idBar.y + idBar.height / 2)) / idRoot.height * idRoot.flickable.contentHeight)
        }
        onPositionChanged: {
            if (!pressed)
                return
            var dy = mouse.y - lastY
            lastY = mouse.y
            idRoot.scrollY(dy / idRoot.height * idRoot.flickable.contentHeight)
        }
    }
}
