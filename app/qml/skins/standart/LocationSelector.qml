import QtQuick 2.11
import "../../components"
import "../../singletons"

// The location picker: locations of the open region, the regions and the
// favourites; a star marks a favourite.
ItemsSelector2 {
    objectName: "locationSelector"
    showedPos: Dimensions.y(40)
    caption: qsTr("Select location by category")
    itemModel: viewmodel.validLocations
    categoryModel: viewmodel.regions
    favoriteModel: viewmodel.favoriteModel
    selectedCategoryIndex: viewmodel.getSelectedRegionIndex()
    onSelected: {
        console.log("SELECTED: " + selectedItemId)
        viewmodel.userSelectLocationById(selectedItemId, true)
        hideView()
    }
    onCategorySelected: {
        console.log("SELECTED CATEGORY: " + selectedSelectedId)
        viewmodel.selectRegionById(selectedSelectedId)
    }
    onRefresh: viewmodel.refreshLocations()

    delegate: Item {
        function location(entry) {
            return entry.locationRaw
        }
        function getCaptionString(entry) {
            return location(entry).caption
        }
        function getSubCaptionString(entry) {
            var l = location(entry)
            return l.favorite ? l.favoriteProtocolAndPortString : ""
        }
        function getExInfoString(entry) {
            var ping = location(entry).pingMs
            return ping > 0 ? qsTr("%1 ms").arg(ping) : ""
        }
        function getId(entry) {
            return location(entry).code
        }
        function getFirstFlag(entry) {
            var l = location(entry)
            return l.code !== "" ? l.firstCountryCode() : ""
        }
        function getSecondFlag(entry) {
            var l = location(entry)
            return l.code !== "" ? l.secondCountryCode() : ""
        }
        function isSelected(entry) {
            var selected = viewmodel.selectedLocationRaw
            return selected !== null && location(entry).code === selected.code
        }
        function getFavorite(entry) {
            return location(entry).favorite
        }
        function favoriteClicked(entry) {
            viewmodel.invertLocationFavorite(location(entry).code)
        }
        function onSelect(entry) {
        }
    }

    categoryDelegate: Item {
        function getCaptionString(entry) {
            return entry.regionRaw.caption
        }
        function getId(entry) {
            return entry.regionRaw.id
        }
        // Regions carry no count; the open region's locations are the
        // valid locations, so its count is theirs.
        function getCount(entry) {
            return viewmodel.validLocations.count
        }
    }
}
