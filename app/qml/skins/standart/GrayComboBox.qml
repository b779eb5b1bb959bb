import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../../components"
import "../../singletons"

// Shows the current choice with its flags (country codes) and opens a
// selector when clicked. Captions come from downloaded documents and are
// shown as plain text.
GrayRect {
    id: idRoot

    property bool borderVisible: false
    property color textColor: Style.text_color_1
    property color borderColor: Style.lineColor
    property string firstFlagSource
    property string secondFlagSource
    property real commonSideMargin: Dimensions.x(14)
    property bool canWrapText: true
    property alias text: idText.text
    property alias pixelSize: idText.font.pixelSize

    canBeClicked: true
    horizontalMargins: commonSideMargin
    verticalMargins: Dimensions.y(11)
    radius: Style.regularRadius
    border.width: borderVisible ? Math.max(1, Style.standart_line_width) : 0
    border.color: borderColor
    implicitHeight: Math.max(Dimensions.y(44), idText.implicitHeight + topMargin + bottomMargin)

    Row {
        id: idFlags

        anchors.verticalCenter: parent.verticalCenter
        spacing: -Dimensions.x(6)

        Repeater {
            model: [idRoot.firstFlagSource, idRoot.secondFlagSource]

            delegate: CircleImage {
                width: Dimensions.x(24)
                height: width
                visible: Resources.flag(modelData) !== ""
                source: Resources.flag(modelData)
                fillColor: Style.backgroundColor1
                border.width: Math.max(1, Dimensions.x(1.5))
                border.color: Style.backgroundColor1
            }
        }
    }

    AText {
        id: idText

        anchors.left: idFlags.width > 0 ? idFlags.right : parent.left
        anchors.leftMargin: idFlags.width > 0 ? Dimensions.x(12) : 0
        anchors.right: idArrow.left
        anchors.rightMargin: Dimensions.x(8)
        anchors.verticalCenter: parent.verticalCenter
        color: idRoot.enabled ? idRoot.textColor : Style.disableColor(idRoot.textColor)
        textFormat: Text.PlainText
        font.pixelSize: Dimensions.y(14)
        font.weight: Font.Medium
        wrapMode: idRoot.canWrapText ? Text.Wrap : Text.NoWrap
        elide: idRoot.canWrapText ? Text.ElideNone : Text.ElideRight
        maximumLineCount: 2
    }

    AImage {
        id: idArrow

        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Dimensions.x(14)
        height: width
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: Resources.svg("arrow_down")
        visible: false
    }

    ColorOverlay {
        anchors.fill: idArrow
        source: idArrow
        color: Style.arrow_tint_color
        opacity: idRoot.enabled ? 1 : 0.4
    }
}
