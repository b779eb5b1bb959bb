import QtQuick 2.11
import QtTest 1.2
import Zavix.Domain 1.0

// The main window over the real view model, walked as a user: both colour sets of the standard
// skin and the light skin (by its hook) load, every page and selector opens, the theme switch
// goes there and back, the pixels that tell the skins apart are right, and nothing logs a QML
// warning on the way.
UiTestCase {
    name: "UiWalk"

    // The V2Ray program in the program folder: the proxy choice shows.
    readonly property var withV2Ray: { "files": { "v2ray.exe": "" } }

    function seedFor(skin) {
        return { "settings": { "skin": skin === Constants.SkinType_standart_light ? "2" : "1" },
                 "files": withV2Ray.files }
    }

    function closeSelector(name) {
        keyClick(Qt.Key_Escape)
        waitForSelectorHidden(name)
    }

    function openSelectorBy(boxName, selectorName) {
        click(named(boxName))
        waitForSelector(selectorName)
        closeSelector(selectorName)
    }

    function test_walk_data() {
        return [
            { tag: "standard", skin: Constants.SkinType_standart },
            { tag: "standard light colours", skin: Constants.SkinType_standart_light },
            { tag: "light skin", skin: Constants.SkinType_light }
        ]
    }

    function test_walk(data) {
        openUi(seedFor(data.skin), data.skin)
        if (data.skin === Constants.SkinType_light) {
            compare(skin().objectName, "lightSkin")
            compare(currentScreen(), "Connect")
            verify(withText("ZAVIX Client Software") !== null)
            var pages = [["USER", "Account"], ["ADVANCED", "Advanced"], ["PREFERENCES", "Preferences"],
                         ["HELP", "Help"], ["NEWS", "News"]]
            for (var i = 0; i < pages.length; ++i) {
                click(withText(pages[i][0], currentPage()))
                tryVerify(function() { return currentScreen() === pages[i][1] }, 5000, pages[i][0])
                click(withText("BACK", currentPage()))
                tryVerify(function() { return currentScreen() === "Connect" }, 5000, "back from " + pages[i][1])
            }
            click(withText(viewmodel.selectedLocationRaw.caption, currentPage()))
            tryVerify(function() { return currentScreen() === "Location" }, 5000, "location screen")
            verify(withText("Select location") !== null)
            keyClick(Qt.Key_Escape)
            tryVerify(function() { return currentScreen() === "Connect" }, 5000, "back from the location screen")
        } else {
            compare(skin().objectName, "standartSkin")
            compare(currentScreen(), "Connect")
            openSelectorBy("locationBox", "locationSelector")
            var footer = [["footerPreferences", "Preferences"], ["footerAdvanced", "Advanced"],
                          ["footerNews", "News"], ["footerHelp", "Help"], ["footerConnect", "Connect"]]
            for (var j = 0; j < footer.length; ++j)
                openPage(footer[j][0], footer[j][1])
            openPage("footerAdvanced", "Advanced")
            openSelectorBy("protocolBox", "protocolSelector")
            openSelectorBy("portBox", "portSelector")
            openSelectorBy("proxyBox", "proxySelector")
            openSelectorBy("dnsBox", "dnsSelector")
            // The items the selectors showed belong to their lists, not to the script engine.
            gc()
            openSelectorBy("protocolBox", "protocolSelector")
            openPage("footerConnect", "Connect")
            openSelectorBy("locationBox", "locationSelector")
        }
        verifyNoWarnings()
    }

    function test_shown_with_its_page_data() {
        return [
            { tag: "standard", skin: Constants.SkinType_standart, inTray: false },
            { tag: "standard light colours", skin: Constants.SkinType_standart_light, inTray: false },
            { tag: "light skin", skin: Constants.SkinType_light, inTray: false },
            { tag: "started in the tray", skin: Constants.SkinType_standart, inTray: true }
        ]
    }

    // The window shows once its skin is made, on the skin's first page: its first frame is that
    // page, never the empty window with the logo. Started in the tray it stays hidden, its skin
    // made all the same.
    function test_shown_with_its_page(data) {
        closeUi()
        var seed = seedFor(data.skin)
        if (data.inTray)
            seed.settings.startMinimized = true
        harness.rebuild(seed)
        harness.seedDemo(12, false)
        if (data.skin === Constants.SkinType_light)
            viewmodel.skinType = Constants.SkinType_light
        var component = Qt.createComponent("qrc:/qml/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        window = component.createObject(null)
        verify(window !== null, "the main window was not created")
        verify(!window.visible, "shown before its skin was made")
        var pageWhenShown = undefined
        window.visibleChanged.connect(function() {
            if (window && window.visible && pageWhenShown === undefined) {
                var page = currentPage()
                pageWhenShown = page !== null && isShown(page) && page.opacity === 1 ? page.screenName : ""
            }
        })
        // The page is made in the same step that shows the window.
        tryVerify(function() { return currentPage() !== null }, 10000, "no first page")
        if (data.inTray) {
            verify(!window.visible, "a start in the tray showed the window")
            return
        }
        tryVerify(function() { return pageWhenShown !== undefined }, 10000, "the window did not show")
        compare(pageWhenShown, "Connect")
    }

    // A page change closes every selector, the DNS-filtering one too.
    function test_page_change_closes_selectors() {
        openUi(seedFor(Constants.SkinType_standart), Constants.SkinType_standart)
        openPage("footerAdvanced", "Advanced")
        click(named("dnsBox"))
        waitForSelector("dnsSelector")
        viewmodel.goPreferencesPage()
        waitForSelectorHidden("dnsSelector")
        compare(currentScreen(), "Preferences")
        verifyNoWarnings()
    }

    function test_pixels_data() {
        return [
            { tag: "standard", skin: Constants.SkinType_standart, corner: "#0c101a", switchOn: "#1869dc" },
            { tag: "standard light colours", skin: Constants.SkinType_standart_light, corner: "#f1f4f7",
              switchOn: "#259ade" }
        ]
    }

    // Window corner, the selected footer button, the disconnected ring, the connect disc and a
    // switch that is on.
    function test_pixels(data) {
        openUi(seedFor(data.skin), data.skin)
        settle()
        var image = grab()
        verifyPixel(image, 5, 5, data.corner, "window corner")
        var footer = named("footerConnect")
        var p = footer.mapToItem(window.contentItem, 4, footer.height - 4)
        verifyPixel(image, p.x, p.y, "#1869dc", "selected footer button")
        var button = named("connectButton")
        var top = button.mapToItem(window.contentItem, button.width / 2, 0)
        var ring = false
        for (var y = top.y; y < top.y + button.height * 0.05 && !ring; ++y)
            ring = near(pixel(image, top.x, y), "#d4145a")
        verify(ring, "no #d4145a ring at the top of the connect button")
        var disc = button.mapToItem(window.contentItem, button.width / 2, button.height * 0.2)
        verifyPixel(image, disc.x, disc.y, "#1869dc", "inner disc")
        // Another page: its footer button is the selected one.
        openPage("footerNews", "News")
        settle()
        image = grab()
        var news = named("footerNews")
        p = news.mapToItem(window.contentItem, 4, news.height - 4)
        verifyPixel(image, p.x, p.y, "#1869dc", "selected NEWS button")
        p = footer.mapToItem(window.contentItem, 4, footer.height - 4)
        verify(!near(pixel(image, p.x, p.y), "#1869dc"), "CONNECT still looks selected")
        // A switch that is on ("Minimize on close" is by default).
        openPage("footerPreferences", "Preferences")
        settle()
        var on = optionSwitch("Minimize on close")
        verify(on.checked)
        p = on.mapToItem(window.contentItem, on.width / 4, on.height / 2)
        verifyPixel(grab(), p.x, p.y, data.switchOn, "a switch that is on")
    }

    function optionSwitch(caption) {
        var row = withText(caption, currentPage())
        verify(row !== null, "no option row " + caption)
        return row.checkBox
    }

    // "Light Theme" switches to the light colours on the preferences page, and back.
    function test_theme_switch() {
        openUi(seedFor(Constants.SkinType_standart), Constants.SkinType_standart)
        openPage("footerPreferences", "Preferences")
        var before = skin()
        click(optionSwitch("Light Theme"))
        // The switch's option is written from the event loop, after the click's handler.
        tryCompare(viewmodel, "skinType", Constants.SkinType_standart_light)
        compare(harness.settingsFile()["skin"], "2")
        tryVerify(function() { return skin() !== null && skin() !== before && currentScreen() === "Preferences" },
                  5000, "the light colours did not load on the preferences page")
        settle()
        verifyPixel(grab(), 5, 5, "#f1f4f7", "window corner in the light colours")
        verify(optionSwitch("Light Theme").checked)

        before = skin()
        click(optionSwitch("Light Theme"))
        tryCompare(viewmodel, "skinType", Constants.SkinType_standart)
        compare(harness.settingsFile()["skin"], "1")
        tryVerify(function() { return skin() !== null && skin() !== before && currentScreen() === "Preferences" },
                  5000, "the dark colours did not load on the preferences page")
        settle()
        verifyPixel(grab(), 5, 5, "#0c101a", "window corner in the dark colours")
        verifyNoWarnings()
    }

    // From the light skin, "Dark" on its preferences screen loads the standard skin on its
    // preferences page, in the standard colours: the light skin left no colour behind.
    function test_leave_light_skin() {
        openUi(seedFor(Constants.SkinType_standart), Constants.SkinType_light)
        click(withText("PREFERENCES", currentPage()))
        tryVerify(function() { return currentScreen() === "Preferences" }, 5000)
        click(withText("Dark", currentPage()))
        compare(viewmodel.skinType, Constants.SkinType_standart)
        compare(harness.settingsFile()["skin"], "1")
        tryVerify(function() { return skin() !== null && skin().objectName === "standartSkin"
                                      && currentScreen() === "Preferences" }, 5000,
                  "the standard skin did not load on its preferences page")
        settle()
        verifyPixel(grab(), 5, 5, "#0c101a", "window corner after the light skin")
        verifyNoWarnings()
    }

    function otherWindows(width, height) {
        return harness.shownWindows().filter(function(w) { return w.width === width && w.height === height })
    }

    // "Connection log >" opens the log window once; the view model's help request opens the
    // troubleshooting help; each goes when closed.
    function test_log_and_help_windows() {
        openUi(seedFor(Constants.SkinType_standart), Constants.SkinType_standart)
        click(withText("Connection log >", currentPage()))
        var controller = findItem(window.contentItem, function(item) { return item.componentQmlName === "logwin.qml" })
        tryVerify(function() { return controller.window !== null && controller.window.visible }, 5000, "no log window")
        compare(otherWindows(800, 800).length, 1)
        verify(otherWindows(800, 800)[0].modal)
        var log = controller.window
        log.close()
        tryVerify(function() { return controller.window === null }, 5000, "the log window stayed")
        compare(otherWindows(800, 800).length, 0)
        compare(harness.logCount("logwin.qml onClosing"), 1)

        viewmodel.showHelp()
        tryVerify(function() { return otherWindows(600, 800).length === 1 }, 5000, "no help window")
        tryVerify(function() { return otherWindows(600, 800)[0].focused }, 5000, "the help window has no focus")
        // The press closes the window, which goes at once: no release is sent to it.
        keyPress(Qt.Key_Escape)
        tryVerify(function() { return otherWindows(600, 800).length === 0 }, 5000, "the help window stayed")
        verifyNoWarnings()
    }

    // The log window and the help window close by a button of their own (without a window
    // manager nothing else shows how) and by Escape; the connect page under them then takes
    // clicks again: a selector opened by its box slides in where it belongs, is drawn there,
    // and picks a row.
    function test_selector_after_a_window_data() {
        return [
            { tag: "log window, close button, locations", window: "log", close: "button",
              box: "locationBox", selector: "locationSelector", row: "Germany - Frankfurt" },
            { tag: "log window, Escape, locations", window: "log", close: "escape",
              box: "locationBox", selector: "locationSelector", row: "Germany - Frankfurt" },
            { tag: "log window, close button, protocols", window: "log", close: "button",
              box: "protocolBox", selector: "protocolSelector", row: "OpenVPN 128-bit" },
            { tag: "log window, Escape, protocols", window: "log", close: "escape",
              box: "protocolBox", selector: "protocolSelector", row: "OpenVPN 128-bit" },
            { tag: "help window, close button, locations", window: "help", close: "button",
              box: "locationBox", selector: "locationSelector", row: "Germany - Frankfurt" }
        ]
    }

    function test_selector_after_a_window(data) {
        openUi({ "settings": { "ProtocolPortOnConnectPage": true, "ConnectWhenChoosingNewLocation": false },
                 "files": withV2Ray.files }, Constants.SkinType_standart)
        var size = data.window === "log" ? [800, 800] : [600, 800]
        if (data.window === "log")
            click(withText("Connection log >", currentPage()))
        else
            viewmodel.showHelp()
        tryVerify(function() { return otherWindows(size[0], size[1]).length === 1 }, 5000, "no window")
        // It has the keys at once, so that Escape reaches it.
        tryVerify(function() { return otherWindows(size[0], size[1])[0].focused }, 5000, "no focus")
        if (data.close === "escape") {
            keyPress(Qt.Key_Escape)
        } else {
            var closeButton = harness.windowItem(data.window === "log" ? "logCloseButton" : "helpCloseButton")
            verify(closeButton !== null, "no close button")
            verify(isShown(closeButton), "the close button does not show")
            mouseClick(closeButton)
        }
        tryVerify(function() { return otherWindows(size[0], size[1]).length === 0 }, 5000, "the window stayed")
        tryVerify(function() { return window.active }, 5000, "the main window did not get the keys back")

        click(named(data.box, currentPage()))
        var selector = waitForSelector(data.selector)
        // Slid in to where it shows, over the page: its list starts below its header, inside
        // the window, and the header's pixels are the selector's, not the page's.
        var list = selector.listView
        var top = function() { return list.mapToItem(window.contentItem, 0, 0).y }
        tryVerify(function() { return top() > 0 && top() + list.height <= window.height + 1 }, 3000,
                  "the list stays at " + top())
        var image = grab()
        var header = selector.mapToItem(window.contentItem, selector.width / 2, selector.showedPos + 2)
        verify(!near(pixel(image, header.x, header.y), "#0c101a"), "the page shows where the selector is")
        click(selectorRow(selector, data.row))
        waitForSelectorHidden(data.selector)
        if (data.selector === "locationSelector")
            tryCompare(viewmodel.selectedLocationRaw, "caption", data.row, 5000)
        else
            tryCompare(viewmodel.selectedProtocolRaw, "name", data.row, 5000)
        verifyNoWarnings()
    }

    // Folding the open region leaves each region listed once.
    function test_fold_open_region() {
        openUi(seedFor(Constants.SkinType_standart), Constants.SkinType_standart)
        click(named("locationBox"))
        var selector = waitForSelector("locationSelector")
        var regions = viewmodel.regions.rowCount()
        var headers = function() {
            return findAllItems(selector.listView, function(item) {
                return item.open !== undefined && item.shown === true
            }).length
        }
        compare(headers(), regions)
        var open = findItem(selector.listView, function(item) { return item.open === true })
        verify(open !== null, "no region open")
        click(open)
        tryCompare(selector, "categoryExpanded", false)
        compare(headers(), regions)
        verifyNoWarnings()
    }
}
