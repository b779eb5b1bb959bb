import QtQuick 2.11
import QtQuick.Layouts 1.1
import "../singletons"

// The advanced options, in their fixed order.
AColumnLayout {
    id: idRoot

    property real lMargin: 0
    property real rMargin: 0
    property real ofs2: Dimensions.y(10)
    property color cbCircleColor: Style.light_line_color3
    property color cbCircleColor2: Style.light_line_color3
    property color cbMainTextColor: Style.light_text_color_1
    property color commentTextColor: Style.light_text_color_1

    function captionOr(option, fallback) {
        return option && option.caption !== "" ? option.caption : fallback
    }
    function descriptionOr(option, fallback) {
        return option && option.description !== "" ? option.description : fallback
    }

    spacing: ofs2

    Repeater {
        model: [
            { option: viewmodel.optionProtocolPortOnConnectPage, text: qsTr("Protocol/Port selection in Connect tab"),
              comment: "" },
            { option: viewmodel.optionGatewayRemoval,
              text: idRoot.captionOr(viewmodel.optionGatewayRemoval, qsTr("Kill switch")),
              comment: idRoot.descriptionOr(viewmodel.optionGatewayRemoval,
                  qsTr("Disable Internet access if the VPN is disconnected. Connectivity can be restored by clicking the \"Disable killswitch\" button below the Connection button or in the System Tray menu. Connectivity is also restored on system reboot.")) },
            { option: viewmodel.optionDisableLANTraffic, text: qsTr("Disable LAN Traffic"), comment: "" },
            { option: viewmodel.optionCensoredCountry, text: qsTr("I am in China or other censored country"),
              comment: qsTr("Get the alternative server list in 'China Optimized' locations category") },
            { option: viewmodel.optionBlockIPV6,
              text: idRoot.captionOr(viewmodel.optionBlockIPV6, qsTr("Block IPv6 (Windows Firewall needs to be enabled)")),
              comment: "" },
            { option: viewmodel.optionDisableDNS, text: qsTr("Disable DNS on physical NIC on-connect"),
              comment: qsTr("Remove DNS resolver(s) on physical network adapters. Normally not needed. Enable only if you experience DNS leaks.") },
            { option: viewmodel.optionDoNotChangeDNS, text: qsTr("Do not change DNS on-connect"),
              comment: qsTr("You must use a public DNS resolver on physical NIC, not DHCP. Enable if you face problems with the DNS assignment.") },
            { option: viewmodel.optionLowerMTU, text: qsTr("Lower MTU (experimental)"),
              comment: qsTr("This could improve speed and reliability.") },
            { option: viewmodel.optionLibreSSL, text: qsTr("LibreSSL instead of OpenSSL"),
              comment: qsTr("More secure, can be slower than OpenSSL on connections of 80+ Mbps") },
            { option: viewmodel.optionDetailedDebug, text: qsTr("Detailed debug in log"),
              comment: qsTr("Increase debug verbosity in the connection log.") },
            { option: viewmodel.optionUseSoftwareOpenGL, text: qsTr("Use alternative graphics rendering engine"),
              comment: qsTr("Enable this only if you face a problem with graphical rendering of the VPN client app.") }
        ]

        delegate: OptionCheckRow {
            Layout.fillWidth: true
            Layout.leftMargin: idRoot.lMargin
            Layout.rightMargin: idRoot.rMargin
            option: modelData.option
            text: modelData.text
            comment: modelData.comment
            cbCircleColor: idRoot.cbCircleColor
            cbCircleColor2: idRoot.cbCircleColor2
            cbMainTextColor: idRoot.cbMainTextColor
            commentTextColor: idRoot.commentTextColor
        }
    }
}
