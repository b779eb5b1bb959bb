import QtQuick 2.11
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
    property bool firstPageShown: false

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
        // The skin's first page shows at once: the window should not fade in
        // its content at start.
        idStackView.navigateForward(Resources.qml(name), {}, !firstPageShown)
        firstPageShown = true
    }

    function hideSelectors() {
        idPortSelector.close()
        idProtocolSelector.close()
        idLocationSelector.close()
        idProxyLocationSelector.close()
        idDNSFilteringSelector.close()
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
        var selector = idLocationSelector.open()
        selector.selectedCategoryIndex = viewmodel.getSelectedRegionIndex()
        selector.categoryExpanded = true
        selector.showView()
        selector.scrollToCurrentLocation(viewmodel.selectedLocationRaw)
    }
    function goSelectProxyLocation() {
        idProxyLocationSelector.open().showView()
    }
    function goSelectProtocol() {
        idProtocolSelector.open().showView()
    }
    function goSelectPort() {
        idPortSelector.open().showView()
    }
    function goSelectDNSFiltering() {
        idDNSFilteringSelector.open().showView()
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

        objectName: "pageStack"
        anchors.top: parent.top
        anchors.topMargin: Style.standart_stackview_topoffset
        anchors.bottom: idFooter.top
        anchors.bottomMargin: Style.standart_side_offset
        width: parent.width
        focus: true
        initialItem: Rectangle {
            objectName: "initialItem"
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
            objectName: "footerConnect"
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

            objectName: "footerPreferences"
            width: Dimensions.x(114)
            height: parent.height
            text: qsTr("PREFERENCES")
            image: "user"
            isSelected: idRoot.currentPageNum === idRoot.pageNumPreferences()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumPreferences())
        }
        FooterButton {
            objectName: "footerAdvanced"
            width: idFooter.buttonWidth
            height: parent.height
            text: qsTr("ADVANCED")
            image: "gear"
            isSelected: idRoot.currentPageNum === idRoot.pageNumAdvanced()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumAdvanced())
        }
        FooterButton {
            objectName: "footerNews"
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
            objectName: "footerHelp"
            width: idFooter.buttonWidth
            height: parent.height
            text: qsTr("HELP")
            image: "question"
            isSelected: idRoot.currentPageNum === idRoot.pageNumHelp()
            withRipple: !viewmodel.isOSX()
            onClicked: idRoot.localSelectPage(idRoot.pageNumHelp())
        }
    }

    SelectorLoader {
        id: idLocationSelector

        source: "LocationSelector.qml"
    }

    SelectorLoader {
        id: idProxyLocationSelector

        source: "ProxySelector.qml"
    }

    SelectorLoader {
        id: idDNSFilteringSelector

        source: "DNSFilteringSelector.qml"
    }

    SelectorLoader {
        id: idProtocolSelector

        source: "ProtocolSelector.qml"
    }

    SelectorLoader {
        id: idPortSelector

        source: "PortSelector.qml"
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
