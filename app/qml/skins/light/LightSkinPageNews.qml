import QtQuick 2.11
import "../../components"
import "../../singletons"

LightSkinPageSelectCustom {
    screenName: qsTr("News", "Screen name")
    topImage: "news"
    topText: qsTr("NEWS")

    NewsDataPart {
        id: idNews

        anchors.fill: parent
        anchors.rightMargin: Dimensions.x(16)
        clip: true
        timeColor: Style.light_line_color3
        textColor: Style.light_text_color_1
        linkColor: Style.standart_text_color_3
    }

    ScrollForFlickable {
        flickable: idNews
        scrollBgColor: Style.light_bg_color_0
        scrollColor: Style.light_text_color_1
    }
}
