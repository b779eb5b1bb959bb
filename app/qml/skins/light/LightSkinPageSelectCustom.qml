import QtQuick 2.11
import "../../components"
import "../../singletons"

// A full-page screen of the light skin: picture and title at the top, the
// content, and BACK at the bottom. Back and Escape go back as well.
LightSkinPageCustom {
    id: idRoot

    property string topImage
    property string topText
    default property alias content: idContent.data
    readonly property alias contentArea: idContent

    Keys.onPressed: {
        if (event.key === Qt.Key_Back || event.key === Qt.Key_Escape) {
            event.accepted = true
            idRoot.goBack()
        }
    }

    AImage {
        id: idTopImage

        anchors.horizontalCenter: parent.horizontalCenter
        width: Dimensions.x(52)
        height: width
        sourceSize.width: width * 2
        sourceSize.height: height * 2
        source: idRoot.topImage !== "" ? Resources.png(idRoot.topImage) : ""
    }

    AMontserratTextAbs {
        id: idTitle

        anchors.top: idTopImage.bottom
        anchors.topMargin: Dimensions.y(6)
        anchors.horizontalCenter: parent.horizontalCenter
        text: idRoot.topText
        color: Style.light_text_color_1
        pixelSize: Dimensions.y(17)
        bold: true
        font.letterSpacing: 1
    }

    Item {
        id: idContent

        anchors.top: idTitle.bottom
        anchors.topMargin: Dimensions.y(14)
        anchors.bottom: idBack.top
        anchors.bottomMargin: Dimensions.y(10)
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Dimensions.x(40)
        anchors.rightMargin: Dimensions.x(40)
    }

    PageButton {
        id: idBack

        anchors.bottom: parent.bottom
        anchors.bottomMargin: Dimensions.y(6)
        anchors.horizontalCenter: parent.horizontalCenter
        text: qsTr("BACK")
        image: "back"
        imgSz: Dimensions.x(40)
        boldText: false
        onClicked: idRoot.goBack()
    }
}
