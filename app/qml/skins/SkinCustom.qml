import QtQuick 2.11
import "../components"
import "../singletons"

// Base of both skins: the page numbers, the page selection and the signals
// through which a skin asks the window to switch skins, close or minimise.
ARectangle {
    id: idRoot

    property string fileName
    property int currentPageNum: -1

    signal skinChange
    signal pageSelected(int pageNum)
    signal windowMinimizeClicked
    signal windowMaximizeClicked
    signal windowCloseClicked
    // Emitted while the skin is being destroyed: the window loads the next
    // skin only then.
    signal skinDestroyed

    function pageNumConnect() {
        return 0
    }
    function pageNumPreferences() {
        return 1
    }
    function pageNumAdvanced() {
        return 2
    }
    function pageNumNews() {
        return 3
    }
    function pageNumHelp() {
        return 4
    }
    function pageNumAccount() {
        return 5
    }
    function pageNumDebug() {
        return 6
    }

    function selectPage(n) {
        currentPageNum = n
        pageSelected(currentPageNum)
        Debug.log2("currentPageNum: ", currentPageNum)
    }

    anchors.fill: parent

    Background {
        id: idBackground

        anchors.fill: parent
        color1: Style.backgroundColor1
        color2: Style.backgroundColor2
    }

    Component.onCompleted: console.log("viewmodel.skinType: " + viewmodel.skinType)
    Component.onDestruction: skinDestroyed()
}
