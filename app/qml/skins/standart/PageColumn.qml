import QtQuick 2.11
import "../../components"
import "../../singletons"

// The scrolling shell of a standard page: the children form a column between
// the side margins that scrolls when it is taller than the page, with the
// page's scroll bar in the right margin.
Item {
    id: idRoot

    default property alias content: idColumn.data

    anchors.fill: parent

    Flickable {
        id: idFlickable

        anchors.fill: parent
        anchors.leftMargin: Style.standart_side_offset
        anchors.rightMargin: Style.standart_side_offset
        contentHeight: idColumn.height + Style.standart_side_offset
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: idColumn

            width: idFlickable.width
            spacing: Dimensions.y(6)
        }
    }

    PageScrollBar {
        flickable: idFlickable
    }

    Component.onCompleted: Style.setupMaximumFlickVelocity(idFlickable)
}
