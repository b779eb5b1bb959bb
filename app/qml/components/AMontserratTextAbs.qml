import QtQuick 2.11
import "../singletons"

// Text in one of the five Montserrat faces. The faces share one family name,
// so the weight picks the face.
Text {
    property int pixelSize: Dimensions.y(20)
    property bool bold: false
    property bool demiBold: false
    property bool thin: false
    property bool light: false

    color: "black"
    renderType: Text.QtRendering
    verticalAlignment: Text.AlignVCenter
    font.pixelSize: pixelSize
    font.family: bold ? FontMontserratBold.name
                      : demiBold ? FontMontserratDemiBold.name
                                 : thin ? FontMontserratThin.name
                                        : light ? FontMontserratLight.name : FontMontserratRegular.name
    font.weight: bold ? Font.Bold : demiBold ? Font.DemiBold : thin ? Font.Thin : light ? Font.Light : Font.Normal
}
