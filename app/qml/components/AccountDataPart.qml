import QtQuick 2.11
import QtQuick.Layouts 1.1
import "../singletons"
import "options.js" as Options

// The account fields: user name, password, "Save password" and the link to
// reset the password.
AColumnLayout {
    id: idRoot

    property color captionsColor: Style.light_text_color_1
    property color cbCircleColor: Style.light_line_color3
    property color cbCircleColor2: Style.light_line_color3
    property color cbMainTextColor: Style.light_text_color_1
    property color resetTextColor: Style.light_text_color_2
    property color inputBorderColor: Style.light_line_color3
    property color inputTextColor: "white"
    property color inputPlaceholderTextColor: "gray"

    spacing: Dimensions.y(8)

    AMontserratTextAbs {
        text: qsTr("VPN USERNAME")
        color: idRoot.captionsColor
        pixelSize: Dimensions.y(12)
        demiBold: true
        font.letterSpacing: 1
    }

    RoundInput {
        Layout.fillWidth: true
        bold: true
        placeholderText: qsTr("USERNAME")
        text: viewmodel.username
        borderColor: idRoot.inputBorderColor
        textColor: idRoot.inputTextColor
        placeholderTextColor: idRoot.inputPlaceholderTextColor
        onTextChanged: viewmodel.username = text
    }

    AMontserratTextAbs {
        Layout.topMargin: Dimensions.y(6)
        text: qsTr("PASSWORD")
        color: idRoot.captionsColor
        pixelSize: Dimensions.y(12)
        demiBold: true
        font.letterSpacing: 1
    }

    RoundInput {
        Layout.fillWidth: true
        isPassword: true
        placeholderText: qsTr("PASSWORD")
        text: viewmodel.userpassword
        borderColor: idRoot.inputBorderColor
        textColor: idRoot.inputTextColor
        placeholderTextColor: idRoot.inputPlaceholderTextColor
        onTextChanged: viewmodel.userpassword = text.trim()
    }

    ARowLayout {
        Layout.fillWidth: true
        Layout.topMargin: Dimensions.y(4)

        ZCheckbox {
            id: idSavePassword

            Layout.fillWidth: true
            text: qsTr("Save password")
            checked: Options.shownValue(viewmodel, viewmodel.optionSavePassword)
            visible: viewmodel.optionSavePassword.visible
            enabled: viewmodel.optionSavePassword.enabled
            circleColor: idRoot.cbCircleColor
            circleColor2: idRoot.cbCircleColor2
            mainTextColor: idRoot.cbMainTextColor
            onCheckedChanged: Options.writeOption(viewmodel, viewmodel.optionSavePassword, idSavePassword)
        }

        TextButton {
            text: qsTr("Reset password")
            textColor: idRoot.resetTextColor
            additionalWidth: Dimensions.x(12)
            additionalHeight: Dimensions.y(8)
            onClicked: viewmodel.resetPassword()
        }
    }
}
