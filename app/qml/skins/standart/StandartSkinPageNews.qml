import QtQuick 2.11
import "../../components"
import "../../singletons"

// The news list. News texts come from a downloaded document and are shown as
// plain text; a click opens the entry's address through the view model.
StandartSkinPageCustom {
    id: idRoot

    screenName: qsTr("News", "Screen name")

    SectionCaption {
        id: idHeader

        x: Style.standart_side_offset
        topPadding: Dimensions.y(4)
        text: qsTr("Latest News")
        font.letterSpacing: 0.62
    }

    AListView {
        id: idList

        anchors.top: idHeader.bottom
        anchors.topMargin: Dimensions.y(6)
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Style.standart_side_offset
        anchors.rightMargin: Style.standart_side_offset
        clip: true
        spacing: Style.standart_side_offset
        model: viewmodel.news

        delegate: GrayRect {
            readonly property var news: model.newsRaw

            width: idList.width
            canBeClicked: true
            onClicked: {
                if (news)
                    viewmodel.linkAktivated(news.url)
            }

            Column {
                width: parent.width
                spacing: Dimensions.y(6)

                AText {
                    text: news ? viewmodel.newsDateString(news.date) : ""
                    textFormat: Text.PlainText
                    opacity: 0.5
                    font.pixelSize: Dimensions.y(11)
                }

                AText {
                    width: parent.width
                    text: news ? news.text : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeight: 1.1
                    font.pixelSize: Dimensions.y(14)
                }
            }
        }
    }

    PageScrollBar {
        flickable: idList
    }

    Timer {
        id: idNewsReadedTimer

        interval: 3000
        onTriggered: viewmodel.onNewsReaded()
    }

    Component.onCompleted: idNewsReadedTimer.start()
}
