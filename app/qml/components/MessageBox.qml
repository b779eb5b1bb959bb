import QtQuick 2.11
import "../singletons"

// The toast: a white box that slides up over a dimmed window. A message that
// arrives while the box is open is appended after a blank line. A click
// anywhere closes it; a link in the text opens through the view model.
ARectangle {
    id: idRoot

    property int animationTime: Style.animationDuration
    property string messageText
    property string messageDetails

    function showMessageBox(text, details) {
        if (!visible) {
            messageText = text
            messageDetails = details ? details : ""
            idFlickable.contentY = 0
        } else {
            messageText = messageText + "\n\n" + text
            if (details)
                messageDetails = messageDetails === "" ? details : messageDetails + "\n\n" + details
        }
        idMessageRect.y = 0.7 * (idRoot.height - idMessageRect.height) / 2
        visible = true
    }

    function close() {
        idMessageRect.y = idRoot.height
        visible = false
    }

    // The texts may carry the program's own line breaks and links; their
    // plain line ends become breaks too.
    function styled(text) {
        return text.replace(/\n/g, "<br />")
    }

    function openLink(link) {
        if (typeof viewmodel !== "undefined" && viewmodel)
            viewmodel.linkAktivated(link)
        close()
    }

    anchors.fill: parent
    visible: false
    color: visible ? Style.toast_shade_color : "transparent"

    Behavior on color {
        ColorAnimation {
            duration: idRoot.animationTime
            easing.type: Easing.OutQuad
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: idRoot.close()
    }

    Rectangle {
        id: idMessageRect

        width: 0.7 * idRoot.width
        // Never taller than the window: a long message scrolls inside the box.
        height: Math.min(idColumn.height + 2 * Style.offset1, idRoot.height - 2 * Style.offset1)
        anchors.horizontalCenter: parent.horizontalCenter
        y: idRoot.height
        color: "white"
        radius: Style.regularRadius

        // The texts' height settles after they were set: the open box keeps its place.
        onHeightChanged: {
            if (idRoot.visible)
                y = 0.7 * (idRoot.height - height) / 2
        }

        Behavior on y {
            NumberAnimation {
                duration: idRoot.animationTime
                easing.type: Easing.OutQuad
            }
        }

        Flickable {
            id: idFlickable

            objectName: "messageScroll"
            anchors.fill: parent
            anchors.margins: Style.offset1
            contentWidth: width
            contentHeight: idColumn.height
            clip: true
            // (Beyond rounding: the box is as high as its texts until the window limits it.)
            interactive: contentHeight > height + 1
            boundsBehavior: Flickable.StopAtBounds

            // Under the texts: a click beside a link closes the box, as a click outside does.
            MouseArea {
                width: idFlickable.contentWidth
                height: idFlickable.contentHeight
                onClicked: idRoot.close()
            }

            // The details below the text; its height bound directly (a positioner lays out
            // only when the scene is next polished).
            Item {
                id: idColumn

                width: idFlickable.width
                height: idTextDetails.visible
                    ? idTextDetails.y + idTextDetails.height
                    : idText.height

                Text {
                    id: idText

                    width: parent.width
                    text: idRoot.styled(idRoot.messageText)
                    color: "black"
                    font.family: FontRobotoLoader.fontFamaly
                    font.pixelSize: Dimensions.y(16)
                    font.weight: Font.Medium
                    font.letterSpacing: 0.5
                    wrapMode: Text.Wrap
                    textFormat: Text.StyledText
                    linkColor: Style.style_color_3
                    onLinkActivated: idRoot.openLink(link)
                }

                Text {
                    id: idTextDetails

                    width: parent.width
                    y: idText.height + Style.offset1 / 2
                    // Details carry what a server said (a failed download's reason): never markup.
                    text: idRoot.messageDetails
                    visible: text !== ""
                    color: "black"
                    font.family: FontRobotoLoader.fontFamaly
                    font.pixelSize: Dimensions.y(12)
                    font.weight: Font.Medium
                    font.letterSpacing: 0.5
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
        }

        ScrollForFlickable {
            flickable: idFlickable
            inMargin: true
            marginWidth: Style.offset1
            scrollBgColor: Style.light_bg_color_0
        }
    }
}
