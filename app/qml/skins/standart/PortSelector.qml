import QtQuick 2.11
import Zavix.Domain 1.0
import "../../components"
import "../../singletons"

// The port picker of the selected protocol. A V2Ray proxy carries TCP
// only, so UDP ports cannot be chosen while one is on.
ItemsSelector {
    readonly property var ports: viewmodel.selectedProtocolRaw ? viewmodel.selectedProtocolRaw.ports : null

    objectName: "portSelector"
    showedPos: Dimensions.y(40)
    caption: qsTr("Select port")
    itemModel: ports
    onSelected: {
        console.log("SELECTED: " + selectedItemId)
        viewmodel.selectPortById(selectedItemId)
        hideView()
    }

    delegate: Item {
        function getCaptionString(entry) {
            return entry.portRaw.name
        }
        function getId(entry) {
            return entry.portRaw.id
        }
        function isSelected(entry) {
            var selected = viewmodel.selectedPortRaw
            return selected !== null && entry.portRaw.id === selected.id
        }
        // A V2Ray proxy carries TCP only.
        function getAvailable(entry) {
            return !(viewmodel.v2RayProxyEnabled && entry.portRaw.protocol === Constants.Protocol_UDP)
        }
        function onSelect(entry) {
        }
    }
}
