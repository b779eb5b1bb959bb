import QtQuick 2.11
import "../../components"
import "../../singletons"
import "../../components/options.js" as Options

// The proxy picker.
ItemsSelector {
    objectName: "proxySelector"
    showedPos: Dimensions.y(40)
    caption: qsTr("Select proxy")
    itemModel: viewmodel.proxyLocations
    onSelected: {
        console.log("SELECTED: " + selectedItemId)
        viewmodel.userSelectProxyLocationById(selectedItemId, true)
        hideView()
    }

    delegate: Item {
        function getCaptionString(entry) {
            return entry.item.caption
        }
        function getId(entry) {
            return entry.item.id
        }
        function getFirstFlag(entry) {
            return entry.item.firstCountryCode()
        }
        function isSelected(entry) {
            var selected = Options.shownChoice(viewmodel, "proxyLocation", viewmodel.selectedProxyLocationRaw)
            return selected !== null && entry.item.id === selected.id
        }
        function onSelect(entry) {
        }
    }
}
