import QtQuick 2.11
import "../singletons"

// The comment line under an option.
AMontserratTextAbs {
    id: idRoot

    property color textColor: Style.standart_text_color_1

    color: enabled ? textColor : Style.disableCommentColor(textColor)
    lineHeight: 0.8
    wrapMode: Text.WordWrap
    verticalAlignment: Text.AlignTop
    pixelSize: Dimensions.y(11)
}
