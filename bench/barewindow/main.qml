import QtQuick 2.11
import QtQuick.Window 2.2

// A window of the main window's size with a background and a line of text.
Window {
    width: 450
    height: 690
    visible: true
    title: "ZAVIX"
    color: "#0c101A"

    Text {
        anchors.centerIn: parent
        text: "ZAVIX"
        color: "white"
    }
}
