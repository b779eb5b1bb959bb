import QtQuick 2.11
import "../singletons"

// A rounded text input: Montserrat Bold for names, Regular with hidden
// characters for passwords.
ARectangle {
    id: idRoot

    property alias placeholderText: idField.placeholderText
    property alias text: idField.text
    property bool isPassword: false
    property bool bold: true
    property color borderColor: Style.light_line_color3
    property color textColor: "white"
    property color placeholderTextColor: "gray"
    readonly property alias field: idField

    implicitWidth: Dimensions.x(360)
    implicitHeight: Dimensions.y(44)
    radius: height / 2
    border.width: Dimensions.y(2)
    border.color: borderColor

    ATextField {
        id: idField

        anchors.fill: parent
        anchors.leftMargin: idRoot.radius
        anchors.rightMargin: idRoot.radius
        verticalAlignment: TextInput.AlignVCenter
        color: idRoot.textColor
        placeholderTextColor: idRoot.placeholderTextColor
        echoMode: idRoot.isPassword ? TextInput.Password : TextInput.Normal
        font.family: idRoot.isPassword ? FontMontserratRegular.name : FontMontserratBold.name
        font.weight: idRoot.isPassword || !idRoot.bold ? Font.Normal : Font.Bold
        font.pixelSize: idRoot.isPassword ? Dimensions.y(15) : Dimensions.y(17)

        CopyPasteMenu {
        }
    }
}
