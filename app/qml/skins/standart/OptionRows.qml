import QtQuick 2.11
import "../../components"
import "../../singletons"
import "../../components/options.js" as Options

// One option row per entry of a SettingOptionModel: caption, description and
// a switch bound to the option's value, each row followed by a thin gap.
Column {
    id: idRoot

    property var optionModel: null

    Repeater {
        model: idRoot.optionModel

        delegate: Column {
            readonly property var option: model.item

            width: idRoot.width
            visible: option.visible

            GrayPanelB {
                id: idPanel

                width: parent.width
                enabled: option.enabled
                caption: option.caption
                value: option.description
                checked: Options.shownValue(viewmodel, option)
                onCheckedChanged: {
                    var wanted = idPanel.checked
                    if (Options.writeOption(viewmodel, option, idPanel.checkBox))
                        console.log("set", option.caption, wanted, model.item)
                }
                onLinkActivated: viewmodel.linkAktivated(link)
            }

            Rectangle {
                width: parent.width
                height: 1
                color: Style.backgroundColor1_5
            }
        }
    }
}
