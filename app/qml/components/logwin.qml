import QtQuick.Window 2.2
import QtQuick 2.11
import QtQuick.Controls 2.15
import Zavix.Domain 1.0
import "../singletons"
import "../components"

// The log window: the tail of the log file, as plain text, with a button to
// save the log. It destroys itself when closed.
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

        Flickable {
            id: flickable

            anchors.fill: parent
            anchors.margins: Dimensions.x(15)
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

        RoundRectButton {
            id: idSaveButton

            anchors.right: parent.right
            anchors.rightMargin: Dimensions.x(40)
            y: Dimensions.x(20)
            text: qsTr("save log")
            additionalWidth: Dimensions.x(20)
            additionalHeight: Dimensions.x(5)
            pixelSize: Dimensions.y(11)
            onClicked: viewmodel.saveLog()
        }

        RoundRectButton {
            id: idMacCloseButton

            anchors.right: idSaveButton.left
            anchors.rightMargin: Dimensions.x(20)
            y: Dimensions.x(20)
            visible: Qt.platform.os === "osx"
            text: qsTr("close")
            additionalWidth: Dimensions.x(20)
            additionalHeight: Dimensions.x(5)
            pixelSize: Dimensions.y(11)
            onClicked: idRoot.close()
        }
    }
}
