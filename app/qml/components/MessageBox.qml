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
    color: visible ? "#BB151628" : "transparent"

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
        height: idColumn.height + 2 * Style.offset1
        anchors.horizontalCenter: parent.horizontalCenter
        y: idRoot.height
        color: "white"
        radius: Style.regularRadius

        Behavior on y {
            NumberAnimation {
                duration: idRoot.animationTime
                easing.type: Easing.OutQuad
            }
        }

        Column {
            id: idColumn

            x: Style.offset1
            y: Style.offset1
            width: parent.width - 2 * Style.offset1
            spacing: Style.offset1 / 2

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
}
