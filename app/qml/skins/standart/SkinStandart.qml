import QtQuick 2.11
import Zavix.Domain 1.0
import "../../components"
import "../../singletons"
import ".."

// The standard skin: logo, page stack, footer of page buttons, version line
// and the five selectors over everything. Both colour sets use this file;
// Style follows the skin type.
SkinCustom {
    id: idRoot

    readonly property var pagesFileNames: [pageFileNameConnect(), pageFileNamePreferences(), pageFileNameAdvanced(),
        pageFileNameNews(), pageFileNameHelp()]

    function pageFileNameConnect() {
        return "StandartSkinPageConnect"
    }
    function pageFileNamePreferences() {
        return "StandartSkinPagePreferences"
    }
    function pageFileNameAdvanced() {
        return "StandartSkinPageAdvanced"
    }
    function pageFileNameNews() {
        return "StandartSkinPageNews"
    }
    function pageFileNameHelp() {
        return "StandartSkinPageHelp"
    }

    // The colours follow the skin type in Style; nothing to set here.
    function setupSkinColors() {
    }

    function loadCurrentPage() {
        if (currentPageNum < 0)
            return
        var name = pagesFileNames[currentPageNum]
        // Pages this skin does not have (account, debug) open nothing.
        if (name === undefined) {
            console.log("no page", currentPageNum, "in the standard skin")
            return
        }
        while (idStackView.depth > 1) {
            Debug.log2("idStackView.depth:", idStackView.depth)
            idStackView.popImmediate()
        }
        componentCache.trim()
        setupSkinColors()
        idStackView.navigateForward(Resources.qml(name), {})
    }

    function hideSelectors() {
        idPortSelector.hideView()
        idProtocolSelector.hideView()
        idLocationSelector.hideView()
        idProxyLocationSelector.hideView()
        idDNSFilteringSelector.hideView()
    }

    function localSelectPage(pageNum) {
        selectPage(pageNum)
        // All five overlays close with a page change, the DNS-filtering one
        // too, so none stays over the new page.
        hideSelectors()
    }

    function goPreferencesPage() {
        localSelectPage(pageNumPreferences())
    }
    function goConnectPage() {
        localSelectPage(pageNumConnect())
    }
    function goSelectLocation() {
        idLocationSelector.selectedCategoryIndex = viewmodel.getSelectedRegionIndex()
        idLocationSelector.categoryExpanded = true
        idLocationSelector.showView()
        idLocationSelector.scrollToCurrentLocation(viewmodel.selectedLocationRaw)
    }
    function goSelectProxyLocation() {
        idProxyLocationSelector.showView()
    }
    function goSelectProtocol() {
        idProtocolSelector.showView()
    }
    function goSelectPort() {
        idPortSelector.showView()
    }
    function goSelectDNSFiltering() {
        idDNSFilteringSelector.showView()
    }

    objectName: "standartSkin"
    onCurrentPageNumChanged: loadCurrentPage()

    AImage {
        id: idLogo

        anchors.horizontalCenter: parent.horizontalCenter
        y: Dimensions.y(18)
        height: Dimensions.y(28)
        width: Dimensions.x(180)
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        fillMode: Image.PreserveAspectFit
        source: Resources.png("zavix-logo")
    }

    Column {
        id: idVersion

        anchors.right: parent.right
        anchors.rightMargin: Style.standart_side_offset
        anchors.top: parent.top
        anchors.topMargin: Dimensions.y(8)

        AText {
            anchors.right: parent.right
            text: "v. " + viewmodel.appVersion + viewmodel.versionPostfix()
            textFormat: Text.PlainText
            color: Style.text_color_1
            opacity: 0.5
            font.pixelSize: Dimensions.y(10)
            font.weight: Font.Medium
            font.letterSpacing: 0.5
        }

        TextButton {
            anchors.right: parent.right
            visible: viewmodel.appNewVersion !== ""
            text: qsTr("(update available %1)").arg(viewmodel.appNewVersion)
            textColor: Style.standart_text_color_3
            bold: true
            pixelSize: Dimensions.y(10)
            additionalHeight: Dimensions.y(4)
            onClicked: viewmodel.updateAvailableClicked()
        }
    }

    AStackView {
        id: idStackView

        anchors.top: parent.top
        anchors.topMargin: Style.standart_stackview_topoffset
        anchors.bottom: idFooter.top
        anchors.bottomMargin: Style.standart_side_offset
        width: parent.width
        focus: true
        initialItem: Rectangle {
            color: "transparent"
        }
        Component.onCompleted: forceActiveFocus()
    }

    Row {
        id: idFooter

        readonly property real buttonWidth: (parent.width - idFooterWide.width - 4 * spacing) / 4

        anchors.bottom: parent.bottom
        width: parent.width
        height: Style.standart_footer_height
        spacing: Style.standart_footer_button_spacing

        FooterButton {
            width: idFooter.buttonWidth
            height: parent.height
            text: qsTr("CONNECT")
            image: "power"
            isSelected: idRoot.currentPageNum === idRoot.pageNumConnect()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumConnect())
        }
        FooterButton {
            id: idFooterWide

            width: Dimensions.x(114)
            height: parent.height
            text: qsTr("PREFERENCES")
            image: "user"
            isSelected: idRoot.currentPageNum === idRoot.pageNumPreferences()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumPreferences())
        }
        FooterButton {
            width: idFooter.buttonWidth
            height: parent.height
            text: qsTr("ADVANCED")
            image: "gear"
            isSelected: idRoot.currentPageNum === idRoot.pageNumAdvanced()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumAdvanced())
        }
        FooterButton {
            width: idFooter.buttonWidth
            height: parent.height
            text: qsTr("NEWS")
            image: "news"
            attentionCounter: viewmodel.newsAttentionCounter
            isSelected: idRoot.currentPageNum === idRoot.pageNumNews()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumNews())
        }
        FooterButton {
            width: idFooter.buttonWidth
            height: parent.height
            text: qsTr("HELP")
            image: "question"
            isSelected: idRoot.currentPageNum === idRoot.pageNumHelp()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumHelp())
        }
    }

    ItemsSelector2 {
        id: idLocationSelector

        anchors.fill: parent
        z: 1
        showedPos: Dimensions.y(40)
        caption: qsTr("Select location by category")
        itemModel: viewmodel.validLocations
        categoryModel: viewmodel.regions
        favoriteModel: viewmodel.favoriteModel
        selectedCategoryIndex: viewmodel.getSelectedRegionIndex()
        onSelected: {
            console.log("SELECTED: " + selectedItemId)
            viewmodel.userSelectLocationById(selectedItemId)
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

    ItemsSelector {
        id: idProxyLocationSelector

        anchors.fill: parent
        z: 1
        showedPos: Dimensions.y(40)
        caption: qsTr("Select proxy")
        itemModel: viewmodel.proxyLocations
        onSelected: {
            console.log("SELECTED: " + selectedItemId)
            viewmodel.userSelectProxyLocationById(selectedItemId)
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
                var selected = viewmodel.selectedProxyLocationRaw
                return selected !== null && entry.item.id === selected.id
            }
            function onSelect(entry) {
            }
        }
    }

    ItemsSelector {
        id: idDNSFilteringSelector

        anchors.fill: parent
        z: 1
        showedPos: Dimensions.y(40)
        caption: qsTr("Select DNS Filtering")
        itemModel: viewmodel.dnsFilterings
        onSelected: {
            console.log("SELECTED: " + selectedItemId)
            viewmodel.userSelectDNSFilteringById(selectedItemId)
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
                var selected = viewmodel.selectedDNSFilteringRaw
                return selected !== null && entry.item.id === selected.id
            }
            function onSelect(entry) {
            }
        }
    }

    ItemsSelector {
        id: idProtocolSelector

        anchors.fill: parent
        z: 1
        showedPos: Dimensions.y(40)
        caption: qsTr("Select protocol")
        itemModel: viewmodel.protocols
        onSelected: {
            console.log("SELECTED: " + selectedItemId)
            viewmodel.userSelectProtocolById(selectedItemId)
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
                var selected = viewmodel.selectedProtocolRaw
                return selected !== null && entry.protocolRaw.id === selected.id
            }
            function onSelect(entry) {
            }
        }
    }

    ItemsSelector {
        id: idPortSelector

        readonly property var ports: viewmodel.selectedProtocolRaw ? viewmodel.selectedProtocolRaw.ports : null

        anchors.fill: parent
        z: 1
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

    Component.onCompleted: {
        setupSkinColors()
        if (viewmodel.userChangeSkin)
            selectPage(pageNumPreferences())
        else
            selectPage(pageNumConnect())
        viewmodel.goPreferencesPage.connect(goPreferencesPage)
        viewmodel.goConnectPage.connect(goConnectPage)
        viewmodel.goSelectLocation.connect(goSelectLocation)
        viewmodel.goSelectProxyLocation.connect(goSelectProxyLocation)
        viewmodel.goSelectProtocol.connect(goSelectProtocol)
        viewmodel.goSelectPort.connect(goSelectPort)
        viewmodel.goSelectDNSFiltering.connect(goSelectDNSFiltering)
        console.log("idRoot:", idRoot)
        console.log("viewmodel:", viewmodel)
    }

    Component.onDestruction: {
        viewmodel.goPreferencesPage.disconnect(goPreferencesPage)
        viewmodel.goConnectPage.disconnect(goConnectPage)
        viewmodel.goSelectLocation.disconnect(goSelectLocation)
        viewmodel.goSelectProxyLocation.disconnect(goSelectProxyLocation)
        viewmodel.goSelectProtocol.disconnect(goSelectProtocol)
        viewmodel.goSelectPort.disconnect(goSelectPort)
        viewmodel.goSelectDNSFiltering.disconnect(goSelectDNSFiltering)
    }
}
