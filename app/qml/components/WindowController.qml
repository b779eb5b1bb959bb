import QtQuick 2.11
import QtQuick.Window 2.2

// Creates a separate top-level window from a QML file once, shows it again
// while it exists, and keeps it inside the available desktop area.
Item {
    id: idRoot

    property var windowComponent: null
    property var window: null
    property string componentQmlName
    property string componentPath: componentQmlName
    property bool autoPosCorrection: true
    property var windowX: null
    property var windowY: null

    signal windowShowed
    // The window is closing (it goes once it has closed).
    signal windowClosing

    function show() {
        if (window !== null && window.visible) {
            windowShowed()
            return
        }
        if (window === null) {
            if (windowComponent !== null && windowComponent.status === Component.Error) {
                console.log("Error loading component:", windowComponent.errorString())
                return
            }
            if (windowComponent === null)
                windowComponent = Qt.createComponent(componentPath)
            console.log("window == null")
            console.log("windowComponent.status", windowComponent.status)
            if (windowComponent.status === Component.Ready)
                finishCreation()
            else
                windowComponent.statusChanged.connect(finishCreation)
            return
        }
        applyPosition()
        window.show()
        windowShowed()
        completeShowWindow()
    }

    function applyPosition() {
        if (windowX !== null && windowX !== undefined)
            window.x = windowX
        if (windowY !== null && windowY !== undefined)
            window.y = windowY
    }

    function finishCreation() {
        if (windowComponent.status === Component.Ready) {
            if (window !== null)
                return
            window = windowComponent.createObject(idRoot)
            if (window === null) {
                console.log("Error creating object window")
                return
            }
            window.closing.connect(onWindowClosing)
            applyPosition()
            window.show()
            windowShowed()
            completeShowWindow()
        } else if (windowComponent.status === Component.Error) {
            console.log("Error loading component:", windowComponent.errorString())
        }
    }

    function completeShowWindow() {
        if (!autoPosCorrection || window === null)
            return
        var margin = 30
        var availableWidth = Screen.desktopAvailableWidth
        var availableHeight = Screen.desktopAvailableHeight
        var h = window.height + margin
        if (window.width > availableWidth || window.x < 0)
            window.x = 0
        else if (window.x + window.width > availableWidth)
            window.x = availableWidth - window.width
        if (h > availableHeight || window.y < margin)
            window.y = margin
        else if (window.y + h > availableHeight)
            window.y = availableHeight - h
    }

    function onWindowClosing() {
        window = null
        windowClosing()
    }
}
