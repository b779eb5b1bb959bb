import QtQuick 2.11

// The window's vertical gradient from color1 at the top to color2 at the
// bottom. Drawn by the rectangle itself: no shader effect to compile at
// start-up, and it also draws with Qt Quick's software renderer.
ARectangle {
    id: idRoot

    property color color1: "gray"
    property color color2: "white"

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
