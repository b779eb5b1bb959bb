import QtQuick 2.11
import "../singletons"

// Round check box with a text: a ring that fills when checked.
ARectangle {
    id: idRoot

    property bool checked: false
    property alias text: idText.text
    property real textMargin: Dimensions.x(5)
    property real sideMargin: Dimensions.x(5)
    property color circleColor: Style.standart_text_color_3
    property color circleColor2: Style.standart_text_color_3
    property color mainTextColor: Style.standart_text_color_2
    property bool demiBold: true

    implicitWidth: sideMargin + idCircle.width + textMargin + idText.implicitWidth
    implicitHeight: Math.max(idCircle.height, idText.implicitHeight)

    Rectangle {
        id: idCircle

        x: idRoot.sideMargin
        anchors.verticalCenter: parent.verticalCenter
        width: Dimensions.x(18)
        height: Dimensions.y(18)
        radius: width / 2
        color: "transparent"
        border.width: Dimensions.x(2)
        border.color: idRoot.enabled ? idRoot.circleColor : Style.disableColor(idRoot.circleColor)

        Rectangle {
            anchors.centerIn: parent
            width: parent.width - 4 * parent.border.width
            height: width
            radius: width / 2
            visible: idRoot.checked
            color: idRoot.enabled ? idRoot.circleColor2 : Style.disableColor2(idRoot.circleColor2)
        }
    }

    AMontserratTextAbs {
        id: idText

        anchors.left: idCircle.right
        anchors.leftMargin: idRoot.textMargin
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        pixelSize: Dimensions.y(14)
        demiBold: idRoot.demiBold
        color: idRoot.enabled ? idRoot.mainTextColor : Style.disableColor(idRoot.mainTextColor)
        wrapMode: Text.WordWrap
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.checked = !idRoot.checked
    }
}
