import QtQuick 2.11
import "../../components"
import "../../singletons"
import "../../components/options.js" as Options

// The DNS-filtering picker.
ItemsSelector {
    objectName: "dnsSelector"
    showedPos: Dimensions.y(40)
    caption: qsTr("Select DNS Filtering")
    itemModel: viewmodel.dnsFilterings
    onSelected: {
        console.log("SELECTED: " + selectedItemId)
        viewmodel.userSelectDNSFilteringById(selectedItemId, true)
        hideView()
    }

    delegate: Item {
        function getCaptionString(entry) {
            return entry.item.caption
        }
        function getId(entry) {
            return entry.item.id
        }
        function isSelected(entry) {
            var selected = Options.shownChoice(viewmodel, "dnsFiltering", viewmodel.selectedDNSFilteringRaw)
            return selected !== null && entry.item.id === selected.id
        }
        function onSelect(entry) {
        }
    }
}
