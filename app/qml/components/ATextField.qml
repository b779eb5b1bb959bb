import QtQuick 2.11
import QtQuick.Controls 2.15

// A bare text field: the skins draw their own frame around it.
TextField {
    leftPadding: 0
    rightPadding: 0
    topPadding: 0
    bottomPadding: 0
    background: null
    selectByMouse: true
    // The context menu takes the focus; the selection stays visible.
    persistentSelection: true
    // A small bullet for each hidden character, as desktop password fields show.
    passwordCharacter: "\u2022"
}
