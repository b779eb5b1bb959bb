import QtQuick 2.11
import QtQuick.Controls 2.15
import "../singletons"

// Base of every skin page. The page takes the keyboard focus into an empty
// inner scope once it is complete, so no input field grabs it on arrival.
FocusScope {
    id: idRoot

    property string screenName: "[unknown] Page name"
    property bool pageCompleted: false
    property bool captionVisible: false
    readonly property bool active: StackView.status === StackView.Active

    function forceActiveFocusToInnerNowhere() {
        idNowhere.forceActiveFocus()
    }

    FocusScope {
        id: idNowhere

        objectName: "FocusScope_idNowhere"
        focus: true
    }

    AText {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: idRoot.captionVisible
        text: idRoot.screenName + " Page"
        font.pixelSize: Dimensions.y(12)
        z: 10
    }

    Timer {
        id: idCompleteTimer

        interval: 0
        onTriggered: {
            idRoot.pageCompleted = true
            idRoot.forceActiveFocusToInnerNowhere()
        }
    }

    Component.onCompleted: idCompleteTimer.start()
}
