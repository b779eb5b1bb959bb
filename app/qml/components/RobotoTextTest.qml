import QtQuick 2.11
import "../singletons"

// A sample of the Roboto faces, for checking the font resources by eye.
Column {
    Repeater {
        model: [Font.Thin, Font.Normal, Font.Medium, Font.Bold, Font.Black]

        delegate: Text {
            color: Style.text_color_1
            font.family: FontRobotoLoader.fontFamaly
            font.pixelSize: Dimensions.y(16)
            font.weight: modelData
            text: "Roboto " + modelData + ": The quick brown fox"
        }
    }
}
