import QtQuick 2.11
import "../singletons"

// The news list. News texts come from a downloaded document and are shown as
// plain text; the "More >>" mark is the program's own. A click opens the
// entry's address through the view model. Three seconds on screen mark the
// news as read.
AListView {
    id: idRoot

    property color timeColor: "red"
    property color textColor: "black"
    property color linkColor: "blue"
    property bool demiBoldText: true

    model: viewmodel.news
    spacing: Dimensions.y(14)

    delegate: Item {
        readonly property var news: model.newsRaw

        width: idRoot.width
        height: idColumn.height

        Column {
            id: idColumn

            width: parent.width
            spacing: Dimensions.y(4)

            AMontserratTextAbs {
                width: parent.width
                text: news ? viewmodel.newsDateString(news.date) : ""
                textFormat: Text.PlainText
                color: idRoot.timeColor
                pixelSize: Dimensions.y(11)
                demiBold: idRoot.demiBoldText
            }

            AMontserratTextAbs {
                width: parent.width
                text: news ? news.text : ""
                textFormat: Text.PlainText
                color: idRoot.textColor
                pixelSize: Dimensions.y(13)
                wrapMode: Text.WordWrap
            }

            AMontserratTextAbs {
                text: viewmodel.makeTextLink("", qsTr("More >>"), "" + idRoot.linkColor)
                textFormat: Text.StyledText
                pixelSize: Dimensions.y(12)
                demiBold: true
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                if (news)
                    viewmodel.linkAktivated(news.url)
            }
        }
    }

    Timer {
        id: idNewsReadedTimer

        interval: 3000
        onTriggered: viewmodel.onNewsReaded()
    }

    Component.onCompleted: idNewsReadedTimer.start()
}
