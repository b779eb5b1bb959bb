import QtQuick 2.11
import QtQuick.Layouts 1.1
import QtQuick.Window 2.2
import Zavix.Domain 1.0
import "singletons"
import "skins"
import "skins/light"
import "skins/standart"
import "components"

// The troubleshooting help window. Its text is the program's own help page.
Window {
    id: idRoot

    modality: Qt.WindowModal
    width: 600
    height: 800
    color: Style.window_background_color

    // A closed help window is not kept: the next request makes a new one.
    onClosing: idRoot.destroy()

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
            id: idFlickable

            anchors.fill: parent
            anchors.margins: Dimensions.x(15)
            // The text scrolls below the close button, never under it.
            anchors.topMargin: idCloseButton.y + idCloseButton.height + Dimensions.x(10)
            clip: true
            contentHeight: idContent.height
            boundsBehavior: Flickable.StopAtBounds

            Text {
                id: idContent

                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: Dimensions.x(20)
                color: "black"
                font.family: FontRobotoLoader.fontFamaly
                font.pixelSize: Dimensions.y(12)
                wrapMode: Text.Wrap
                textFormat: Text.RichText
                text: viewmodel.getWindowsTroubleshootHelpText()
                onLinkActivated: viewmodel.linkAktivated(link)
            }
        }

        ScrollForFlickable {
            flickable: idFlickable
            scrollBgColor: Style.window_scroll_bg_color
            scrollColor: Style.window_scroll_color
            scrollColorFocused: Style.window_scroll_color
        }

        // Without a window manager (or with one that draws no frame) this and Escape are the
        // only ways out.
        RoundRectButton {
            id: idCloseButton

            objectName: "helpCloseButton"
            anchors.right: parent.right
            anchors.rightMargin: Dimensions.x(20)
            y: Dimensions.x(20)
            text: qsTr("close")
            additionalWidth: Dimensions.x(20)
            additionalHeight: Dimensions.x(5)
            pixelSize: Dimensions.y(11)
            onClicked: idRoot.close()
        }
    }
}
