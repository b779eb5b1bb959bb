import QtQuick 2.11
import "../singletons"

// The top bar of a selector: back arrow, caption, optional action button.
Rectangle {
    id: idRoot

    property alias caption: idCaption.text
    property color textColor: Style.selector_text_color
    property real pixelSize: Dimensions.y(15)
    property bool backVisible: true
    property bool actionVisible: false
    property string actionImage: "refresh"

    signal backClicked
    signal actionClicked

    height: Dimensions.y(54)

    HeaderButton {
        id: idBack

        anchors.left: parent.left
        anchors.leftMargin: Style.standart_side_offset
        anchors.verticalCenter: parent.verticalCenter
        visible: idRoot.backVisible
        image: Resources.svg("arrow_back")
        onClicked: idRoot.backClicked()
    }

    AMontserratTextAbs {
        id: idCaption

        anchors.centerIn: parent
        width: parent.width - 2 * (idBack.width + Style.standart_side_offset) - Dimensions.x(10)
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        color: idRoot.textColor
        pixelSize: idRoot.pixelSize
        demiBold: true
        font.letterSpacing: 0.5
    }

    HeaderButton {
        anchors.right: parent.right
        anchors.rightMargin: Style.standart_side_offset
        anchors.verticalCenter: parent.verticalCenter
        visible: idRoot.actionVisible
        image: Resources.svg(idRoot.actionImage)
        onClicked: idRoot.actionClicked()
    }
}
