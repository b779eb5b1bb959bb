import QtQuick 2.11
import "../../components"
import "../../singletons"

// Protocol, port, proxy, DNS filtering and the advanced options.
StandartSkinPageCustom {
    id: idRoot

    readonly property bool isOpenVpn: viewmodel.selectedProtocolRaw ? viewmodel.selectedProtocolRaw.isOpenVpn() : false
    readonly property bool proxyAvailable: !viewmodel.hideV2Ray && isOpenVpn
    readonly property bool dnsFilteringAvailable: isOpenVpn
    readonly property color boxColor: Style.lightSkinType ? "white" : Style.grayRectColor

    function label(text, available) {
        return available ? text : text + qsTr(" (openvpn only)")
    }

    screenName: qsTr("Advanced", "Screen name")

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

            Row {
                width: parent.width
                spacing: Style.standart_side_offset

                Repeater {
                    model: 2

                    delegate: Column {
                        readonly property bool isProtocol: index === 0

                        width: (parent.width - parent.spacing) / 2
                        spacing: Dimensions.y(6)

                        AText {
                            topPadding: Dimensions.y(4)
                            text: isProtocol ? qsTr("Protocol") : qsTr("Port")
                            opacity: 0.4
                            font.pixelSize: Dimensions.y(11)
                            font.letterSpacing: 0.3
                        }

                        GrayComboBox {
                            objectName: isProtocol ? "protocolBox" : "portBox"
                            width: parent.width
                            color: idRoot.boxColor
                            canWrapText: false
                            text: isProtocol ? (viewmodel.selectedProtocolRaw ? viewmodel.selectedProtocolRaw.name : "")
                                             : (viewmodel.selectedPortRaw ? viewmodel.selectedPortRaw.name : "")
                            onClicked: {
                                if (isProtocol)
                                    viewmodel.goSelectProtocol()
                                else
                                    viewmodel.goSelectPort()
                            }
                        }
                    }
                }
            }

            AText {
                topPadding: Dimensions.y(6)
                visible: viewmodel.v2RayAvailable && !viewmodel.hideV2Ray
                text: idRoot.label(qsTr("OpenVPN TCP proxy / obfuscation"), idRoot.proxyAvailable)
                opacity: 0.4
                font.pixelSize: Dimensions.y(11)
                font.letterSpacing: 0.3
            }

            GrayComboBox {
                objectName: "proxyBox"
                width: parent.width
                visible: viewmodel.v2RayAvailable && !viewmodel.hideV2Ray
                enabled: idRoot.proxyAvailable
                color: idRoot.boxColor
                text: viewmodel.selectedProxyLocationRaw ? viewmodel.selectedProxyLocationRaw.caption : ""
                firstFlagSource: viewmodel.selectedProxyLocationRaw ? viewmodel.selectedProxyLocationRaw.firstCountryCode() : ""
                secondFlagSource: viewmodel.selectedProxyLocationRaw ? viewmodel.selectedProxyLocationRaw.secondCountryCode() : ""
                onClicked: viewmodel.goSelectProxyLocation()
            }

            AText {
                topPadding: Dimensions.y(6)
                text: idRoot.label(qsTr("DNS Filtering"), idRoot.dnsFilteringAvailable)
                opacity: 0.4
                font.pixelSize: Dimensions.y(11)
                font.letterSpacing: 0.3
            }

            GrayComboBox {
                objectName: "dnsBox"
                width: parent.width
                enabled: idRoot.dnsFilteringAvailable
                color: idRoot.boxColor
                text: viewmodel.selectedDNSFilteringRaw ? viewmodel.selectedDNSFilteringRaw.caption : ""
                onClicked: viewmodel.goSelectDNSFiltering()
            }

            Item {
                width: parent.width
                height: Dimensions.y(6)
            }

            OptionRows {
                width: parent.width
                optionModel: viewmodel.optionModelAdvanced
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
