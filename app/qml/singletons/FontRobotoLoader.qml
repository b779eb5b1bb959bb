pragma Singleton
import QtQuick 2.11

// Loads the Roboto faces from the resources and reports each one once, so a
// face missing from the build shows in the log instead of being silently
// replaced by a system font.
Item {
    readonly property string fontFamaly: "Roboto"
    readonly property string prefix: "qrc:/fonts/roboto/"

    Repeater {
        model: ["Roboto-Regular.ttf", "Roboto-Black.ttf", "Roboto-BlackItalic.ttf", "Roboto-Bold.ttf",
            "Roboto-Italic.ttf", "Roboto-Thin.ttf", "Roboto-Medium.ttf"]

        delegate: Item {
            property bool reported: false

            function report() {
                if (reported || idLoader.status === FontLoader.Loading)
                    return
                reported = true
                if (idLoader.status === FontLoader.Ready)
                    console.log("font " + modelData + " Loaded")
                else
                    console.log("font " + modelData + " Status " + idLoader.status)
            }

            FontLoader {
                id: idLoader
                source: prefix + modelData
                onStatusChanged: report()
            }

            Component.onCompleted: report()
        }
    }
}
