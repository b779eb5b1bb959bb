import QtQuick 2.11
import "../singletons"

// The selection field of the light skin: up to two flags, the text and the
// drop-down mark. Flag sources are country codes.
ARectangle {
    id: idRoot

    property alias text: idText.text
    property color textColor: "white"
    property color borderColor: Style.light_line_color3
    property string firstFlagSource
    property string secondFlagSource
    property real commonSideMargin: Dimensions.x(18)

    signal clicked

    implicitWidth: Dimensions.x(360)
    implicitHeight: Dimensions.y(44)
    radius: Style.regularRadius
    border.width: Dimensions.y(2)
    border.color: borderColor

    Row {
        id: idFlags

        anchors.left: parent.left
        anchors.leftMargin: idRoot.commonSideMargin
        anchors.verticalCenter: parent.verticalCenter
        spacing: Dimensions.x(4)

        Repeater {
            model: [idRoot.firstFlagSource, idRoot.secondFlagSource]

            delegate: AImage {
                width: Dimensions.x(27)
                height: width * 3 / 4
                visible: Resources.flag(modelData) !== ""
                source: Resources.flag(modelData)
                sourceSize.width: width * 2
                fillMode: Image.PreserveAspectFit
            }
        }
    }

    AMontserratTextAbs {
        id: idText

        anchors.left: idFlags.width > 0 ? idFlags.right : parent.left
        anchors.leftMargin: idFlags.width > 0 ? Dimensions.x(10) : idRoot.commonSideMargin
        anchors.right: idDropDown.left
        anchors.rightMargin: Dimensions.x(10)
        anchors.verticalCenter: parent.verticalCenter
        color: idRoot.textColor
        pixelSize: Dimensions.y(15)
        demiBold: true
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    AImage {
        id: idDropDown

        anchors.right: parent.right
        anchors.rightMargin: idRoot.commonSideMargin
        anchors.verticalCenter: parent.verticalCenter
        width: Dimensions.x(14)
        height: width
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: Resources.png("combobox_dropdown")
        fillMode: Image.PreserveAspectFit
    }

    MouseArea {
        id: idMouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.clicked()
    }

    Ripple {
        color: Style.gray_ripple_color
        mouseArea: idMouseArea
    }
}
