import QtQuick 2.11
import QtTest 1.2
import Zavix.Domain 1.0

// A list that goes away once a row is picked takes one pick per showing: the location list
// (all locations and the favourites), the protocol, port, proxy and DNS-filtering selectors of
// the standard skin and the light skin's location screen. A second click while the list goes
// away lands where another row has moved under the pointer; it picks nothing. Shown again, the
// list takes a pick again. A double click on a region header opens the region once, and picks
// no location that the opening brought under the pointer.
UiTestCase {
    name: "UiPicks"

    readonly property var withV2Ray: { "v2ray.exe": "" }
    // Five favourites: the lowest has four rows above it.
    readonly property string favorites: "ch1/de1/fr1/gb1/se1"

    // A shown row of the selector's list (all locations or favourites) showing `caption`.
    function selectRow(selector, caption) {
        var row = null
        tryVerify(function() {
            row = findItem(selector, function(item) {
                return item.caption === caption && item.favoriteClicked !== undefined && isShown(item)
            })
            return row !== null
        }, 5000, "no row " + caption)
        return row
    }

    // The window with the demo catalogue of `count` locations, the location `code` selected.
    function openCatalogue(count, code) {
        closeUi()
        harness.rebuild({ "settings": { "ConnectWhenChoosingNewLocation": false }, "files": withV2Ray })
        harness.seedDemo(count, false)
        harness.selectLocation(code)
        viewmodel.configureConnectionSettings(0)
        harness.clearLog()
        window = Qt.createComponent("qrc:/qml/main.qml").createObject(null)
        tryVerify(function() { return currentPage() !== null }, 10000, "no first page")
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000)
    }

    function centre(item) {
        return item.mapToItem(window.contentItem, item.width / 2, item.height / 2)
    }

    function picks() {
        return harness.log().filter(function(line) { return line.indexOf("SELECTED: ") >= 0 })
    }

    // The lists, each with a lower row to pick, an upper row to pick when shown again, and
    // what the view model then holds.
    function lists() {
        return [
            { tag: "locations", box: "locationBox", selector: "locationSelector", lower: "Sweden - Stockholm",
              lowerId: "se1", upper: "Germany - Frankfurt", upperId: "de1",
              value: function() { return viewmodel.selectedLocationRaw.code } },
            { tag: "favourites", box: "locationBox", selector: "locationSelector", favorites: true,
              lower: "Sweden - Stockholm", lowerId: "se1", upper: "Germany - Frankfurt", upperId: "de1",
              value: function() { return viewmodel.selectedLocationRaw.code } },
            { tag: "protocols", page: "footerAdvanced", box: "protocolBox", selector: "protocolSelector",
              lower: "OpenVPN 128-bit", lowerId: "6", upper: "OpenVPN 256-bit", upperId: "4",
              value: function() { return String(viewmodel.selectedProtocolRaw.id) } },
            { tag: "ports", page: "footerAdvanced", box: "portBox", selector: "portSelector",
              lower: "TCP-1995", lowerId: "TCP-1995", upper: "UDP-1993", upperId: "UDP-1993",
              value: function() { return viewmodel.selectedPortRaw.id } },
            { tag: "proxies", page: "footerAdvanced", box: "proxyBox", selector: "proxySelector",
              lower: "Local V2Ray", lowerId: "v2local", upper: "Cloudflare", upperId: "cfproxy",
              value: function() { return viewmodel.selectedProxyLocationRaw.id } },
            { tag: "DNS filterings", page: "footerAdvanced", box: "dnsBox", selector: "dnsSelector",
              lower: "SecureDNS + local streaming", lowerId: "2", upper: "SecureDNS", upperId: "1",
              value: function() { return viewmodel.selectedDNSFilteringRaw.id } }
        ]
    }

    // The selector once it has slid in to its place.
    function waitForShown(name) {
        var selector = waitForSelector(name)
        tryVerify(function() { return selector.shown }, 5000, name + " did not slide in")
        return selector
    }

    function openList(data) {
        if (data.favorites)
            harness.loadFavorites()
        if (data.page)
            openPage(data.page, "Advanced")
        click(named(data.box, currentPage()))
        var selector = waitForShown(data.selector)
        if (data.favorites) {
            click(withText("Favorites", selector))
            tryVerify(function() { return selector.favorite }, 2000, "no favourites tab")
        }
        return selector
    }

    // The list of `selector` has moved down by `rows` rows since it stood at `top`, and still
    // shows: where a second click lands on a row that moved under the pointer.
    function movedDown(selector, top, rows) {
        var list = selector.listView
        var y = list.mapToItem(window.contentItem, 0, 0).y
        return selector.visible && y - top >= rows * 46
    }

    function test_one_pick_per_showing_data() {
        var rows = []
        var all = lists()
        for (var i = 0; i < all.length; ++i) {
            for (var moved = 1; moved <= 6; moved += moved < 3 ? 2 : 3) {
                var row = Object.assign({}, all[i])
                row.tag = all[i].tag + ", second click " + moved + " rows down"
                row.moved = moved
                rows.push(row)
            }
        }
        return rows
    }

    // A pick, and a second click at the same point once the list has slid down by one, three or
    // six rows (onto another row, its header or its tabs, or the shade above it): the row
    // clicked first is the one picked, and nothing else changes (the tab shown). Shown again,
    // the list takes a pick.
    function test_one_pick_per_showing(data) {
        openUi({ "settings": { "ConnectWhenChoosingNewLocation": false, "favorite": favorites },
                 "files": withV2Ray }, Constants.SkinType_standart)
        var selector = openList(data)
        var row = selectRow(selector, data.lower)
        var at = centre(row)
        var top = selector.listView.mapToItem(window.contentItem, 0, 0).y
        var before = picks().length

        mouseClick(window.contentItem, at.x, at.y)
        var clickedAgain = false
        for (var tries = 0; tries < 200 && !clickedAgain && selector.visible; ++tries) {
            // Checked and clicked with no event between: the list cannot go meanwhile.
            if (movedDown(selector, top, data.moved)) {
                mouseClick(window.contentItem, at.x, at.y)
                clickedAgain = true
            } else {
                wait(2)
            }
        }
        verify(clickedAgain, "the list went before it had moved " + data.moved + " rows")
        waitForSelectorHidden(data.selector)
        if (selector.favorite !== undefined)
            compare(selector.favorite, !!data.favorites)
        tryVerify(function() { return data.value() === data.lowerId }, 3000, "the row clicked was not picked")
        compare(picks().slice(before), ["SELECTED: " + data.lowerId])

        // Shown again, it takes a pick.
        selector = openList(data)
        click(selectRow(selector, data.upper))
        waitForSelectorHidden(data.selector)
        tryVerify(function() { return data.value() === data.upperId }, 3000, "the pick was not taken")
        compare(picks().slice(before), ["SELECTED: " + data.lowerId, "SELECTED: " + data.upperId])
        verifyNoWarnings()
    }

    // A double click on a row (its clicks 30 ms apart, at one point of the window): one pick.
    function test_double_click_is_one_pick_data() {
        return lists()
    }

    function test_double_click_is_one_pick(data) {
        openUi({ "settings": { "ConnectWhenChoosingNewLocation": false, "favorite": favorites },
                 "files": withV2Ray }, Constants.SkinType_standart)
        var selector = openList(data)
        var at = centre(selectRow(selector, data.lower))
        var before = picks().length
        mouseDoubleClickSequence(window.contentItem, at.x, at.y, Qt.LeftButton, Qt.NoModifier, 30)
        waitForSelectorHidden(data.selector)
        tryVerify(function() { return data.value() === data.lowerId }, 3000, "the row clicked was not picked")
        compare(picks().slice(before), ["SELECTED: " + data.lowerId])
        verifyNoWarnings()
    }

    // A long catalogue, the list scrolled to the end of the open region (America) where the
    // next region's header shows: a click on it opens that region and moves it to the top of
    // the list, and the region's locations come under the pointer. A double click on the header
    // (its clicks 50 ms apart, at one point of the window) opens the region once and picks
    // none of them.
    function test_double_click_on_a_region_header() {
        openCatalogue(200, "us1")
        click(named("locationBox"))
        var selector = waitForShown("locationSelector")
        var america = viewmodel.getSelectedRegionIndex()
        compare(selector.selectedCategoryIndex, america)
        // The region after America, at the end of America's rows.
        var next = viewmodel.regions.data(viewmodel.regions.index(america + 1, 0), 1).caption
        var list = selector.listView
        list.positionViewAtEnd()
        // The header where it stays: found at one place twice in a row, inside the list.
        var header = null
        var last = -1
        tryVerify(function() {
            header = withText(next, selector)
            var y = header !== null ? centre(header).y : -1
            var still = y >= 0 && y === last
            last = y
            return still && y < list.mapToItem(window.contentItem, 0, list.height).y
        }, 5000, "no header " + next + " at the end of America")
        var at = centre(header)
        var before = picks().length
        var location = viewmodel.selectedLocationRaw.code
        mouseDoubleClickSequence(window.contentItem, at.x, at.y, Qt.LeftButton, Qt.NoModifier, 50)
        tryCompare(selector, "selectedCategoryIndex", america + 1, 2000)
        // Settled: Asia at the top, its rows below it (where the second click was).
        wait(400)
        verify(selector.categoryExpanded, "the double click folded the region again")
        verify(selector.visible, "the double click picked a location")
        compare(picks().slice(before), [])
        compare(viewmodel.selectedLocationRaw.code, location)
        verifyNoWarnings()
    }

    // A location far down a long region: the list opens on it, and stays where it opened (a
    // scroll after the list shows would move rows under the pointer).
    function test_list_opens_on_the_location() {
        openCatalogue(200, "us1")
        var america = viewmodel.validLocations
        var last = america.data(america.index(america.count - 1, 0), 1)
        harness.selectLocation(last.code)
        click(named("locationBox"))
        var selector = waitForShown("locationSelector")
        var list = selector.listView
        // The row shows as soon as the list is in its place, and stays where it shows.
        var row = findItem(selector, function(item) {
            return item.caption === last.caption && item.favoriteClicked !== undefined && isShown(item)
        })
        verify(row !== null, "the list did not open on the location")
        var y = row.mapToItem(list, 0, 0).y
        verify(y >= 0 && y + row.height <= list.height, "the location is outside the list: " + y)
        wait(600)
        compare(row.mapToItem(list, 0, 0).y, y)
        verifyNoWarnings()
    }

    // The light skin's location screen goes back to the connect screen after a pick.
    function test_light_skin_location_screen() {
        openUi({ "settings": { "ConnectWhenChoosingNewLocation": false }, "files": withV2Ray },
               Constants.SkinType_light)
        click(withText(viewmodel.selectedLocationRaw.caption, currentPage()))
        tryVerify(function() { return currentScreen() === "Location" }, 5000, "no location screen")
        var row = findItem(currentPage(), function(item) {
            return item.caption === "Sweden - Stockholm" && item.favoriteClicked !== undefined
        })
        verify(row !== null, "no row")
        var at = centre(row)
        harness.clearLog()
        mouseClick(window.contentItem, at.x, at.y)
        // The second click while the screen goes: checked and clicked with no event between.
        var stack = pageStack()
        var going = false
        for (var tries = 0; tries < 100 && !going; ++tries) {
            going = stack.busy
            if (going)
                mouseClick(window.contentItem, at.x, at.y)
            else
                wait(2)
        }
        verify(going, "the screen did not go")
        tryVerify(function() { return currentScreen() === "Connect" }, 5000, "the screen stayed")
        tryCompare(viewmodel.selectedLocationRaw, "code", "se1", 3000)
        // Every location selected since the click is the one clicked (the screen logs no pick
        // of its own; the view model logs each selection).
        var selections = harness.log().filter(function(line) {
            return line.indexOf("Model::setSelectedLocation") >= 0
        })
        verify(selections.length > 0, "nothing selected")
        for (var i = 0; i < selections.length; ++i)
            verify(selections[i].indexOf("Sweden - Stockholm") >= 0, selections[i])
        verifyNoWarnings()
    }
}
