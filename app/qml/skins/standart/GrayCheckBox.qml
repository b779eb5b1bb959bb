import QtQuick 2.11
import "../../components"
import "../../singletons"

// The sliding on/off switch of an option row.
ARectangle {
    id: idRoot

    property bool checked: false
    property int animationDuration: 150
    property color color2: Style.backgroundColor1_5
    property real w: Dimensions.x(40)

    width: w
    height: w / 2
    radius: height / 2
    color: enabled ? (checked ? Style.checkbox_main_color : color2) : Style.disableColor2(checked ? Style.checkbox_main_color : color2)
    border.width: checked ? 0 : Math.max(1, Style.standart_line_width)
    border.color: Style.lineColor

    Behavior on color {
        ColorAnimation {
            duration: idRoot.animationDuration
        }
    }

    Rectangle {
        id: idKnob

        readonly property real inset: idRoot.height * 0.15

        width: idRoot.height - 2 * inset
        height: width
        radius: width / 2
        y: inset
        x: idRoot.checked ? idRoot.width - width - inset : inset
        color: idRoot.checked ? Style.on_accent_color : Style.switch_knob_off_color

        Behavior on x {
            NumberAnimation {
                duration: idRoot.animationDuration
                easing.type: Easing.OutCubic
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        anchors.margins: -Dimensions.x(6)
        enabled: idRoot.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: idRoot.checked = !idRoot.checked
    }
}
