import QtQuick 2.11
import "../../components"
import "../../singletons"

// An option row: caption, description and the switch at the right. The
// description is the program's own text; its links go to linkActivated.
GrayRect {
    id: idRoot

    property string caption
    property string value
    property alias checked: idSwitch.checked
    readonly property alias checkBox: idSwitch

    signal linkActivated(string link)

    Item {
        width: parent.width
        height: Math.max(idTexts.height, idSwitch.height)

        Column {
            id: idTexts

            anchors.left: parent.left
            anchors.right: idSwitch.left
            anchors.rightMargin: Dimensions.x(14)
            spacing: Dimensions.y(4)

            AText {
                width: parent.width
                text: idRoot.caption
                wrapMode: Text.Wrap
                color: idRoot.enabled ? Style.text_color_1 : Style.disableColor(Style.text_color_1)
                font.pixelSize: Dimensions.y(14)
                font.weight: Font.Medium
            }

            AText {
                width: parent.width
                visible: text !== ""
                text: idRoot.value
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                opacity: 0.5
                linkColor: Style.standart_text_color_3
                font.pixelSize: Dimensions.y(11)
                lineHeight: 1.1
                onLinkActivated: idRoot.linkActivated(link)
            }
        }

        GrayCheckBox {
            id: idSwitch

            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            enabled: idRoot.enabled
        }
    }
}
