import QtQuick 2.11
import "../../components"
import "../../singletons"

// A text input in a grey panel, with the copy-and-paste menu.
GrayRect {
    id: idRoot

    property bool isPassword: false
    property color textColor: Style.input_text_color
    property color placeholderTextColor: Style.input_text_placeholder_color
    property alias text: idField.text
    property alias placeholderText: idField.placeholderText
    readonly property alias field: idField

    verticalMargins: 0
    implicitHeight: Dimensions.y(44)
    border.width: idField.activeFocus ? Math.max(1, Style.standart_line_width) : 0
    border.color: Style.style_color_3

    ATextField {
        id: idField

        width: parent.width
        height: idRoot.height
        verticalAlignment: TextInput.AlignVCenter
        color: idRoot.textColor
        placeholderTextColor: idRoot.placeholderTextColor
        selectionColor: Style.style_color_3
        selectedTextColor: Style.on_accent_color
        echoMode: idRoot.isPassword ? TextInput.Password : TextInput.Normal
        font.family: FontRobotoLoader.fontFamaly
        font.pixelSize: Dimensions.y(15)

        CopyPasteMenu {
        }
    }
}
