import QtQuick 2.11
import "../singletons"

// The help sections and their links. Section and item texts are the
// program's own; a click opens the item's address through the view model.
AListView {
    id: idRoot

    property color sectionTextColor: "green"
    property color mainTextColor: "red"
    property bool demiBoldText: true

    model: viewmodel.helpSections
    spacing: Dimensions.y(14)

    delegate: Column {
        readonly property var section: model.helpSectionRaw

        width: idRoot.width
        spacing: Dimensions.y(6)

        AMontserratTextAbs {
            width: parent.width
            text: section ? section.name : ""
            color: idRoot.sectionTextColor
            pixelSize: Dimensions.y(14)
            demiBold: idRoot.demiBoldText
            wrapMode: Text.WordWrap
        }

        CommentText {
            width: parent.width
            visible: text !== ""
            text: section ? section.comment : ""
            textColor: idRoot.mainTextColor
        }

        Repeater {
            model: section ? section.items : null

            delegate: AMontserratTextAbs {
                readonly property var helpItem: model.helpItemRaw

                width: parent.width
                leftPadding: Dimensions.x(10)
                text: helpItem ? helpItem.name : ""
                textFormat: Text.StyledText
                color: idRoot.mainTextColor
                pixelSize: Dimensions.y(13)
                wrapMode: Text.WordWrap
                font.underline: idItemMouse.containsMouse

                MouseArea {
                    id: idItemMouse

                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: viewmodel.linkAktivated(helpItem.url)
                }
            }
        }
    }
}
