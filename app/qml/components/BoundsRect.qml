import QtQuick 2.11
import "../singletons"

// Debug outline of its parent's bounds.
ARectangle {
    anchors.fill: parent
    visible: Debug.drawRects
    border.color: "red"
    border.width: 1
}
