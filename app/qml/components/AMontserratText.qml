import QtQuick 2.11
import "../singletons"

// A Montserrat text inside a transparent rectangle that sizes itself to the
// text plus a margin on every side.
ARectangle {
    id: idRoot

    property alias textColor: idText.color
    property alias text: idText.text
    property alias pixelSize: idText.pixelSize
    property alias bold: idText.bold
    property alias demiBold: idText.demiBold
    property alias thin: idText.thin
    property alias light: idText.light
    property alias wrapMode: idText.wrapMode
    property alias elide: idText.elide
    property alias textFormat: idText.textFormat
    property alias maximumLineCount: idText.maximumLineCount
    property alias textOpacity: idText.opacity
    property alias verticalAlignment: idText.verticalAlignment
    property alias horizontalAlignment: idText.horizontalAlignment
    property alias lineHeight: idText.lineHeight
    property alias linkColor: idText.linkColor
    property alias letterSpacing: idText.font.letterSpacing
    property alias capitalization: idText.font.capitalization
    property real montserratMargin: 0
    readonly property alias textItem: idText

    signal linkActivated(string link)

    implicitWidth: idText.implicitWidth + 2 * montserratMargin
    implicitHeight: idText.implicitHeight + 2 * montserratMargin

    AMontserratTextAbs {
        id: idText

        anchors.fill: parent
        anchors.margins: idRoot.montserratMargin
        color: "black"
        onLinkActivated: idRoot.linkActivated(link)
    }
}
