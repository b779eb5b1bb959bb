import QtQuick 2.11
import QtQuick.Layouts 1.1
import "../singletons"
import "options.js" as Options

// One option of a data part: a round check box bound to the option and the
// comment under it, both following the option's visibility and state.
AColumnLayout {
    id: idRoot

    property var option: null
    property string text
    property string comment
    property color cbCircleColor: Style.light_line_color3
    property color cbCircleColor2: Style.light_line_color3
    property color cbMainTextColor: Style.light_text_color_1
    property color commentTextColor: Style.light_text_color_1

    visible: option !== null && option.visible
    enabled: option !== null && option.enabled
    spacing: Dimensions.y(3)

    ZCheckbox {
        id: idCheckbox

        Layout.fillWidth: true
        text: idRoot.text
        checked: Options.shownValue(viewmodel, idRoot.option)
        circleColor: idRoot.cbCircleColor
        circleColor2: idRoot.cbCircleColor2
        mainTextColor: idRoot.cbMainTextColor
        onCheckedChanged: Options.writeOption(viewmodel, idRoot.option, idCheckbox)
    }

    CommentText {
        Layout.fillWidth: true
        Layout.leftMargin: idCheckbox.sideMargin + Dimensions.x(18) + idCheckbox.textMargin
        visible: text !== ""
        text: idRoot.comment
        textColor: idRoot.commentTextColor
    }
}
