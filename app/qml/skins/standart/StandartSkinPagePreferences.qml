import QtQuick 2.11
import "../../components"
import "../../singletons"

// Account fields and the general options.
StandartSkinPageCustom {
    id: idRoot

    screenName: qsTr("Preferences", "Screen name")

    PageColumn {
        SectionCaption {
            topPadding: Dimensions.y(4)
            text: qsTr("VPN username")
        }

        GrayInput {
            objectName: "Input_Username"
            width: parent.width
            text: viewmodel.username
            onTextChanged: viewmodel.username = text
        }

        SectionCaption {
            topPadding: Dimensions.y(6)
            text: qsTr("Password")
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
