import QtQuick 2.11
import "../singletons"

// The rows of a list picker (ItemsSelector, EmbeddedItemsSelector). The
// skin's delegate object (`answers`) tells, per list entry, what the row
// shows and what to report when it is chosen: getCaptionString, getFirstFlag,
// getSecondFlag, isSelected, getAvailable, onSelect and getId; a missing
// function or an empty answer gives the row's default.
//
// The first row chosen is the pick: the list takes no other until its owner
// clears `picked` as it shows the list again. The list goes away after a pick
// (it slides away, or its page does), and the second click of a double click
// would land on the row that has moved under the pointer meanwhile.
AListView {
    id: idRoot

    property bool picked: false
    property var answers: null
    property real rowHeight: Dimensions.y(46)
    property color textColor
    property color textColorSelected
    property color lineColor
    property real textPixelSize: Dimensions.y(14)

    signal selected(var selectedItemId)

    function answer(name, entry, fallback) {
        if (!answers || typeof answers[name] !== "function")
            return fallback
        var value = answers[name](entry)
        return value !== undefined && value !== null ? value : fallback
    }

    clip: true
    enabled: !picked

    delegate: SelectorRow {
        width: idRoot.width
        height: idRoot.rowHeight
        caption: idRoot.answer("getCaptionString", model, "")
        firstFlag: idRoot.answer("getFirstFlag", model, "")
        secondFlag: idRoot.answer("getSecondFlag", model, "")
        selected: idRoot.answer("isSelected", model, false) === true
        available: idRoot.answer("getAvailable", model, true) !== false
        textColor: idRoot.textColor
        textColorSelected: idRoot.textColorSelected
        lineColor: idRoot.lineColor
        pixelSize: idRoot.textPixelSize
        onClicked: {
            idRoot.picked = true
            idRoot.answer("onSelect", model, undefined)
            idRoot.selected(idRoot.answer("getId", model, ""))
        }
    }
}
