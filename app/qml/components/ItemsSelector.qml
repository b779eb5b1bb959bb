import QtQuick 2.11
import "../singletons"

// A list picker that slides up over the whole page. The skin's delegate
// answers, per list entry, what to show and what to report when chosen (see
// SelectorList).
AFocusScope {
    id: idRoot

    property var itemModel: null
    property string caption
    property int selectedIndex: -1
    property real itemRowHeight: Dimensions.y(46)
    property color backgroundColor: Style.selector_background
    property color headerColor: Style.selector_back_background
    property color textColor: Style.selector_text_color
    property color textColorSelected: Style.selector_text_color_selected
    property color lineColor: Style.selector_categoryLineColor
    property real captionPixelSize: Dimensions.y(15)
    property real textPixelSize: Dimensions.y(14)
    property bool needRightActionButton: false
    property string rightActionImage: "refresh"
    property Component delegate: null
    property bool topBackButtonVisible: true
    property real hidedPos: height
    property real showedPos: 0
    property int showDuration: Style.animationTime
    property color shadowColor: Style.selector_shadow_color
    readonly property bool shown: idMain.y === showedPos && visible
    readonly property alias listView: idList

    signal selected(var selectedItemId)
    signal rightActionClicked

    function showView() {
        idHideTimer.stop()
        idList.picked = false
        visible = true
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

    Rectangle {
        id: idMain

        width: parent.width
        height: parent.height - idRoot.showedPos
        y: idRoot.hidedPos
        color: idRoot.backgroundColor
        // After a pick nothing of it takes a click (its tabs and header buttons
        // neither): a click on it goes to the shade, which changes nothing.
        enabled: !idList.picked

        Behavior on y {
            NumberAnimation {
                duration: idRoot.showDuration
                easing.type: Easing.OutCubic
            }
        }

        // Swallows clicks that would fall through to the page below.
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
            actionImage: idRoot.rightActionImage
            onBackClicked: idRoot.doLocalBack()
            onActionClicked: idRoot.rightActionClicked()
        }

        SelectorList {
            id: idList

            anchors.top: idHeader.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            // Rows are made only while the selector shows.
            model: idRoot.visible ? idRoot.itemModel : null
            answers: idDelegate.item
            rowHeight: idRoot.itemRowHeight
            textColor: idRoot.textColor
            textColorSelected: idRoot.textColorSelected
            lineColor: idRoot.lineColor
            textPixelSize: idRoot.textPixelSize
            onSelected: idRoot.selected(selectedItemId)
        }

        ScrollForFlickable {
            flickable: idList
            scrollBgColor: Style.selector_scrollBgColor
        }
    }
}
