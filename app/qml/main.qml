import QtQuick 2.11
import QtQuick.Templates 2.4
import QtQuick.Window 2.2
import Zavix.Domain 1.0
import "singletons"
import "skins"
import "skins/light"
import "skins/standart"
import "components"

// The one application window: loads the active skin, shows toasts, the log
// and help windows, and keeps its fixed size in step with the display scale.
ApplicationWindow {
    id: idWindow

    property int updateWindowSizeCounter: 0
    property string lightSkinFileName: "skins/light/SkinLight.qml"
    property string standartSkinFileName: "skins/standart/SkinStandart.qml"
    property string standartLightSkinFileName: "skins/standart/SkinStandart.qml"
    property int currentSkinType: Constants.SkinType_UNKNOWN
    property SkinCustom idSkin: null
    property bool isCompleted: false
    property Component showLogComponent: null
    property var showLogWindow: null
    property bool needUpdateWindowSize: false
    // The skin file to load once the skin being replaced is destroyed.
    property string pendingSkinFileName: ""
    property bool skinTearingDown: false
    // Set by resume(): the rebuilt skin opens its connect page, a later skin
    // switch by the user opens the preferences again.
    property bool userChangeSkinAfterLoad: false
    // Set at completion unless the program starts in the tray: the window shows with the first
    // skin.
    property bool showWhenSkinLoaded: false

    function loadCurrentSkin(forced) {
        switch (viewmodel.skinType) {
        case Constants.SkinType_standart:
            idSkinLoader.reloadSkin(standartSkinFileName, forced)
            break
        case Constants.SkinType_standart_light:
            idSkinLoader.reloadSkin(standartLightSkinFileName, forced)
            break
        case Constants.SkinType_light:
            idSkinLoader.reloadSkin(lightSkinFileName, forced)
            break
        }
    }

    // A change of the skin type always differs from the loaded type, so it
    // never needs a forced reload.
    function onViewModelSkinTypeChanged() {
        loadCurrentSkin(false)
    }

    function disconnectCurrentSkin() {
        if (idSkin === null)
            return
        console.log("qml skin disconnects...")
        idSkin.skinChange.disconnect(doSkinChange)
        idSkin.windowCloseClicked.disconnect(doWindowCloseClicked)
        idSkin.windowMinimizeClicked.disconnect(doWindowMinimizeClicked)
    }

    function doSkinChange() {
        Debug.log2("skinType: ", viewmodel.skinType)
        viewmodel.userChangeSkin = true
        loadCurrentSkin(false)
    }

    function doWindowCloseClicked() {
        idWindow.close()
    }

    function doWindowMinimizeClicked() {
        viewmodel.minimizeClicked()
    }

    function qmlShowToast(msg, details) {
        console.log("QML: qmlShowToast:", msg, details)
        if (msg === "")
            idMessageBox.close()
        else
            idMessageBox.show(msg, details)
    }

    function qmlShowLog() {
        idLogWindow.doShow()
    }

    function showHelp() {
        var component = Qt.createComponent("help.qml")
        if (component.status !== Component.Ready) {
            console.log("Error loading component:", component.errorString())
            return
        }
        var helpWindow = component.createObject(idWindow)
        if (helpWindow !== null) {
            helpWindow.closing.connect(takeKeysBack)
            helpWindow.show()
            // Escape closes it: the keys go to it at once.
            helpWindow.requestActivate()
        }
    }

    // A window of ours that had the keys closes: they come back here. A window manager would
    // do this; without one the keys would go nowhere.
    function takeKeysBack() {
        if (idWindow.visible)
            idWindow.requestActivate()
    }

    function resume() {
        viewmodel.dlog("main.qml resume...")
        componentCache.trim()
        viewmodel.userChangeSkin = false
        userChangeSkinAfterLoad = true
        loadCurrentSkin(true)
    }

    // Loads the pending skin; Resources follows the loaded skin from now on.
    function loadPendingSkin() {
        skinTearingDown = false
        Resources.loadedSkinType = currentSkinType
        if (pendingSkinFileName !== "")
            idSkinLoader.setSource(pendingSkinFileName, { "fileName": pendingSkinFileName })
        pendingSkinFileName = ""
        if (userChangeSkinAfterLoad) {
            userChangeSkinAfterLoad = false
            viewmodel.userChangeSkin = true
        }
    }

    function onOldSkinDestroyed() {
        Qt.callLater(loadPendingSkin)
    }

    function qmlBeforAppClose() {
        disconnectCurrentSkin()
    }

    function onShowLogWindowClosing() {
        showLogWindow = null
    }

    function updateWindowSize() {
        ++updateWindowSizeCounter
        console.log("visibility:", idWindow.visibility)
        viewmodel.dlog("qml updateWindowSize...." + updateWindowSizeCounter)
        needUpdateWindowSize = true
        doUpdateWindowSize()
    }

    function doUpdateWindowSize() {
        if (!needUpdateWindowSize)
            return
        if (idWindow.visibility === Window.Windowed && !idWindow.visible)
            return
        Dimensions.applyNewSk()
        needUpdateWindowSize = false
        idUpdateWindowSizeTimer.start()
    }

    function restoreSizeBindings() {
        idWindow.width = Qt.binding(function () {
            return Dimensions.x(Dimensions.mainWindowDefaultWidth)
        })
        idWindow.height = Qt.binding(function () {
            return Dimensions.x(Dimensions.mainWindowDefaultHeight)
        })
    }

    objectName: "mainWindow"
    title: qsTr("ZAVIX")
    width: Dimensions.x(Dimensions.mainWindowDefaultWidth)
    height: Dimensions.x(Dimensions.mainWindowDefaultHeight)
    minimumWidth: Dimensions.x(Dimensions.mainWindowDefaultWidth)
    minimumHeight: Dimensions.y(Dimensions.mainWindowDefaultHeight)
    maximumWidth: minimumWidth
    maximumHeight: minimumHeight
    color: Style.backgroundColor1
    visibility: Window.Hidden

    onClosing: close.accepted = viewmodel.onMainWindowClosing()
    onVisibilityChanged: {
        if (visibility === Window.Minimized)
            viewmodel.onMainWindowMinimized()
        doUpdateWindowSize()
    }
    onWidthChanged: {
        var lines = ["idWindow.onWidthChanged: " + width, "Dimensions.etalonWidth_pixels: " + Dimensions.etalonWidth_pixels,
                     "minimumWidth: " + minimumWidth, "maximumWidth: " + maximumWidth, "Dimensions.sk: " + Dimensions.sk]
        for (var i = 0; i < lines.length; ++i) {
            console.log(lines[i])
            viewmodel.dlog(lines[i])
        }
    }
    onHeightChanged: {
        console.log("idWindow.onHeightChanged: " + height)
        viewmodel.dlog("idWindow.onHeightChanged: " + height)
    }

    Background {
        anchors.fill: parent
        color1: Style.backgroundColor1
        color2: Style.backgroundColor2
    }

    Timer {
        id: idUpdateWindowSizeTimer

        interval: 300
        running: false
        onTriggered: {
            viewmodel.dlog("idUpdateWindowSizeTimer updateWindowSize sk " + Dimensions.sk + " " + idWindow.visibility)
            stop()
            // The start-up checks ran once when the scene completed; a new
            // display scale does not run them again.
            idWindow.width = idWindow.width + 1
            idWindow.height = idWindow.height + 1
            resume()
            // A window kept in the tray stays there.
            if (idWindow.visibility !== Window.Hidden)
                viewmodel.activateMainWindow()
            idWindow.width = idWindow.width - 1
            idWindow.height = idWindow.height - 1
            restoreSizeBindings()
        }
    }

    WindowController {
        id: idLogWindow

        function doShow() {
            show()
        }

        componentQmlName: "logwin.qml"
        onWindowShowed: {
            window.updateText()
            // Escape closes it: the keys go to it at once.
            window.requestActivate()
        }
        onWindowClosing: idWindow.takeKeysBack()
    }

    Timer {
        id: idLoadCurrentSkinTimer

        interval: 1
        onTriggered: {
            loadCurrentSkin(false)
            viewmodel.userChangeSkin = true
            // Shown once the skin is made: the first frame is its page, not the empty window.
            if (showWhenSkinLoaded) {
                showWhenSkinLoaded = false
                idWindow.visibility = Window.Windowed
            }
        }
    }

    AImage {
        id: idLogoImage

        anchors.centerIn: parent
        width: Dimensions.px(idWindow.width, 0.77)
        height: Dimensions.y(180)
        source: Resources.png("zavix-logo")
        fillMode: Image.PreserveAspectFit
        sourceSize.width: width
        sourceSize.height: height
        // Only while no skin covers the window.
        visible: idSkin === null
    }

    AMouseArea {
        property point lastMousePos: Qt.point(0, 0)

        anchors.fill: parent
        cursorShape: Qt.ArrowCursor
        onPressed: lastMousePos = Qt.point(mouseX, mouseY)
        onMouseXChanged: {
            if (pressed)
                idWindow.x = idWindow.x + mouseX - lastMousePos.x
        }
        onMouseYChanged: {
            if (pressed)
                idWindow.y = idWindow.y + mouseY - lastMousePos.y
        }
    }

    Loader {
        id: idSkinLoader

        function reloadSkin(skinFileName, forced) {
            Debug.log2("skinFileName: ", skinFileName)
            if (forced !== true && currentSkinType === viewmodel.skinType)
                return
            disconnectCurrentSkin()
            var oldSkin = idSkin
            idSkin = null
            currentSkinType = viewmodel.skinType
            pendingSkinFileName = skinFileName
            if (oldSkin !== null) {
                // The old skin is destroyed later; until then it keeps its
                // own images (Resources.loadedSkinType).
                skinTearingDown = true
                oldSkin.skinDestroyed.connect(onOldSkinDestroyed)
            }
            setSource("", {})
            if (!skinTearingDown)
                loadPendingSkin()
        }

        anchors.fill: parent
        onStatusChanged: {
            if (status === Loader.Ready) {
                idSkin = item
                idSkin.skinChange.connect(doSkinChange)
                idSkin.windowCloseClicked.connect(doWindowCloseClicked)
                idSkin.windowMinimizeClicked.connect(doWindowMinimizeClicked)
            } else if (status === Loader.Error) {
                console.log("skin failed to load:", source)
            }
        }
    }

    MessageBox {
        id: idMessageBox

        function show(text, details) {
            showMessageBox(text, details)
        }

        objectName: "messageBox"
    }

    Component.onCompleted: {
        viewmodel.dlog("main.qml Component.onCompleted begin")
        var locale = Qt.locale()
        viewmodel.dlog("locale: " + locale.nativeCountryName + " / " + locale.nativeLanguageName)
        viewmodel.dlog("locale number example: " + Number(1000050000.2).toLocaleString(locale, "f", 2))
        viewmodel.dlog("MainWindow.width: " + idWindow.width)
        viewmodel.dlog("MainWindow.height: " + idWindow.height)
        viewmodel.dlog("sk: " + Dimensions.sk)
        viewmodel.dlog("Screen.pixelDensity: " + Screen.pixelDensity)
        viewmodel.dlog("Screen.width: " + Screen.width)
        viewmodel.dlog("Screen.height: " + Screen.height)
        viewmodel.dlog("Screen.model: " + Screen.model)
        viewmodel.dlog("Screen.name: " + Screen.name)
        viewmodel.dlog("Screen.serialNumber: " + Screen.serialNumber)

        viewmodel.skinTypeChanged.connect(onViewModelSkinTypeChanged)
        viewmodel.showHelp.connect(showHelp)
        viewmodel.resume.connect(resume)
        viewmodel.beforeAppClose.connect(qmlBeforAppClose)
        viewmodel.qmlShowLog.connect(qmlShowLog)
        viewmodel.qmlShowToast.connect(qmlShowToast)

        idLoadCurrentSkinTimer.start()
        isCompleted = true

        showWhenSkinLoaded = !viewmodel.optionStartMinimized.value

        if (viewmodel.isOSX())
            idWindow.flags = Qt.Window | Qt.CustomizeWindowHint | Qt.WindowTitleHint | Qt.WindowCloseButtonHint
                    | Qt.WindowMinimizeButtonHint
        else
            idWindow.flags = Qt.Window

        Dimensions.newsknew.connect(updateWindowSize)

        viewmodel.dlog("main.qml Component.onCompleted end")
        viewmodel.sceneCompleted()
    }

    Component.onDestruction: {
        console.log("idWindow:", idWindow)
        console.log("viewmodel:", viewmodel)
        Dimensions.newsknew.disconnect(updateWindowSize)
        if (idWindow && viewmodel) {
            viewmodel.skinTypeChanged.disconnect(onViewModelSkinTypeChanged)
            viewmodel.showHelp.disconnect(showHelp)
            viewmodel.resume.disconnect(resume)
            viewmodel.beforeAppClose.disconnect(qmlBeforAppClose)
            viewmodel.qmlShowLog.disconnect(qmlShowLog)
            viewmodel.qmlShowToast.disconnect(qmlShowToast)
        }
    }
}
