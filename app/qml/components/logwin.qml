import QtQuick.Window 2.2
import QtQuick 2.11
import QtQuick.Controls 2.15
import Zavix.Domain 1.0
import "../singletons"
import "../components"

// The log window: the tail of the log file, as plain text, with buttons to
// close the window and to save the log. It destroys itself when closed.
Window {
    id: idRoot

    property bool textUpdating: false
    property var stringList: null
    property var partsList: []
    property var partsListResult: []

    function updateText() {
        textUpdating = true
        idContent.text = viewmodel.getLogText()
        flickable.contentY = Math.max(0, flickable.contentHeight - flickable.height)
        textUpdating = false
    }

    modality: Qt.WindowModal
    width: 800
    height: 800
    color: Style.window_background_color

    onClosing: {
        console.log("logwin.qml onClosing")
        idRoot.destroy()
    }
    Component.onDestruction: console.log("logwin.qml onDestruction")

    FocusScope {
        anchors.fill: parent
        focus: true
        Keys.onPressed: {
            if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
                event.accepted = true
                idRoot.close()
            }
        }

        // The window's own controls, above the text: without a window manager (or with one
        // that draws no frame) the close button and Escape are the only ways out.
        Row {
            id: idButtons

            anchors.right: parent.right
            anchors.rightMargin: Dimensions.x(40)
            y: Dimensions.x(20)
            spacing: Dimensions.x(20)

            RoundRectButton {
                id: idCloseButton

                objectName: "logCloseButton"
                text: qsTr("close")
                additionalWidth: Dimensions.x(20)
                additionalHeight: Dimensions.x(5)
                pixelSize: Dimensions.y(11)
                onClicked: idRoot.close()
            }

            RoundRectButton {
                id: idSaveButton

                text: qsTr("save log")
                additionalWidth: Dimensions.x(20)
                additionalHeight: Dimensions.x(5)
                pixelSize: Dimensions.y(11)
                onClicked: viewmodel.saveLog()
            }
        }

        Flickable {
            id: flickable

            anchors.fill: parent
            anchors.margins: Dimensions.x(15)
            anchors.topMargin: idButtons.y + idButtons.height + Dimensions.x(10)
            clip: true
            contentWidth: width
            contentHeight: idContent.height
            boundsBehavior: Flickable.StopAtBounds

            TextArea {
                id: idContent

                width: flickable.width - idScrollBar.width
                height: contentHeight + topPadding + bottomPadding
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: Text.Wrap
                color: "black"
                font.family: FontRobotoLoader.fontFamaly
                font.pixelSize: Dimensions.y(10)
                background: null
            }

            ScrollBar.vertical: ScrollBar {
                id: idScrollBar

                policy: ScrollBar.AlwaysOn
            }
        }
    }
}
