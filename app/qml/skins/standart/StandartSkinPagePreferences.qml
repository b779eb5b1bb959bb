import QtQuick 2.11
import "../../components"
import "../../singletons"

// Account fields and the general options.
StandartSkinPageCustom {
    id: idRoot

    screenName: qsTr("Preferences", "Screen name")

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

            AText {
                topPadding: Dimensions.y(4)
                text: qsTr("VPN username")
                opacity: 0.4
                font.pixelSize: Dimensions.y(11)
                font.letterSpacing: 0.3
            }

            GrayInput {
                objectName: "Input_Username"
                width: parent.width
                text: viewmodel.username
                onTextChanged: viewmodel.username = text
            }

            AText {
                topPadding: Dimensions.y(6)
                text: qsTr("Password")
                opacity: 0.4
                font.pixelSize: Dimensions.y(11)
                font.letterSpacing: 0.3
            }

            GrayInput {
                objectName: "Input_Password"
                width: parent.width
                isPassword: true
                text: viewmodel.userpassword
                onTextChanged: viewmodel.userpassword = text.trim()
            }

            Item {
                width: parent.width
                height: idChangePassword.height
                opacity: 0.5

                TextButton {
                    id: idChangePassword

                    anchors.right: parent.right
                    text: qsTr("Change VPN password")
                    additionalWidth: Dimensions.x(8)
                    additionalHeight: Dimensions.y(12)
                    underline: hovered
                    onClicked: viewmodel.resetPassword()
                }
            }

            OptionRows {
                width: parent.width
                optionModel: viewmodel.optionModelPreferences
            }
        }
    }

    ScrollForFlickable {
        flickable: idFlickable
        inMargin: true
        scrollBgColor: "transparent"
        scrollColor: "gray"
        scrollColorFocused: "gray"
    }

    Component.onCompleted: Style.setupMaximumFlickVelocity(idFlickable)
}
