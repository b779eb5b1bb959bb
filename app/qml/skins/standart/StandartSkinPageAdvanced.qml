import QtQuick 2.11
import "../../components"
import "../../singletons"
import "../../components/options.js" as Options

// Protocol, port, proxy, DNS filtering and the advanced options.
StandartSkinPageCustom {
    id: idRoot

    // A pick the view model holds back (a location switch is running) shows at once.
    readonly property var shownProtocol: Options.shownChoice(viewmodel, "protocol", viewmodel.selectedProtocolRaw)
    readonly property var shownPort: Options.shownChoice(viewmodel, "port", viewmodel.selectedPortRaw)
    readonly property var shownProxy: Options.shownChoice(viewmodel, "proxyLocation", viewmodel.selectedProxyLocationRaw)
    readonly property var shownDnsFiltering: Options.shownChoice(viewmodel, "dnsFiltering", viewmodel.selectedDNSFilteringRaw)
    readonly property bool isOpenVpn: shownProtocol ? shownProtocol.isOpenVpn() : false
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
                        text: isProtocol ? (idRoot.shownProtocol ? idRoot.shownProtocol.name : "")
                                         : (idRoot.shownPort ? idRoot.shownPort.name : "")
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
            text: idRoot.shownProxy ? idRoot.shownProxy.caption : ""
            firstFlagSource: idRoot.shownProxy ? idRoot.shownProxy.firstCountryCode() : ""
            secondFlagSource: idRoot.shownProxy ? idRoot.shownProxy.secondCountryCode() : ""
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
            text: idRoot.shownDnsFiltering ? idRoot.shownDnsFiltering.caption : ""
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
