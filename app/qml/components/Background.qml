import QtQuick 2.11
import QtGraphicalEffects 1.0

ARectangle {
    id: idRoot

    property color color1: "gray"
    property color color2: "white"

    LinearGradient {
        anchors.fill: parent
        cached: true
        start: Qt.point(0, 0)
        end: Qt.point(0, height)
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: idRoot.color1
            }
            GradientStop {
                position: 1.0
                color: idRoot.color2
            }
        }
    }
}
