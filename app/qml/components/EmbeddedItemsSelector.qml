import QtQuick 2.11
import "../singletons"

// A list picker placed inside a page: a caption over the list. The skin's
// delegate answers as for ItemsSelector.
AFocusScope {
    id: idRoot

    property var itemModel: null
    property string caption
    property int selectedIndex: -1
    property real itemRowHeight: Dimensions.y(44)
    property color backgroundColor: Style.light_bg_color_2
    property color textColor: Style.light_text_color_1
    property color textColorSelected: Style.light_line_color2
    property color lineColor: Style.light_line_color
    property real captionPixelSize: Dimensions.y(15)
    property real textPixelSize: Dimensions.y(14)
    property bool needRightActionButton: false
    property Component delegate: null
    readonly property alias listView: idList

    signal selected(var selectedItemId)

    Loader {
        id: idDelegate

        sourceComponent: idRoot.delegate
    }

    AMontserratTextAbs {
        id: idCaption

        width: parent.width
        height: Dimensions.y(36)
        horizontalAlignment: Text.AlignHCenter
        text: idRoot.caption
        color: idRoot.textColor
        pixelSize: idRoot.captionPixelSize
        demiBold: true
    }

    Rectangle {
        anchors.top: idCaption.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        color: idRoot.backgroundColor
        radius: Dimensions.x(6)

        SelectorList {
            id: idList

            anchors.fill: parent
            anchors.margins: Dimensions.x(4)
            model: idRoot.itemModel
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
            scrollBgColor: Style.light_bg_color_0
            scrollColor: idRoot.textColor
        }
    }
}
