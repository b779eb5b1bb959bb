import QtQuick 2.11
import "../singletons"

ListView {
    id: idRoot

    property bool debug: false

    boundsBehavior: Flickable.StopAtBounds

    Rectangle {
        anchors.fill: parent
        visible: idRoot.debug || Debug.drawRects
        color: "transparent"
        border.color: "magenta"
        border.width: 1
    }

    Component.onCompleted: Style.setupMaximumFlickVelocity(idRoot)
}
