import QtQuick 2.11
import QtQuick.Controls 2.15
import "../singletons"

// The Cut/Copy/Paste menu of a text input (its parent). Opening the menu
// keeps the input's selection and cursor.
MouseArea {
    id: idRoot

    property var textInput: parent
    property int selectStart: 0
    property int selectEnd: 0
    property int curPos: 0

    function showMenu(px, py) {
        selectStart = textInput.selectionStart
        selectEnd = textInput.selectionEnd
        curPos = textInput.cursorPosition
        contextMenu.popup(idRoot, px, py)
        textInput.cursorPosition = curPos
        textInput.select(selectStart, selectEnd)
    }

    anchors.fill: parent
    acceptedButtons: Qt.RightButton
    hoverEnabled: true
    cursorShape: Qt.IBeamCursor

    onClicked: showMenu(mouse.x, mouse.y)
    onPressAndHold: {
        if (mouse.source === Qt.MouseEventNotSynthesized)
            showMenu(mouse.x, mouse.y)
    }

    Shortcut {
        sequence: "Menu"
        enabled: idRoot.textInput ? idRoot.textInput.activeFocus : false
        onActivated: {
            var r = idRoot.textInput.cursorRectangle
            idRoot.showMenu(r.x, r.y + r.height)
        }
    }

    Menu {
        id: contextMenu

        padding: Dimensions.y(4)

        MenuItem {
            text: qsTr("Cut")
            enabled: idRoot.textInput.selectedText.length > 0
            implicitWidth: Dimensions.x(70)
            implicitHeight: Dimensions.y(30)
            onTriggered: idRoot.textInput.cut()
        }
        MenuItem {
            text: qsTr("Copy")
            enabled: idRoot.textInput.selectedText.length > 0
            implicitWidth: Dimensions.x(70)
            implicitHeight: Dimensions.y(30)
            onTriggered: idRoot.textInput.copy()
        }
        MenuItem {
            text: qsTr("Paste")
            enabled: idRoot.textInput.canPaste
            implicitWidth: Dimensions.x(70)
            implicitHeight: Dimensions.y(30)
            onTriggered: idRoot.textInput.paste()
        }
    }
}
