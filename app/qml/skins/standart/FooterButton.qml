import QtQuick 2.11
import "../../components"
import "../../singletons"

// A page button of the footer: an icon over its caption, a counter badge at
// the icon's upper right.
ARectangle {
    id: idRoot

    property alias text: idText.text
    property string image
    property bool isSelected: false
    property int attentionCounter: 0
    property bool withRipple: true
    property color textColor: isSelected ? Style.on_accent_color : Style.text_color_1

    signal clicked

    color: isSelected ? Style.footer_selected : Style.grayRectColor

    Behavior on color {
        ColorAnimation {
            duration: Style.animationDuration
        }
    }

    Item {
        id: idIconBox

        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.22
        width: Dimensions.x(24)
        height: width

        // Each skin folder has the icon in its text colour and, for the
        // selected button, in white.
        AImage {
            anchors.fill: parent
            sourceSize.width: width * 2
            sourceSize.height: height * 2
            source: Resources.svg(idRoot.isSelected ? idRoot.image + "_selected" : idRoot.image)
            opacity: idRoot.isSelected ? 1 : 0.85
        }

        Rectangle {
            objectName: "badge"
            x: parent.width - width / 2
            y: -height / 3
            width: Math.max(height, idBadgeText.implicitWidth + Dimensions.x(8))
            height: Dimensions.x(17)
            radius: height / 2
            visible: idRoot.attentionCounter > 0
            color: Style.badge_color

            AText {
                id: idBadgeText

                anchors.centerIn: parent
                text: idRoot.attentionCounter
                color: Style.badge_text_color
                font.pixelSize: Dimensions.y(10)
                font.weight: Font.Bold
            }
        }
    }

    AMontserratTextAbs {
        id: idText

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: idIconBox.bottom
        anchors.topMargin: Dimensions.y(7)
        color: idRoot.textColor
        opacity: idRoot.isSelected ? 1 : 0.85
        pixelSize: Dimensions.y(9)
        demiBold: true
        font.letterSpacing: 0.6
    }

    MouseArea {
        id: idMouseArea

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.clicked()
    }

    Ripple {
        visible: idRoot.withRipple
        color: Style.panel_ripple_color
        mouseArea: idRoot.withRipple ? idMouseArea : null
    }
}
