import QtQuick 2.11
import "../../components"
import "../../singletons"

// A status panel: caption, value and a link. The value is downloaded data
// (external address and country) and is shown as plain text.
GrayRect {
    id: idRoot

    property string caption
    property string value
    property string linkText
    property bool buttonEnabled: true

    signal linkClicked

    Column {
        width: parent.width
        spacing: Dimensions.y(4)

        SectionCaption {
            width: parent.width
            text: idRoot.caption
            elide: Text.ElideRight
        }

        AText {
            width: parent.width
            text: idRoot.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Dimensions.y(15)
            font.weight: Font.Medium
        }

        AText {
            text: idRoot.linkText
            color: Style.style_color_3
            opacity: idRoot.buttonEnabled ? 1 : 0.4
            font.pixelSize: Dimensions.y(11)
            font.weight: Font.Medium
            font.underline: idLinkMouse.containsMouse && idRoot.buttonEnabled

            MouseArea {
                id: idLinkMouse

                anchors.fill: parent
                anchors.margins: -Dimensions.x(4)
                enabled: idRoot.buttonEnabled
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: idRoot.linkClicked()
            }
        }
    }
}
