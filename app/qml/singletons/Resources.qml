pragma Singleton
import QtQuick 2.11
import Zavix.Domain 1.0
import "flagcodes.js" as FlagCodes

// Paths of the images and pages of the current skin. Each skin (and each
// colour set of the standard skin) has its own image folder with the same
// names.
QtObject {
    readonly property string fontFamilyCommon: "Helvetica Neue"
    // The skin type whose skin is loaded; the window sets it only once the
    // previous skin is gone, so a skin being replaced never asks for images
    // of the next one (which its folder may not have). Until a skin is
    // loaded, the view model's skin type.
    property int loadedSkinType: Constants.SkinType_UNKNOWN

    function skinType() {
        if (loadedSkinType !== Constants.SkinType_UNKNOWN)
            return loadedSkinType
        return (typeof viewmodel !== "undefined" && viewmodel) ? viewmodel.skinType : Constants.SkinType_UNKNOWN
    }

    function imageFolder() {
        switch (skinType()) {
        case Constants.SkinType_light:
            return "qrc:///light_skin/"
        case Constants.SkinType_standart:
            return "qrc:///standart_skin/"
        case Constants.SkinType_standart_light:
            return "qrc:///standart_skin/light/"
        }
        return ""
    }

    function image(name, extension) {
        var folder = imageFolder()
        return folder === "" ? "" : folder + name + extension
    }

    function svg(name) {
        return image(name, ".svg")
    }
    function png(name) {
        return image(name, ".png")
    }
    function gif(name) {
        return image(name, ".gif")
    }

    function qml(name) {
        switch (skinType()) {
        case Constants.SkinType_light:
            return "qrc:///qml/skins/light/" + name + ".qml"
        case Constants.SkinType_standart:
        case Constants.SkinType_standart_light:
            return "qrc:///qml/skins/standart/" + name + ".qml"
        case Constants.SkinType_UNKNOWN:
            return ""
        }
        return "???"
    }

    // Flag images are named by lower-case code; a code from the catalogue
    // that has no image gives an empty path, so no broken image is shown.
    function flag(code) {
        if (!code)
            return ""
        var name = String(code).toLowerCase()
        return FlagCodes.has(name) ? "qrc:///Images/flags/" + name + ".png" : ""
    }
}
