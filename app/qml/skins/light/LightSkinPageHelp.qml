import QtQuick 2.11
import "../../components"
import "../../singletons"

LightSkinPageSelectCustom {
    screenName: qsTr("Help", "Screen name")
    topImage: "help"
    topText: qsTr("HELP")

    HelpDataPart {
        id: idHelp

        anchors.fill: parent
        anchors.rightMargin: Dimensions.x(16)
        clip: true
        sectionTextColor: Style.light_text_color_1
        mainTextColor: Style.light_line_color3
    }

    ScrollForFlickable {
        flickable: idHelp
        inMargin: true
        marginWidth: Dimensions.x(16)
        scrollBgColor: Style.light_bg_color_0
        scrollColor: Style.light_text_color_1
    }
}
