import QtQuick 2.11
import "../singletons"

// A square image button of a window header.
ARectangle {
    id: idRoot

    property alias image: idImage.source

    signal clicked

    width: Style.standart_header_buttons_height
    height: Style.standart_header_buttons_height

    AImage {
        id: idImage

        anchors.centerIn: parent
        width: Style.standart_header_buttons_image_height
        height: Style.standart_header_buttons_image_height
        sourceSize.width: width * 2
        sourceSize.height: height * 2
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
        clipRadius: idRoot.width / 2
        mouseArea: idMouseArea
    }
}
