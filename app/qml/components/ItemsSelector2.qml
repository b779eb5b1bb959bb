import QtQuick 2.11
import QtQml.Models 2.2
import "../singletons"

// The location picker: locations grouped by region (the open region's rows
// come from itemModel), or the favourites, switched at the top.
AFocusScope {
    id: idRoot

    property var itemModel: null
    property var categoryModel: null
    property var favoriteModel: null
    property string caption
    property int categoryCount: 2
    property int selectedCategoryIndex: -1
    property bool favorite: false
    property bool categoryExpanded: true
    property real itemRowHeight: Dimensions.y(50)
    property real categoryRowHeight: Dimensions.y(46)
    property color backgroundColor: Style.selector_background
    property color headerColor: Style.selector_back_background
    property color textColor: Style.selector_text_color
    property color textColorSelected: Style.selector_text_color_selected
    // The open region's name on its pale header: the selected rows' white of
    // the light colours would not show there.
    property color categoryTextColorSelected: Style.byStandart(Style.selector_text_color_selected,
                                                               Style.style_color_3)
    property color lineColor: Style.selector_categoryLineColor
    property real captionPixelSize: Dimensions.y(15)
    property real textPixelSize: Dimensions.y(14)
    property bool needRightActionButton: true
    property Component delegate: null
    property Component categoryDelegate: null
    property bool topBackButtonVisible: true
    property real hidedPos: height
    property real showedPos: 0
    property int showDuration: Style.animationTime
    property color shadowColor: Style.selector_shadow_color
    // A row picked: the selector takes no other click until it shows again.
    // It slides away after a pick, and the second click of a double click
    // would land on the row that has moved under the pointer meanwhile.
    property bool picked: false
    // Slid in to its place.
    readonly property bool shown: idMain.y === showedPos && visible
    property string allText: qsTr("All locations")
    property string favoritesText: qsTr("Favorites")
    readonly property alias listView: idList

    signal selected(var selectedItemId)
    signal categorySelected(var selectedSelectedId)
    signal refresh

    function isDefined(value) {
        return value !== undefined && value !== null
    }

    function showView() {
        idHideTimer.stop()
        picked = false
        visible = true
        idList.positionViewAtBeginning()
        idMain.y = showedPos
        forceActiveFocus()
    }

    // Once: a click on the shade while the selector slides away changes
    // nothing of its way out.
    function hideView() {
        if (!visible || idHideTimer.running)
            return
        idMain.y = hidedPos
        idHideTimer.restart()
    }

    function doLocalBack() {
        hideView()
    }

    function answer(name, entry, fallback) {
        var d = idDelegate.item
        if (!d || typeof d[name] !== "function")
            return fallback
        var value = d[name](entry)
        return isDefined(value) ? value : fallback
    }

    function categoryAnswer(name, entry, fallback) {
        var d = idCategoryDelegate.item
        if (!d || typeof d[name] !== "function")
            return fallback
        var value = d[name](entry)
        return isDefined(value) ? value : fallback
    }

    // Opens the region at index i, or folds it when it is already open.
    function selectCategoryByIndex(i, id) {
        if (i === selectedCategoryIndex) {
            categoryExpanded = !categoryExpanded
            return
        }
        selectedCategoryIndex = i
        categoryExpanded = true
        categorySelected(id)
        Qt.callLater(showCategoryAtTop, i)
    }

    function showCategoryAtTop(i) {
        var top = idList.originY + i * categoryRowHeight
        var bottom = idList.originY + idList.contentHeight - idList.height
        idList.contentY = Math.max(idList.originY, Math.min(top, bottom))
    }

    // Scrolls the open region so that the selected row shows, as the list
    // shows: a scroll later would move other rows under a pointer already on
    // its way to one. The row is found by asking the delegate about each entry
    // through a view-less DelegateModel: reading the rows through the model's
    // data() from script would hand the items' ownership to the script engine.
    function scrollToCurrentLocation(item) {
        completeScrollToCurrentLocation()
    }

    function selectedRow() {
        var entries = idRowFinder.items
        for (var i = 0; i < entries.count; ++i) {
            if (answer("isSelected", entries.get(i).model, false) === true)
                return i
        }
        return -1
    }

    function completeScrollToCurrentLocation() {
        if (favorite || !categoryExpanded)
            return
        var row = selectedRow()
        if (row < 0)
            return
        var top = row * itemRowHeight
        if (top >= idList.contentY && top + itemRowHeight <= idList.contentY + idList.height) {
            console.log("no need scroll ", row)
            return
        }
        idList.positionViewAtIndex(row, ListView.Center)
    }

    visible: false
    Keys.onPressed: {
        if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
            event.accepted = true
            doLocalBack()
        }
    }

    Loader {
        id: idDelegate

        sourceComponent: idRoot.delegate
    }

    Loader {
        id: idCategoryDelegate

        sourceComponent: idRoot.categoryDelegate
    }

    DelegateModel {
        id: idRowFinder

        model: idRoot.visible ? idRoot.itemModel : null
        delegate: Item {
        }
    }

    Timer {
        id: idHideTimer

        interval: idRoot.showDuration
        onTriggered: idRoot.visible = false
    }

    Rectangle {
        anchors.fill: parent
        color: idRoot.shadowColor
        opacity: idMain.y === idRoot.hidedPos ? 0 : 1

        Behavior on opacity {
            NumberAnimation {
                duration: idRoot.showDuration
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: idRoot.doLocalBack()
            // The second click of a double click is no click of its own: begun on the box
            // that opened the selector, the shade came under the pointer as the selector
            // slid in, without being clicked.
            onDoubleClicked: {
            }
        }
    }

    Component {
        id: idLocationRow

        SelectorRow {
            width: ListView.view.width
            height: idRoot.itemRowHeight
            leftIndent: Style.standart_side_offset * 3
            caption: idRoot.answer("getCaptionString", model, "")
            subCaption: idRoot.answer("getSubCaptionString", model, "")
            exInfo: idRoot.answer("getExInfoString", model, "")
            firstFlag: idRoot.answer("getFirstFlag", model, "")
            secondFlag: idRoot.answer("getSecondFlag", model, "")
            selected: idRoot.answer("isSelected", model, false) === true
            available: idRoot.answer("getAvailable", model, true) !== false
            favoriteVisible: true
            favorite: idRoot.answer("getFavorite", model, false) === true
            textColor: idRoot.textColor
            textColorSelected: idRoot.textColorSelected
            lineColor: idRoot.lineColor
            pixelSize: idRoot.textPixelSize
            onFavoriteClicked: idRoot.answer("favoriteClicked", model, undefined)
            onClicked: {
                idRoot.picked = true
                idRoot.answer("onSelect", model, undefined)
                idRoot.selected(idRoot.answer("getId", model, ""))
            }
        }
    }

    Component {
        id: idCategories

        // The region rows above (before: true) or below the open region.
        Column {
            property bool before: true

            width: idList.width

            Repeater {
                model: idRoot.categoryModel

                delegate: Item {
                    readonly property bool open: index === idRoot.selectedCategoryIndex && idRoot.categoryExpanded
                    // With no region open every region is above the (empty) list,
                    // none below it.
                    readonly property bool shown: before ? idRoot.selectedCategoryIndex < 0 || !idRoot.categoryExpanded
                                                           || index <= idRoot.selectedCategoryIndex
                                                         : idRoot.selectedCategoryIndex >= 0 && idRoot.categoryExpanded
                                                           && index > idRoot.selectedCategoryIndex
                    readonly property int count: open ? idRoot.categoryAnswer("getCount", model, -1) : -1

                    width: parent.width
                    height: shown ? idRoot.categoryRowHeight : 0
                    visible: shown

                    Rectangle {
                        anchors.fill: parent
                        color: idRoot.headerColor
                        opacity: idCategoryMouse.containsMouse ? 0.8 : 0.5
                    }

                    AImage {
                        id: idChevron

                        anchors.left: parent.left
                        anchors.leftMargin: Style.standart_side_offset * 2
                        anchors.verticalCenter: parent.verticalCenter
                        width: Dimensions.x(14)
                        height: width
                        sourceSize.width: width * 2
                        sourceSize.height: height * 2
                        source: Resources.svg("keyboard-right-arrow-button")
                        rotation: open ? 90 : 0

                        Behavior on rotation {
                            NumberAnimation {
                                duration: Style.animationDuration
                                easing.type: Easing.OutCubic
                            }
                        }
                    }

                    AText {
                        anchors.left: idChevron.right
                        anchors.leftMargin: Dimensions.x(12)
                        anchors.right: idCount.left
                        anchors.rightMargin: Dimensions.x(8)
                        anchors.verticalCenter: parent.verticalCenter
                        text: idRoot.categoryAnswer("getCaptionString", model, "")
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: open ? idRoot.categoryTextColorSelected : idRoot.textColor
                        font.pixelSize: idRoot.textPixelSize
                        font.weight: Font.DemiBold
                        font.letterSpacing: 0.3
                    }

                    AText {
                        id: idCount

                        anchors.right: parent.right
                        anchors.rightMargin: Style.standart_side_offset * 2
                        anchors.verticalCenter: parent.verticalCenter
                        visible: count >= 0
                        text: count
                        color: idRoot.textColor
                        opacity: 0.5
                        font.pixelSize: Dimensions.y(12)
                    }

                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: Math.max(1, Style.standart_line_width)
                        color: idRoot.lineColor
                    }

                    MouseArea {
                        id: idCategoryMouse

                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: idRoot.selectCategoryByIndex(index, idRoot.categoryAnswer("getId", model, ""))
                        // A double click opens (or folds) the region once.
                        onDoubleClicked: {
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: idMain

        width: parent.width
        height: parent.height - idRoot.showedPos
        y: idRoot.hidedPos
        color: idRoot.backgroundColor
        // After a pick nothing of it takes a click (its tabs and header buttons
        // neither): a click on it goes to the shade, which changes nothing.
        enabled: !idRoot.picked

        Behavior on y {
            NumberAnimation {
                duration: idRoot.showDuration
                easing.type: Easing.OutCubic
            }
        }

        MouseArea {
            anchors.fill: parent
        }

        SelectorHeader {
            id: idHeader

            width: parent.width
            caption: idRoot.caption
            color: idRoot.headerColor
            textColor: idRoot.textColor
            pixelSize: idRoot.captionPixelSize
            backVisible: idRoot.topBackButtonVisible
            actionVisible: idRoot.needRightActionButton
            onBackClicked: idRoot.doLocalBack()
            onActionClicked: idRoot.refresh()
        }

        Item {
            id: idSwitcherArea

            anchors.top: idHeader.bottom
            width: parent.width
            height: Dimensions.y(52)

            LeftRightSwitcher {
                anchors.centerIn: parent
                width: parent.width - 4 * Style.standart_side_offset
                height: Dimensions.y(30)
                mainColor: Style.style_color_3
                secondColor: idRoot.backgroundColor
                unselectedTextColor: idRoot.textColor
                leftText: idRoot.allText
                rightText: idRoot.favoritesText
                leftSelected: !idRoot.favorite
                onLeftClicked: idRoot.favorite = false
                onRightClicked: idRoot.favorite = true
            }
        }

        AListView {
            id: idList

            anchors.top: idSwitcherArea.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            visible: !idRoot.favorite
            // Rows are made only while the selector shows.
            model: idRoot.visible && (idRoot.categoryExpanded || idRoot.selectedCategoryIndex < 0) ? idRoot.itemModel : null
            delegate: idLocationRow
            header: Loader {
                sourceComponent: idCategories
                onLoaded: item.before = true
            }
            footer: Loader {
                sourceComponent: idCategories
                onLoaded: item.before = false
            }
        }

        AListView {
            id: idFavoritesList

            anchors.fill: idList
            clip: true
            visible: idRoot.favorite
            model: idRoot.visible && idRoot.favorite ? idRoot.favoriteModel : null
            delegate: idLocationRow
        }

        AText {
            anchors.centerIn: idFavoritesList
            visible: idRoot.favorite && idFavoritesList.count === 0
            text: qsTr("No favorite locations yet.\nMark a location with its star.")
            horizontalAlignment: Text.AlignHCenter
            color: idRoot.textColor
            opacity: 0.5
            font.pixelSize: Dimensions.y(13)
        }

        ScrollForFlickable {
            flickable: idRoot.favorite ? idFavoritesList : idList
            scrollBgColor: Style.selector_scrollBgColor
        }
    }
}
