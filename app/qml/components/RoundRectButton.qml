import QtQuick 2.11
import "../singletons"

// The orange rounded button of the help and log windows.
TextButton {
    radius: height / 2
    color: Style.orange_color
    textColor: "white"
}
