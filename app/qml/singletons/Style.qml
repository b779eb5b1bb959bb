pragma Singleton
import QtQuick 2.11
import Zavix.Domain 1.0
import "."

// Colours and sizes of both skins. Everything that depends on the skin is a
// binding on the view model's skin type, so switching skins never leaves a
// colour behind.
QtObject {
    id: idRoot

    readonly property int skinType: (typeof viewmodel !== "undefined" && viewmodel)
                                    ? viewmodel.skinType : Constants.SkinType_standart
    readonly property bool standartSkinType: skinType === Constants.SkinType_standart
    // The light colour set of the standard skin.
    readonly property bool lightSkinType: skinType === Constants.SkinType_standart_light
    // The separate light skin (skins/light).
    readonly property bool lightSkin: skinType === Constants.SkinType_light

    function selectColor(c1, c2) {
        return lightSkinType ? c2 : c1
    }
    function byStandart(standartValue, otherValue) {
        return standartSkinType ? standartValue : otherValue
    }

    // Fixed values
    readonly property int smallRadius: 0
    readonly property int regularRadius: 0
    readonly property real offset1: Dimensions.x(35)
    readonly property int animationTime: 350
    readonly property int animationDuration: 150
    readonly property real disabledColorFactor: 1.7

    readonly property color orange_color: "#EA941B"
    readonly property color style_color_3: "#1869DC"

    readonly property color light_bg_color_0: "#D8DFE5"
    readonly property color light_bg_color_1: "#34404B"
    readonly property color light_bg_color_2: "white"
    readonly property color light_text_color_1: "#34404B"
    readonly property color light_text_color_2: "#239BB9"
    readonly property color light_line_color: "#96A9BA"
    readonly property color light_line_color2: "#269DE2"
    readonly property color light_line_color3: "#239BB9"
    readonly property real light_stackview_topoffset: Dimensions.x(55)

    readonly property color standart_bg_color_0: "#040E1F"
    readonly property color standart_bg_color_1: "#092741"
    readonly property color standart_bg_color_2: "#040E1F"
    readonly property color standart_bg_color_3: "#020811"
    readonly property color standart_bg_color_0_light: "#FFFFFF"
    readonly property color standart_text_color_1: "white"
    readonly property color standart_text_color_2: "#FFFFFF"
    readonly property color standart_text_color_3: "#269DE2"
    readonly property color standart_text_color_4: "white"
    readonly property color standart_x_color_1: "#269DE2"
    readonly property color standart_lines_color: "#767781"
    readonly property color standart_lines_color_light: "#E2E5EB"
    readonly property real standart_header_height: Dimensions.x(88)
    readonly property real standart_header_buttons_height: Dimensions.x(33)
    readonly property real standart_header_buttons_image_height: Dimensions.x(27)
    readonly property real standart_header_buttons_top_offset: Dimensions.x(11)
    readonly property real standart_header_buttons_side_offsets: Dimensions.x(25)
    readonly property real standart_line_width: Dimensions.x(1)
    readonly property real standart_side_offset: Dimensions.x(9)
    readonly property real standart_footer_height: Dimensions.x(72)
    readonly property real standart_footer_button_spacing: 0
    readonly property real standart_stackview_topoffset: Dimensions.x(62)
    readonly property color standart_ripple_color: "#eeffffff"
    readonly property color gray_ripple_color: "#ee888888"
    readonly property color standart_combobox_background: "black"

    // Colours that follow the skin. The light skin keeps its own background
    // pair here instead of assigning it over these bindings.
    readonly property color backgroundColor1: lightSkin ? standart_lines_color : selectColor("#0c101A", "#F1F4F7")
    readonly property color backgroundColor1_5: selectColor("#0c101A", "#F1F4F7")
    readonly property color backgroundColor2: lightSkin ? "white" : selectColor("#0c101A", "#F1F4F7")
    readonly property color lineColor: byStandart(standart_lines_color, standart_lines_color_light)
    readonly property color text_color_labels: byStandart(standart_text_color_1, "#BEC7D0")
    readonly property color text_color_1: byStandart(standart_text_color_1, "#34404B")
    readonly property color text_color_2: byStandart(standart_text_color_2, "#34404B")
    readonly property color text_color_3: byStandart("white", "#34404B")
    readonly property color comment_text_color: byStandart(standart_text_color_1, "#93A0AC")
    readonly property color selector_background: byStandart("#020811", "#9EAFBE")
    readonly property color selector_back_background: byStandart("#040E1F", "#FFFFFF")
    readonly property color selector_text_color: byStandart("#FFFFFF", "#34404B")
    readonly property color selector_text_color_selected: byStandart("#269DE2", "white")
    readonly property color selector_scrollBgColor: byStandart("#092741", "#D8DFE5")
    readonly property color selector_scrollColor: byStandart("#269DE2", "#34404B")
    readonly property color selector_scrollColorFocused: byStandart("#55269DE2", "#5534404B")
    readonly property color selector_categoryLineColor: byStandart("#143755", lineColor)
    readonly property color checkbox_border_color: byStandart("#269DE2", standart_lines_color_light)
    readonly property color bright_color: byStandart("#1869DC", "#259ADE")
    readonly property color checkbox_main_color: byStandart("#1869DC", "#259ADE")
    readonly property color input_text_color: byStandart("white", text_color_1)
    readonly property color input_text_placeholder_color: byStandart("gray", text_color_1)
    readonly property color footer_selected_button_bg: style_color_3
    readonly property color footer_selected: style_color_3
    readonly property color grayRectColor: byStandart("#0DFFFFFF", "white")
    readonly property color panel_ripple_color: byStandart("#1Fffffff", "#14000000")
    readonly property color inner_field_color: byStandart(grayRectColor, "#F1F4F7")
    readonly property color switch_knob_off_color: byStandart(standart_lines_color, "#B8C2CC")
    readonly property color badge_color: "red"
    readonly property color badge_text_color: "white"

    // Text and marks on the accent colour (a selected footer button, a bright
    // button, a checked switch's knob, selected input text, the connect disc).
    readonly property color on_accent_color: "white"

    // The connect button of the standard skin: its state rings, the arc that
    // turns while a state changes (and the faint track it turns on), the disc.
    readonly property color connected_color: "#74C25A"
    readonly property color disconnected_color: "#D4145A"
    readonly property color connect_arc_track_color: "#224C8B5D"
    readonly property color connect_arc_idle_color: "#BBBBBB"
    readonly property color connect_arc_idle_track_color: "#22BBBBBB"
    readonly property color connect_disc_color: selectColor("#181C25", standart_lines_color_light)
    readonly property color connect_disc_shade_color: "black"
    // The scroll bar in the right margin of the standard pages.
    readonly property color page_scroll_color: "gray"

    // The dimmed page under an overlay selector and under the toast, and the
    // ripple of a press.
    readonly property color selector_shadow_color: "#99444444"
    readonly property color toast_shade_color: "#BB151628"
    readonly property color ripple_color: "#55000000"
    readonly property color ripple_fade_color: "#CCCCCC"
    // The two-way switch's defaults (the location selector sets its own).
    readonly property color switcher_second_color: "#F2F1F1"
    readonly property color switcher_unselected_text_color: "#4C8A5C"

    // The plain windows of their own (troubleshooting help, the log).
    readonly property color window_background_color: "#EEEEEE"
    readonly property color window_scroll_bg_color: "#CCCCCC"
    readonly property color window_scroll_color: "#AAAAAA"

    function disableColor(c) {
        return standartSkinType ? Qt.darker(c, disabledColorFactor) : Qt.lighter(c, disabledColorFactor)
    }
    function disableColor2(c) {
        return standartSkinType ? Qt.darker(c, 1.3) : Qt.lighter(c, 1.3)
    }
    function disableCommentColor(c) {
        return disableColor2(c)
    }

    function setupMaximumFlickVelocity(flickable) {
        if (flickable !== undefined && flickable !== null)
            flickable.maximumFlickVelocity = Dimensions.y(4000)
    }
}
