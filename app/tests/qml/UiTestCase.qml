import QtQuick 2.11
import QtQuick.Window 2.2
import QtTest 1.2
import Zavix.Domain 1.0

// The base of the user-interface tests: opens the program's main window (qrc:/qml/main.qml)
// over a fresh view model with the demo catalogue, finds its parts and drives them as a user
// does (clicks, keys), and checks the log for QML warnings.
TestCase {
    id: idUiTest

    // The main window of the current test, null between tests.
    property QtObject window: null
    // QML warnings a finished user interface never logs.
    readonly property var warningMarks: ["is not installed", "ReferenceError", "TypeError", "Binding loop",
        "Cannot open", "Cannot assign", "is not a type", "QML network request refused"]

    // Builds a fresh view model from `seed` (see harness.rebuild), gives it the demo catalogue
    // as the first refresh would, switches to the light skin by its hook when `skin` is 3, and
    // opens the main window on its skin's first page.
    function openUi(seed, skin) {
        closeUi()
        harness.rebuild(seed || {})
        harness.seedDemo(12, false)
        if (skin === Constants.SkinType_light)
            viewmodel.skinType = Constants.SkinType_light
        harness.clearLog()
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null, "the main window was not created")
        tryVerify(function() { return currentPage() !== null }, 10000, "no first page")
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000, "the main window did not get the focus")
    }

    function closeUi() {
        if (window === null)
            return
        window.destroy()
        tryVerify(function() { return window === null }, 5000, "the main window was not destroyed")
    }

    function cleanup() {
        closeUi()
    }

    // The first item below `root` (itself included) for which `test` holds, by visual children.
    function findItem(root, test) {
        if (root === null || root === undefined)
            return null
        if (test(root))
            return root
        var children = root.children
        for (var i = 0; children && i < children.length; ++i) {
            var found = findItem(children[i], test)
            if (found !== null)
                return found
        }
        return null
    }

    function findAllItems(root, test, list) {
        list = list || []
        if (root === null || root === undefined)
            return list
        if (test(root))
            list.push(root)
        var children = root.children
        for (var i = 0; children && i < children.length; ++i)
            findAllItems(children[i], test, list)
        return list
    }

    function named(name, root) {
        return findItem(root || window.contentItem, function(item) { return item.objectName === name })
    }

    // A visible item showing `text` (a text item, a selector row or an option row caption).
    function withText(text, root) {
        return findItem(root || window.contentItem, function(item) {
            return item.visible && (item.text === text || item.caption === text) && isShown(item)
        })
    }

    function isShown(item) {
        for (var i = item; i !== null; i = i.parent) {
            if (!i.visible || i.opacity === 0)
                return false
        }
        return true
    }

    function skin() {
        return window ? findItem(window.contentItem, function(item) {
            return item.objectName === "standartSkin" || item.objectName === "lightSkin"
        }) : null
    }

    function pageStack() {
        var s = skin()
        return s ? named("pageStack", s) : null
    }

    // The page on top of the stack once its transition ended.
    function currentPage() {
        var stack = pageStack()
        var page = stack ? stack.currentItem : null
        if (!page || page.screenName === undefined || stack.busy)
            return null
        return page
    }

    function currentScreen() {
        var page = currentPage()
        return page ? page.screenName : ""
    }

    function click(item) {
        verify(item !== null && item !== undefined, "nothing to click")
        verify(isShown(item), "not shown: " + item)
        mouseClick(item)
    }

    // A footer button of the standard skin and the page it opens.
    function openPage(footerName, screenName) {
        click(named(footerName))
        tryVerify(function() { return currentScreen() === screenName }, 5000, screenName + " did not open")
    }

    // An overlay selector of the standard skin once it slid in.
    function shownSelector(name) {
        var selector = named(name)
        if (!selector || !selector.visible || !isShown(selector))
            return null
        return selector.listView && !selector.listView.moving ? selector : null
    }

    function waitForSelector(name) {
        tryVerify(function() { return shownSelector(name) !== null }, 5000, name + " did not open")
        return shownSelector(name)
    }

    function waitForSelectorHidden(name) {
        tryVerify(function() { var s = named(name); return !s || !s.visible }, 5000, name + " did not close")
    }

    // The row of a selector list showing `caption`, once the selector slid in (350 ms).
    function selectorRow(selector, caption) {
        wait(400)
        var list = selector.listView
        for (var tries = 0; tries < 200; ++tries) {
            var row = findItem(list.contentItem, function(item) {
                return item.caption === caption && item.favoriteClicked !== undefined
            })
            if (row !== null) {
                list.positionViewAtIndex(0, 0)
                list.contentY = Math.max(list.originY, Math.min(row.y + list.originY - list.height / 2 + row.height / 2,
                                                                 list.originY + list.contentHeight - list.height))
                wait(50)
                return row
            }
            if (list.atYEnd)
                break
            list.contentY += list.height / 2
            wait(20)
        }
        return null
    }

    function typeText(text) {
        for (var i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    // Every log line with a QML warning mark.
    function qmlWarnings() {
        var lines = harness.log()
        var found = []
        for (var i = 0; i < lines.length; ++i) {
            for (var j = 0; j < warningMarks.length; ++j) {
                if (lines[i].indexOf(warningMarks[j]) >= 0) {
                    found.push(lines[i])
                    break
                }
            }
        }
        return found
    }

    function verifyNoWarnings() {
        var found = qmlWarnings()
        verify(found.length === 0, "QML warnings:\n" + found.join("\n"))
    }

    // Colour changes and fades last up to 700 ms (the connect rings).
    function settle() {
        wait(800)
    }

    // The window as drawn now; read its pixels with pixel(image, x, y). A grab reads the whole
    // frame back, so take one per state.
    function grab() {
        return grabImage(window.contentItem)
    }

    // "#rrggbb" of a pixel of a grab.
    function pixel(image, x, y) {
        return String(image.pixel(Math.round(x), Math.round(y))).toLowerCase()
    }

    function near(actual, expected, tolerance) {
        var a = Qt.lighter(actual, 1.0)
        var b = Qt.lighter(expected, 1.0)
        var t = (tolerance === undefined ? 4 : tolerance) / 255
        return Math.abs(a.r - b.r) <= t && Math.abs(a.g - b.g) <= t && Math.abs(a.b - b.b) <= t
    }

    function verifyPixel(image, x, y, expected, what) {
        var actual = pixel(image, x, y)
        verify(near(actual, expected), what + ": " + actual + " at " + x + "," + y + ", expected " + expected)
    }

    when: windowShown
}
