import QtQuick 2.11
import "../singletons"

// A text that acts as a button, sized to the text plus the additional width
// and height.
ARectangle {
    id: idRoot

    property alias text: idText.text
    property color textColor: Style.text_color_1
    property color disabledTextColor: "gray"
    property real additionalWidth: 0
    property real additionalHeight: 0
    property bool bold: false
    property alias pixelSize: idText.font.pixelSize
    property alias letterSpacing: idText.font.letterSpacing
    property alias underline: idText.font.underline
    readonly property alias hovered: idMouseArea.containsMouse
    readonly property alias textItem: idText

    signal clicked

    implicitWidth: idText.implicitWidth + additionalWidth
    implicitHeight: idText.implicitHeight + additionalHeight
    radius: height

    AText {
        id: idText

        anchors.centerIn: parent
        color: idRoot.enabled ? idRoot.textColor : idRoot.disabledTextColor
        font.pixelSize: Dimensions.y(12)
        font.weight: idRoot.bold ? Font.Bold : Font.Medium
        textFormat: Text.PlainText
    }

    MouseArea {
        id: idMouseArea

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.clicked()
    }

    Ripple {
        color: Style.standart_ripple_color
        startRadius: idRoot.height / 4
        clipRadius: idRoot.radius
        mouseArea: idMouseArea
    }
}
