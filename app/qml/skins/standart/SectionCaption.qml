import QtQuick 2.11
import "../../components"
import "../../singletons"

// The dimmed small caption over a field or a group of the standard pages.
AText {
    opacity: 0.4
    font.pixelSize: Dimensions.y(11)
    font.letterSpacing: 0.3
}
