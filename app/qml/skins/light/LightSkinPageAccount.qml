import QtQuick 2.11
import "../../components"
import "../../singletons"

LightSkinPageSelectCustom {
    screenName: qsTr("Account", "Screen name")
    topImage: "user"
    topText: qsTr("USER ACCOUNT")

    AccountDataPart {
        id: idAccount

        width: parent.width
        captionsColor: Style.light_text_color_1
        cbCircleColor: Style.light_line_color3
        cbCircleColor2: Style.light_line_color3
        cbMainTextColor: Style.light_text_color_1
        resetTextColor: Style.light_text_color_2
        inputBorderColor: Style.light_line_color3
        inputTextColor: Style.light_text_color_1
        inputPlaceholderTextColor: "gray"
    }

    ConnectButton {
        anchors.top: idAccount.bottom
        anchors.topMargin: Dimensions.y(18)
        anchors.horizontalCenter: parent.horizontalCenter
        width: Dimensions.x(96)
        onClicked: console.log("Connect clicked")
    }
}
