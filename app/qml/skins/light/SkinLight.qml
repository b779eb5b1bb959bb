import QtQuick 2.11
import "../../components"
import "../../singletons"
import ".."

// The light skin: an earth picture behind a header, a page stack and a
// footer; pages are full screens with a BACK button.
SkinCustom {
    id: idRoot

    readonly property var pagesFileNames: [pageFileNameConnect(), pageFileNamePreferences(), pageFileNameAdvanced(),
        pageFileNameNews(), pageFileNameHelp(), pageFileAccount()]
    property bool isCurrentSelectionPage: false
    property var wiredPage: null

    function pageFileNameConnect() {
        return "LightSkinPageConnect"
    }
    function pageFileNamePreferences() {
        return "LightSkinPagePreferences"
    }
    function pageFileNameAdvanced() {
        return "LightSkinPageAdvanced"
    }
    function pageFileNameNews() {
        return "LightSkinPageNews"
    }
    function pageFileNameHelp() {
        return "LightSkinPageHelp"
    }
    function pageFileAccount() {
        return "LightSkinPageAccount"
    }
    function pageSelectLocation() {
        return "LightSkinPageSelectLocation"
    }

    // The light skin's background pair is part of Style's bindings on the
    // skin type, so switching to another skin later restores its colours.
    function setupSkinColors() {
    }

    function loadCurrentPage() {
        if (currentPageNum < 0)
            return
        var current = idStackView.currentItem
        if (current && current.pegeIndex === currentPageNum)
            return
        var name = pagesFileNames[currentPageNum]
        if (name === undefined) {
            console.log("no page", currentPageNum, "in the light skin")
            return
        }
        componentCache.trim()
        // The skin's first page shows at once, without fading in.
        idStackView.navigateForward(Resources.qml(name), { "pegeIndex": currentPageNum },
                                    idStackView.depth <= 1)
    }

    function wirePage(page) {
        if (wiredPage) {
            wiredPage.goBack.disconnect(doBack)
            wiredPage.goSelectLocation.disconnect(doSelectLocation)
            wiredPage.goPageAdvanced.disconnect(doPageAdvanced)
            wiredPage.goPagePreferences.disconnect(doPagePreferences)
            wiredPage.goPageHelp.disconnect(doPageHelp)
            wiredPage.goPageNews.disconnect(doPageNews)
            wiredPage.goPageAccount.disconnect(doPageAccount)
            if (wiredPage.skinChangeRequested)
                wiredPage.skinChangeRequested.disconnect(skinChange)
        }
        wiredPage = null
        if (!page || page.goBack === undefined)
            return
        page.goBack.connect(doBack)
        page.goSelectLocation.connect(doSelectLocation)
        page.goPageAdvanced.connect(doPageAdvanced)
        page.goPagePreferences.connect(doPagePreferences)
        page.goPageHelp.connect(doPageHelp)
        page.goPageNews.connect(doPageNews)
        page.goPageAccount.connect(doPageAccount)
        if (page.skinChangeRequested)
            page.skinChangeRequested.connect(skinChange)
        wiredPage = page
    }

    function doBack() {
        if (idStackView.depth > 2)
            idStackView.pop()
        isCurrentSelectionPage = false
        selectPage(pageNumConnect())
    }
    function doSelectLocation() {
        idStackView.navigateForward(Resources.qml(pageSelectLocation()),
                                    { "topImage": "location", "topText": qsTr("LOCATION") })
        isCurrentSelectionPage = true
    }
    function doPageAdvanced() {
        selectPage(pageNumAdvanced())
    }
    function doPagePreferences() {
        selectPage(pageNumPreferences())
    }
    function doPageHelp() {
        selectPage(pageNumHelp())
    }
    function doPageNews() {
        selectPage(pageNumNews())
    }
    function doPageAccount() {
        selectPage(pageNumAccount())
    }

    objectName: "lightSkin"
    onCurrentPageNumChanged: loadCurrentPage()

    AImage {
        anchors.fill: parent
        source: Resources.png("earth")
        sourceSize.width: width
        sourceSize.height: height
        fillMode: Image.PreserveAspectCrop
    }

    Item {
        id: idHeaderButtons

        anchors.top: parent.top
        anchors.topMargin: Style.standart_header_buttons_top_offset
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standart_header_buttons_side_offsets
        anchors.rightMargin: Style.standart_header_buttons_side_offsets
        height: Style.standart_header_buttons_height

        AMontserratTextAbs {
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("ZAVIX Client Software")
            color: Style.light_text_color_1
            pixelSize: Dimensions.y(11)
            demiBold: true
            font.letterSpacing: 0.5
        }

        AImage {
            anchors.centerIn: parent
            height: Style.standart_header_buttons_image_height
            width: height
            sourceSize.width: width * 2
            sourceSize.height: height * 2
            source: Resources.png("header_logo")
            opacity: idRoot.currentPageNum === idRoot.pageNumConnect() && !idRoot.isCurrentSelectionPage ? 1 : 0

            Behavior on opacity {
                NumberAnimation {
                    duration: Style.animationTime
                    easing.type: Easing.OutCubic
                }
            }
        }

        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter

            HeaderButton {
                image: Resources.png("header_minimize")
                onClicked: idRoot.windowMinimizeClicked()
            }
            HeaderButton {
                visible: false
                image: Resources.png("header_maximize")
                onClicked: idRoot.windowMaximizeClicked()
            }
            HeaderButton {
                image: Resources.png("header_close")
                onClicked: idRoot.windowCloseClicked()
            }
        }
    }

    AStackView {
        id: idStackView

        objectName: "pageStack"
        anchors.top: parent.top
        anchors.topMargin: Style.light_stackview_topoffset
        anchors.bottom: idFooter.top
        anchors.bottomMargin: Dimensions.y(6)
        width: parent.width
        focus: true
        initialItem: Rectangle {
            objectName: "initialItem"
            color: "transparent"
        }
        onCurrentItemChanged: {
            console.log("current page:", currentItem ? currentItem.objectName : "")
            idRoot.wirePage(currentItem)
            if (currentItem)
                currentItem.forceActiveFocus()
        }
    }

    Item {
        id: idFooter

        anchors.bottom: parent.bottom
        anchors.bottomMargin: Dimensions.y(10)
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 2 * Style.standart_header_buttons_side_offsets
        height: Dimensions.y(30)

        Rectangle {
            width: parent.width
            height: Math.max(1, Style.standart_line_width)
            color: Style.light_line_color
        }

        AMontserratTextAbs {
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            text: qsTr("Version: 3.7")
            color: Style.light_text_color_1
            pixelSize: Dimensions.y(10)
        }

        TextButton {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            text: qsTr("Legal ( TOS / AUP / PP )")
            textColor: Style.light_text_color_2
            pixelSize: Dimensions.y(10)
        }
    }

    Component.onCompleted: {
        setupSkinColors()
        selectPage(pageNumConnect())
        if (viewmodel.userChangeSkin)
            selectPage(pageNumPreferences())
    }

    Component.onDestruction: wirePage(null)
}
