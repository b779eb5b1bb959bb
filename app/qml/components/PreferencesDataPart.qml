import QtQuick 2.11
import QtQuick.Layouts 1.1
import Zavix.Domain 1.0
import "../singletons"
import "options.js" as Options

// The general options and the choice between the dark and the light colours
// of the standard skin.
AColumnLayout {
    id: idRoot

    property real ofs: Dimensions.y(10)
    property color cbCircleColor: Style.light_line_color3
    property color cbCircleColor2: Style.light_line_color3
    property color cbMainTextColor: Style.light_text_color_1
    property color commentTextColor: Style.light_text_color_1

    spacing: ofs

    Repeater {
        model: [
            { option: viewmodel.optionMinimizeOnClose, text: qsTr("Minimize on close"), comment: "" },
            { option: viewmodel.optionStartMinimized, text: qsTr("Start minimized"), comment: "" },
            { option: viewmodel.optionAutoConnectOnLaunch, text: qsTr("Auto-connect on Software launch"),
              comment: qsTr("Auto-connect using last used location and protocol settings") },
            { option: viewmodel.optionLaunchOnSystemStart, text: qsTr("Launch on system start"), comment: "" },
            { option: viewmodel.optionConnectWhenChoosingNewLocation,
              text: qsTr("Auto-connect when choosing new location"), comment: "" },
            { option: viewmodel.optionMacUseColorIcons, text: qsTr("Use blue/red icons in status menu bar"), comment: "" }
        ]

        delegate: OptionCheckRow {
            Layout.fillWidth: true
            option: modelData.option
            text: modelData.text
            comment: modelData.comment
            cbCircleColor: idRoot.cbCircleColor
            cbCircleColor2: idRoot.cbCircleColor2
            cbMainTextColor: idRoot.cbMainTextColor
            commentTextColor: idRoot.commentTextColor
        }
    }

    AMontserratTextAbs {
        Layout.topMargin: idRoot.ofs
        text: qsTr("Themes")
        color: idRoot.cbMainTextColor
        pixelSize: Dimensions.y(14)
        bold: true
    }

    ZCheckbox {
        id: idDarkSkinCheckbox

        Layout.fillWidth: true
        text: qsTr("Dark")
        checked: viewmodel.skinType === Constants.SkinType_standart
        circleColor: idRoot.cbCircleColor
        circleColor2: idRoot.cbCircleColor2
        mainTextColor: idRoot.cbMainTextColor
        onCheckedChanged: {
            if (checked === (viewmodel.skinType === Constants.SkinType_standart))
                return
            viewmodel.skinType = checked ? Constants.SkinType_standart : Constants.SkinType_standart_light
            checked = Qt.binding(function () {
                return viewmodel.skinType === Constants.SkinType_standart
            })
        }
    }

    ZCheckbox {
        id: idLightSkinCheckbox

        Layout.fillWidth: true
        text: qsTr("Light")
        checked: viewmodel.skinType === Constants.SkinType_standart_light
        circleColor: idRoot.cbCircleColor
        circleColor2: idRoot.cbCircleColor2
        mainTextColor: idRoot.cbMainTextColor
        onCheckedChanged: {
            if (checked === (viewmodel.skinType === Constants.SkinType_standart_light))
                return
            idDarkSkinCheckbox.checked = !checked
            checked = Qt.binding(function () {
                return viewmodel.skinType === Constants.SkinType_standart_light
            })
        }
    }
}
