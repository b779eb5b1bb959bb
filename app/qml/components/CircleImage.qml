import QtQuick 2.11
import QtGraphicalEffects 1.0

// An image cut to a circle, over a fill colour.
ARectangle {
    id: idRoot

    property alias source: idImage.source
    property color fillColor: "transparent"
    readonly property alias imageItem: idImage
    property real additionalImageMargins: 0

    radius: width / 2
    color: fillColor

    Image {
        id: idImage

        anchors.fill: parent
        anchors.margins: idRoot.additionalImageMargins
        fillMode: Image.PreserveAspectCrop
        sourceSize.height: height * 2
        smooth: true
        visible: false
    }

    Rectangle {
        id: idMask

        anchors.fill: idImage
        radius: width / 2
        visible: false
    }

    OpacityMask {
        anchors.fill: idImage
        source: idImage
        maskSource: idMask
        visible: idImage.status === Image.Ready
    }
}
