import QtQuick 2.11
import "../../components"
import "../../singletons"

// The large round picture button of the light skin.
AImage {
    id: idRoot

    signal clicked

    width: Dimensions.x(150)
    height: width
    sourceSize.width: width * 2
    sourceSize.height: height * 2
    source: Resources.png("connect")

    MouseArea {
        id: idMouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.clicked()
    }

    Ripple {
        color: Style.standart_ripple_color
        clipRadius: width / 2
        mouseArea: idMouseArea
    }
}
