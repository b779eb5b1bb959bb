import QtQuick 2.11
import "../../components"
import "../../singletons"

// The grey panel of the standard skin. Its height follows its content (the
// children are placed inside idContent) plus the margins; with canBeClicked
// the whole panel is a button.
ARectangle {
    id: idRoot

    default property alias content: idContent.data
    property real verticalMargins: Dimensions.y(12)
    property real horizontalMargins: Dimensions.x(14)
    property real topMargin: verticalMargins
    property real bottomMargin: verticalMargins
    property alias canBeClicked: idMouseArea.visible
    readonly property alias contentItem: idContent
    readonly property alias hovered: idMouseArea.containsMouse

    signal clicked

    color: Style.grayRectColor
    radius: Style.regularRadius
    implicitHeight: idContent.childrenRect.height + topMargin + bottomMargin

    MouseArea {
        id: idMouseArea

        anchors.fill: parent
        visible: false
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.clicked()
    }

    Ripple {
        visible: idMouseArea.visible
        color: Style.panel_ripple_color
        mouseArea: idMouseArea
    }

    Item {
        id: idContent

        x: idRoot.horizontalMargins
        y: idRoot.topMargin
        width: idRoot.width - 2 * idRoot.horizontalMargins
        height: idRoot.height - idRoot.topMargin - idRoot.bottomMargin
    }
}
