import QtQuick 2.11
import "../../components"
import "../../singletons"

LightSkinPageSelectCustom {
    id: idRoot

    screenName: qsTr("Location", "Screen name")

    EmbeddedItemsSelector {
        anchors.fill: parent
        caption: qsTr("Select location")
        textColor: Style.light_bg_color_1
        lineColor: Style.standart_lines_color
        backgroundColor: Style.light_bg_color_2
        textColorSelected: Style.light_line_color2
        itemModel: viewmodel.locations
        onSelected: {
            viewmodel.userSelectLocationById(selectedItemId, true)
            idRoot.goBack()
        }

        delegate: Item {
            function getCaptionString(entry) {
                return entry.locationRaw.caption
            }
            function getId(entry) {
                return entry.locationRaw.code
            }
            function getFirstFlag(entry) {
                return entry.locationRaw.firstCountryCode()
            }
            function getSecondFlag(entry) {
                return entry.locationRaw.secondCountryCode()
            }
            function isSelected(entry) {
                var selected = viewmodel.selectedLocationRaw
                return selected !== null && entry.locationRaw.code === selected.code
            }
            function onSelect(entry) {
            }
        }
    }
}
