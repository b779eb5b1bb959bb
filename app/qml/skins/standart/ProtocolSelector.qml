import QtQuick 2.11
import "../../components"
import "../../singletons"
import "../../components/options.js" as Options

// The protocol picker.
ItemsSelector {
    objectName: "protocolSelector"
    showedPos: Dimensions.y(40)
    caption: qsTr("Select protocol")
    itemModel: viewmodel.protocols
    onSelected: {
        console.log("SELECTED: " + selectedItemId)
        viewmodel.userSelectProtocolById(selectedItemId, true)
        hideView()
    }

    delegate: Item {
        function getCaptionString(entry) {
            return entry.protocolRaw.name
        }
        function getId(entry) {
            return entry.protocolRaw.id
        }
        function isSelected(entry) {
            var selected = Options.shownChoice(viewmodel, "protocol", viewmodel.selectedProtocolRaw)
            return selected !== null && entry.protocolRaw.id === selected.id
        }
        function onSelect(entry) {
        }
    }
}
