import QtQuick 2.11
import "../singletons"

// A two-way segmented switch: the selected half is drawn in the main colour,
// the other in the second colour inside a thin frame of the main colour.
Rectangle {
    id: idRoot

    property color mainColor: "red"
    property color secondColor: Style.switcher_second_color
    property bool leftSelected: true
    property bool autoChangeSelectedFlagOnMouseClick: false
    property color selectedTextColor: "white"
    property color unselectedTextColor: Style.switcher_unselected_text_color
    property string leftText: "LEFT"
    property string rightText: "RIGHT"
    property real fontPixelSize: Dimensions.y(12)

    signal leftClicked
    signal rightClicked

    implicitWidth: Dimensions.x(240)
    implicitHeight: Dimensions.y(30)
    radius: height / 2
    color: mainColor

    Rectangle {
        id: idUnselected

        readonly property real inset: 2

        y: inset
        height: parent.height - 2 * inset
        width: parent.width / 2 - inset
        x: idRoot.leftSelected ? parent.width / 2 : inset
        radius: idRoot.radius - inset
        color: idRoot.secondColor

        Behavior on x {
            NumberAnimation {
                duration: Style.animationDuration
                easing.type: Easing.OutCubic
            }
        }
    }

    Repeater {
        model: 2

        delegate: Item {
            readonly property bool isLeft: index === 0
            readonly property bool selected: isLeft === idRoot.leftSelected

            x: isLeft ? 0 : idRoot.width / 2
            width: idRoot.width / 2
            height: idRoot.height

            AText {
                anchors.centerIn: parent
                width: parent.width - idRoot.radius
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: isLeft ? idRoot.leftText : idRoot.rightText
                color: selected ? idRoot.selectedTextColor : idRoot.unselectedTextColor
                font.pixelSize: idRoot.fontPixelSize
                font.weight: Font.Medium
                font.letterSpacing: 0.5
            }

            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    if (idRoot.autoChangeSelectedFlagOnMouseClick)
                        idRoot.leftSelected = isLeft
                    if (isLeft)
                        idRoot.leftClicked()
                    else
                        idRoot.rightClicked()
                }
            }
        }
    }
}
