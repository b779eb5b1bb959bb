import QtQuick 2.11
import "../singletons"

// The rows of a list picker (ItemsSelector, EmbeddedItemsSelector). The
// skin's delegate object (`answers`) tells, per list entry, what the row
// shows and what to report when it is chosen: getCaptionString, getFirstFlag,
// getSecondFlag, isSelected, getAvailable, onSelect and getId; a missing
// function or an empty answer gives the row's default.
AListView {
    id: idRoot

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
            idRoot.answer("onSelect", model, undefined)
            idRoot.selected(idRoot.answer("getId", model, ""))
        }
    }
}
