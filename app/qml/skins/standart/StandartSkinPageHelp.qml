import QtQuick 2.11
import QtGraphicalEffects 1.0
import "../../components"
import "../../singletons"

// The help sections, folding open on a click, and the IP leak check.
StandartSkinPageCustom {
    id: idRoot

    screenName: qsTr("Help", "Screen name")

    SectionCaption {
        id: idHeader

        x: Style.standart_side_offset
        topPadding: Dimensions.y(4)
        text: qsTr("Help")
        font.letterSpacing: 0.62
    }

    GrayRect {
        id: idLeakCheck

        anchors.top: idHeader.bottom
        anchors.topMargin: Dimensions.y(6)
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standart_side_offset
        anchors.rightMargin: Style.standart_side_offset
        canBeClicked: true
        border.width: Math.max(1, Style.standart_line_width)
        border.color: Style.style_color_3
        onClicked: viewmodel.iPLeakCheck()

        Item {
            width: parent.width
            height: Math.max(idLeakText.height, idLeakArrow.height)

            AText {
                id: idLeakText

                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("IP Leak Check")
                font.pixelSize: Dimensions.y(14)
                font.weight: Font.Medium
            }

            AImage {
                id: idLeakArrow

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Dimensions.x(16)
                height: width
                sourceSize.width: width * 2
                sourceSize.height: height * 2
                source: Resources.svg("keyboard-right-arrow-button")
                visible: false
            }

            ColorOverlay {
                anchors.fill: idLeakArrow
                source: idLeakArrow
                color: Style.style_color_3
            }
        }
    }

    AListView {
        id: idList

        anchors.top: idLeakCheck.bottom
        anchors.topMargin: Style.standart_side_offset
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standart_side_offset
        anchors.rightMargin: Style.standart_side_offset
        clip: true
        spacing: 1
        model: viewmodel.helpSections

        delegate: GrayRect {
            id: idSection

            readonly property var section: model.helpSectionRaw
            property bool expanded: false

            width: idList.width
            canBeClicked: true
            clip: true
            implicitHeight: topMargin + bottomMargin + idSectionTitle.height
                            + (expanded ? idItems.height + Dimensions.y(8) : 0)
            onClicked: expanded = !expanded

            Behavior on implicitHeight {
                NumberAnimation {
                    duration: Style.animationDuration
                    easing.type: Easing.OutCubic
                }
            }

            Item {
                id: idSectionTitle

                width: parent.width
                height: Math.max(idSectionName.height, idSectionArrow.height)

                AImage {
                    id: idSectionArrow

                    anchors.verticalCenter: parent.verticalCenter
                    width: Dimensions.x(14)
                    height: width
                    sourceSize.width: width * 2
                    sourceSize.height: height * 2
                    source: Resources.svg("keyboard-right-arrow-button")
                    rotation: idSection.expanded ? 90 : 0
                    visible: false

                    Behavior on rotation {
                        NumberAnimation {
                            duration: Style.animationDuration
                            easing.type: Easing.OutCubic
                        }
                    }
                }

                ColorOverlay {
                    anchors.fill: idSectionArrow
                    source: idSectionArrow
                    rotation: idSectionArrow.rotation
                    color: idSection.expanded ? Style.style_color_3 : Style.text_color_1
                }

                AText {
                    id: idSectionName

                    anchors.left: idSectionArrow.right
                    anchors.leftMargin: Dimensions.x(12)
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: idSection.section ? idSection.section.name : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Dimensions.y(14)
                    font.weight: Font.Medium
                }
            }

            Column {
                id: idItems

                anchors.top: idSectionTitle.bottom
                anchors.topMargin: Dimensions.y(8)
                x: Dimensions.x(26)
                width: parent.width - x
                spacing: Dimensions.y(2)
                visible: idSection.expanded || idSection.height > idSection.topMargin + idSection.bottomMargin + idSectionTitle.height

                Repeater {
                    model: idSection.section ? idSection.section.items : null

                    delegate: AText {
                        readonly property var helpItem: model.helpItemRaw

                        width: parent.width
                        topPadding: Dimensions.y(5)
                        bottomPadding: Dimensions.y(5)
                        text: helpItem ? helpItem.name : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        opacity: 0.5
                        font.pixelSize: Dimensions.y(13)
                        font.underline: idItemMouse.containsMouse

                        MouseArea {
                            id: idItemMouse

                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: viewmodel.linkAktivated(helpItem.url)
                        }
                    }
                }
            }
        }
    }

    PageScrollBar {
        flickable: idList
    }
}
