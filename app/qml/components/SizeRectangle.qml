import QtQuick 2.11
import "../singletons"

// Debug outline that also prints its size.
ARectangle {
    id: idRoot

    visible: Debug.drawRects
    border.color: "yellow"
    border.width: 1

    Text {
        anchors.centerIn: parent
        color: "yellow"
        font.pixelSize: 10
        text: Math.round(idRoot.width) + " x " + Math.round(idRoot.height)
    }
}
