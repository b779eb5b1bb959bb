import QtQuick 2.11
import "../../components"
import "../../singletons"

// Protocol, port, proxy, DNS filtering and the advanced options.
StandartSkinPageCustom {
    id: idRoot

    readonly property bool isOpenVpn: viewmodel.selectedProtocolRaw ? viewmodel.selectedProtocolRaw.isOpenVpn() : false
    readonly property bool proxyAvailable: !viewmodel.hideV2Ray && isOpenVpn
    readonly property bool dnsFilteringAvailable: isOpenVpn
    readonly property color boxColor: Style.grayRectColor

    function label(text, available) {
        return available ? text : text + qsTr(" (openvpn only)")
    }

    screenName: qsTr("Advanced", "Screen name")

    PageColumn {
        Row {
            width: parent.width
            spacing: Style.standart_side_offset

            Repeater {
                model: 2

                delegate: Column {
                    readonly property bool isProtocol: index === 0

                    width: (parent.width - parent.spacing) / 2
                    spacing: Dimensions.y(6)

                    SectionCaption {
                        topPadding: Dimensions.y(4)
                        text: isProtocol ? qsTr("Protocol") : qsTr("Port")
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

        SectionCaption {
            topPadding: Dimensions.y(6)
            visible: viewmodel.v2RayAvailable && !viewmodel.hideV2Ray
            text: idRoot.label(qsTr("OpenVPN TCP proxy / obfuscation"), idRoot.proxyAvailable)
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

        SectionCaption {
            topPadding: Dimensions.y(6)
            text: idRoot.label(qsTr("DNS Filtering"), idRoot.dnsFilteringAvailable)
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
