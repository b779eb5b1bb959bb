import QtQuick 2.11
import "../singletons"

ARectangle {
    border.color: "green"
    border.width: Debug.drawRects ? 1 : 0
}
