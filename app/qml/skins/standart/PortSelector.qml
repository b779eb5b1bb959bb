import QtQuick 2.11
import "../../components"
import "../../singletons"
import "../../components/options.js" as Options

// The port picker of the selected protocol. Which of its ports can be
// chosen now is the view model's rule.
ItemsSelector {
    readonly property var protocol: Options.shownChoice(viewmodel, "protocol", viewmodel.selectedProtocolRaw)
    readonly property var ports: protocol ? protocol.ports : null

    objectName: "portSelector"
    showedPos: Dimensions.y(40)
    caption: qsTr("Select port")
    itemModel: ports
    onSelected: {
        console.log("SELECTED: " + selectedItemId)
        viewmodel.selectPortById(selectedItemId, true)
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
            var selected = Options.shownChoice(viewmodel, "port", viewmodel.selectedPortRaw)
            return selected !== null && entry.portRaw.id === selected.id
        }
        // The proxy switch and the held picks are read here so that the rows
        // ask again when they change; the answer itself is the view model's.
        function getAvailable(entry) {
            return viewmodel.v2RayProxyEnabled !== undefined && viewmodel.heldChoices !== undefined
                    && viewmodel.isPortAvailable(entry.portRaw.id)
        }
        function onSelect(entry) {
        }
    }
}
