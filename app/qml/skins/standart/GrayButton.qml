import QtQuick 2.11
import "../../components"
import "../../singletons"

// A rectangular text button; the bright one is filled with the accent colour.
ARectangle {
    id: idRoot

    property bool bright: false
    property alias text: idText.text
    property alias pixelSize: idText.font.pixelSize

    signal clicked

    implicitWidth: idText.implicitWidth + Dimensions.x(36)
    implicitHeight: Dimensions.y(38)
    color: bright ? Style.bright_color : Style.grayRectColor
    radius: Style.smallRadius
    border.width: bright ? 0 : Math.max(1, Style.standart_line_width)
    border.color: Style.lineColor

    AText {
        id: idText

        anchors.centerIn: parent
        color: idRoot.bright ? Style.on_accent_color : Style.text_color_1
        font.pixelSize: Dimensions.y(13)
        font.weight: Font.Medium
        font.letterSpacing: 0.5
    }

    MouseArea {
        id: idMouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.clicked()
    }

    Ripple {
        color: Style.panel_ripple_color
        mouseArea: idMouseArea
    }
}
