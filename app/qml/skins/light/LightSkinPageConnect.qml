import QtQuick 2.11
import "../../components"
import "../../singletons"

// The light skin's start page: the page buttons, the big connect button,
// the location box and a fixed status block.
LightSkinPageCustom {
    id: idRoot

    // The big button asks the skin for its skinChange().
    signal skinChangeRequested

    screenName: qsTr("Connect", "Screen name")

    AImage {
        id: idLogo

        anchors.horizontalCenter: parent.horizontalCenter
        width: Dimensions.x(200)
        height: Dimensions.y(34)
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        fillMode: Image.PreserveAspectFit
        source: Resources.png("logo")
    }

    Row {
        id: idPageButtons

        anchors.top: idLogo.bottom
        anchors.topMargin: Dimensions.y(18)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Dimensions.x(4)

        PageButton {
            width: Dimensions.x(78)
            text: qsTr("USER")
            image: "page_user"
            onClicked: idRoot.goPageAccount()
        }
        PageButton {
            width: Dimensions.x(78)
            text: qsTr("ADVANCED")
            image: "page_advanced"
            onClicked: idRoot.goPageAdvanced()
        }
        PageButton {
            width: Dimensions.x(78)
            text: qsTr("PREFERENCES")
            image: "page_preference"
            onClicked: idRoot.goPagePreferences()
        }
        PageButton {
            width: Dimensions.x(78)
            text: qsTr("HELP")
            image: "page_help"
            onClicked: idRoot.goPageHelp()
        }
        PageButton {
            width: Dimensions.x(78)
            text: qsTr("NEWS")
            image: "page_news"
            onClicked: idRoot.goPageNews()
        }
    }

    ConnectButton {
        id: idConnectButton

        anchors.top: idPageButtons.bottom
        anchors.topMargin: Dimensions.y(22)
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: idRoot.skinChangeRequested()
    }

    Column {
        id: idLocationLayout

        anchors.top: idConnectButton.bottom
        anchors.topMargin: Dimensions.y(20)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Dimensions.y(8)

        AMontserratTextAbs {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("LOCATION")
            color: Style.light_text_color_1
            pixelSize: Dimensions.y(12)
            demiBold: true
            font.letterSpacing: 1
        }

        RoundComboBox {
            width: Dimensions.x(300)
            text: viewmodel.selectedLocationRaw ? viewmodel.selectedLocationRaw.caption : ""
            firstFlagSource: viewmodel.selectedLocationRaw ? viewmodel.selectedLocationRaw.firstCountryCode() : ""
            secondFlagSource: viewmodel.selectedLocationRaw ? viewmodel.selectedLocationRaw.secondCountryCode() : ""
            textColor: Style.light_text_color_1
            borderColor: Style.light_line_color
            color: Style.light_bg_color_2
            onClicked: idRoot.goSelectLocation()
        }
    }

    Column {
        id: idStatus

        anchors.bottom: parent.bottom
        anchors.bottomMargin: Dimensions.y(10)
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Dimensions.y(8)

        Column {
            anchors.horizontalCenter: parent.horizontalCenter

            AMontserratTextAbs {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("Status:")
                color: Style.light_text_color_1
                pixelSize: Dimensions.y(11)
            }
            AMontserratTextAbs {
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("DISCONNECTED")
                color: Style.light_text_color_1
                pixelSize: Dimensions.y(14)
                bold: true
            }
        }

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: Dimensions.x(50)

            Column {
                AMontserratTextAbs {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("IP address:")
                    color: Style.light_text_color_1
                    pixelSize: Dimensions.y(11)
                }
                AMontserratTextAbs {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "192.0.2.1"
                    color: Style.light_text_color_1
                    pixelSize: Dimensions.y(14)
                    bold: true
                }
            }

            Column {
                AMontserratTextAbs {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Location:")
                    color: Style.light_text_color_1
                    pixelSize: Dimensions.y(11)
                }
                AMontserratTextAbs {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("ROMANIA")
                    color: Style.light_text_color_1
                    pixelSize: Dimensions.y(14)
                    bold: true
                }
            }
        }
    }
}
