import QtQuick 2.11
import "../../components"
import "../../singletons"

// A round picture button with its caption above; the picture changes to its
// "_click" variant while pressed.
ARectangle {
    id: idRoot

    property string text
    property string image
    property bool isSelected: false
    property bool isClickable: true
    property real imgSz: Dimensions.x(56)
    property bool boldText: true

    signal clicked

    implicitWidth: Math.max(imgSz, idCaption.implicitWidth)
    implicitHeight: idColumn.height

    Column {
        id: idColumn

        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Dimensions.y(6)

        AMontserratTextAbs {
            id: idCaption

            anchors.horizontalCenter: parent.horizontalCenter
            text: idRoot.text
            color: Style.light_text_color_1
            pixelSize: Dimensions.y(10)
            demiBold: idRoot.boldText
            font.letterSpacing: 0.6
        }

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: idRoot.imgSz
            height: idRoot.imgSz

            AImage {
                anchors.fill: parent
                sourceSize.width: width * 2
                sourceSize.height: height * 2
                source: Resources.png(idRoot.image + (idMouseLoader.item && idMouseLoader.item.pressed ? "_click" : ""))
            }

            Loader {
                id: idMouseLoader

                anchors.fill: parent
                active: idRoot.isClickable
                sourceComponent: MouseArea {
                    cursorShape: Qt.PointingHandCursor
                    onClicked: idRoot.clicked()
                }
            }

            Ripple {
                color: Style.standart_ripple_color
                clipRadius: width / 2
                mouseArea: idMouseLoader.item
            }
        }
    }
}
