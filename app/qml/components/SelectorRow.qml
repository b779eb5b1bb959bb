import QtQuick 2.11
import "../singletons"

// One entry of a selector list: flags, caption with an optional second
// line, an optional extra text at the right and an optional favourite star.
// Every text here comes from downloaded documents and is shown as plain text.
Item {
    id: idRoot

    property string caption
    property string subCaption
    property string exInfo
    property string firstFlag
    property string secondFlag
    property bool selected: false
    property bool available: true
    property bool favoriteVisible: false
    property bool favorite: false
    property real leftIndent: Style.standart_side_offset * 2
    property color textColor: Style.selector_text_color
    property color textColorSelected: Style.selector_text_color_selected
    property color lineColor: Style.selector_categoryLineColor
    property real pixelSize: Dimensions.y(14)

    signal clicked
    signal favoriteClicked

    opacity: available ? 1 : 0.35

    Rectangle {
        anchors.fill: parent
        color: idRoot.textColor
        opacity: idMouseArea.containsMouse && idRoot.available ? 0.06 : 0
    }

    Rectangle {
        width: Dimensions.x(3)
        height: parent.height
        color: idRoot.textColorSelected
        visible: idRoot.selected
    }

    Row {
        id: idFlags

        anchors.left: parent.left
        anchors.leftMargin: idRoot.leftIndent
        anchors.verticalCenter: parent.verticalCenter
        spacing: Dimensions.x(3)

        Repeater {
            model: [idRoot.firstFlag, idRoot.secondFlag]

            delegate: AImage {
                width: Dimensions.x(24)
                height: Dimensions.x(18)
                visible: Resources.flag(modelData) !== ""
                source: Resources.flag(modelData)
                sourceSize.width: width * 2
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
        }
    }

    Column {
        anchors.left: idFlags.width > 0 ? idFlags.right : parent.left
        anchors.leftMargin: idFlags.width > 0 ? Dimensions.x(12) : idRoot.leftIndent
        anchors.right: idRight.left
        anchors.rightMargin: Dimensions.x(8)
        anchors.verticalCenter: parent.verticalCenter

        AText {
            width: parent.width
            text: idRoot.caption
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: idRoot.selected ? idRoot.textColorSelected : idRoot.textColor
            font.pixelSize: idRoot.pixelSize
            font.weight: idRoot.selected ? Font.Bold : Font.Medium
        }

        AText {
            width: parent.width
            visible: text !== ""
            text: idRoot.subCaption
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: idRoot.textColor
            opacity: 0.5
            font.pixelSize: Dimensions.y(11)
        }
    }

    Row {
        id: idRight

        anchors.right: parent.right
        anchors.rightMargin: Style.standart_side_offset * 2
        anchors.verticalCenter: parent.verticalCenter
        spacing: Dimensions.x(12)

        AText {
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== ""
            text: idRoot.exInfo
            textFormat: Text.PlainText
            color: idRoot.textColor
            opacity: 0.6
            font.pixelSize: Dimensions.y(11)
        }

        Item {
            width: Dimensions.x(22)
            height: Dimensions.x(22)
            visible: idRoot.favoriteVisible

            AImage {
                anchors.fill: parent
                source: Resources.svg(idRoot.favorite ? "star_2_selected" : "star_2")
                sourceSize.width: width * 2
                sourceSize.height: height * 2
            }

            MouseArea {
                anchors.fill: parent
                anchors.margins: -Dimensions.x(8)
                cursorShape: Qt.PointingHandCursor
                onClicked: idRoot.favoriteClicked()
            }
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.leftMargin: idRoot.leftIndent
        anchors.right: parent.right
        height: Math.max(1, Style.standart_line_width)
        color: idRoot.lineColor
    }

    MouseArea {
        id: idMouseArea

        anchors.fill: parent
        z: -1
        hoverEnabled: true
        enabled: idRoot.available
        cursorShape: idRoot.available ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: idRoot.clicked()
        // The second click of a double click is no click of its own: begun on
        // this row, the row was chosen by the first; begun elsewhere (a region
        // header that opened and moved the rows), this row came under the
        // pointer without being clicked.
        onDoubleClicked: {
        }
    }
}
