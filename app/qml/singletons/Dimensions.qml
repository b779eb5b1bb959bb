pragma Singleton
import QtQuick 2.11
import QtQuick.Window 2.2

// The display scale. Every size in the UI is a design value for a 450 x 690
// window; x()/y() turn it into pixels on this screen. The design height covers
// 183 / kDpi millimetres of the physical screen, at most 90 % of the
// available desktop height.
QtObject {
    id: idRoot

    readonly property int etalonHeight_pixels: 690
    readonly property int etalonWidth_pixels: 450
    readonly property real kDpi: (typeof viewmodel !== "undefined" && viewmodel) ? viewmodel.kDpi : 1
    readonly property real etalonHeight_mm: 183 / kDpi
    readonly property real currentPixelDensityEtalonHeightPixels: etalonHeight_mm * Screen.pixelDensity
    readonly property real skNew: computeSkNew()
    property real sk: 1.0

    readonly property int mainWindowDefaultWidth: 450
    readonly property int mainWindowDefaultHeight: 690
    readonly property int mainWindowWidth: mainWindowDefaultWidth
    readonly property int mainWindowHeight: mainWindowDefaultHeight

    signal newsk(real newValue)
    signal newsknew(real newValue)

    function computeSkNew() {
        var h = currentPixelDensityEtalonHeightPixels
        if (h === 0 || h > 100000 || isNaN(h))
            return 1
        var capped = Math.min(h, 0.9 * Screen.desktopAvailableHeight)
        // A screen that reports no available area would give a window of
        // size zero.
        return capped > 0 ? capped / etalonHeight_pixels : 1
    }

    function applyNewSk() {
        console.log("applyNewSk:", sk, skNew)
        sk = skNew
    }

    function x(v) {
        return v * sk
    }
    function y(v) {
        return v * sk
    }
    function xd(v) {
        return v * 10 * sk
    }
    function yd(v) {
        return v * 10 * sk
    }
    function px(base, part) {
        return base * part
    }
    function py(base, part) {
        return base * part
    }

    function logScreen(what, value) {
        console.log(what, value)
        console.log("Screen.width: " + Screen.width + " Screen.height: " + Screen.height)
        console.log("Screen.pixelDensity: " + Screen.pixelDensity)
        console.log("Screen.desktopAvailableWidth: " + Screen.desktopAvailableWidth
                    + " Screen.desktopAvailableHeight: " + Screen.desktopAvailableHeight)
        console.log("Screen.devicePixelRatio: " + Screen.devicePixelRatio)
        console.log("viewmodel.kDpi: " + ((typeof viewmodel !== "undefined" && viewmodel) ? viewmodel.kDpi : "null"))
        console.log("etalonHeight_mm: " + etalonHeight_mm)
        console.log("etalonHeight_pixels: " + etalonHeight_pixels)
        console.log("etalonWidth_pixels: " + etalonWidth_pixels)
        console.log("currentPixelDensityEtalonHeightPixels: " + currentPixelDensityEtalonHeightPixels)
    }

    onSkChanged: {
        logScreen("new sk:", sk)
        newsk(sk)
    }
    onSkNewChanged: {
        logScreen("new skNew:", skNew)
        newsknew(skNew)
    }

    Component.onCompleted: applyNewSk()
}
