import QtQuick 2.11
import "../../components"
import "../../singletons"

// The scroll bar of a standard page, in the free margin right of its list.
ScrollForFlickable {
    inMargin: true
    scrollBgColor: "transparent"
    scrollColor: Style.page_scroll_color
    scrollColorFocused: Style.page_scroll_color
}
