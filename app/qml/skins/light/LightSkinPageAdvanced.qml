import QtQuick 2.11
import "../../components"
import "../../singletons"

LightSkinPageSelectCustom {
    screenName: qsTr("Advanced", "Screen name")
    topImage: "advanced"
    topText: qsTr("ADVANCED")

    Flickable {
        id: idFlickable

        anchors.fill: parent
        contentHeight: idPart.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        AdvancedDataPart {
            id: idPart

            width: idFlickable.width - Dimensions.x(16)
            cbCircleColor: Style.light_line_color3
            cbCircleColor2: Style.light_line_color3
            cbMainTextColor: Style.light_text_color_1
            commentTextColor: Style.light_text_color_1
        }
    }

    ScrollForFlickable {
        flickable: idFlickable
        scrollBgColor: Style.light_bg_color_0
        scrollColor: Style.light_text_color_1
    }

    Component.onCompleted: Style.setupMaximumFlickVelocity(idFlickable)
}
