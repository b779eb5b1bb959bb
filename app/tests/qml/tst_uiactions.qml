import QtQuick 2.11
import QtTest 1.2
import Zavix.Domain 1.0
import "servicedocuments.js" as Docs

// What a user does in the standard skin, over the real view model and the local service's
// documents: the sign-in fields, the favourite star, the news badge that clears after
// reading, downloaded text shown as text and links opened only through the view model, the
// port selector refusing UDP while a V2Ray proxy is on, and an option switch showing what the
// option kept when the system refused the change.
UiTestCase {
    name: "UiActions"

    readonly property var withV2Ray: { "v2ray.exe": "" }

    Timer { id: secondClick; interval: 150; property var action; onTriggered: action() }
    // Steps acted out while the GUI thread waits (a location switch): each acts once its
    // condition holds, in order (looked at every 20 ms).
    Timer {
        id: steps
        property var list: []
        interval: 20
        repeat: true
        onTriggered: {
            while (list.length > 0 && list[0].until()) {
                var step = list.shift()
                step.act()
            }
            if (list.length === 0)
                stop()
        }
    }

    // The window over a model that fetched the documents of `routes` at start.
    function openStarted(routes, settings, state) {
        closeUi()
        harness.setRoutes(routes)
        harness.rebuild({ "settings": settings || {}, "state": state || {}, "files": withV2Ray })
        verify(harness.startModel())
        tryVerify(function() { return viewmodel.locationsReceived }, 20000, "no catalogue")
        harness.clearLog()
        window = Qt.createComponent("qrc:/qml/main.qml").createObject(null)
        tryVerify(function() { return currentPage() !== null }, 10000, "no first page")
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000)
    }

    function selectRow(selector, caption) {
        var row = selectorRow(selector, caption)
        verify(row !== null, "no row " + caption)
        return row
    }

    function test_sign_in_fields() {
        openUi({ "files": withV2Ray }, Constants.SkinType_standart)
        openPage("footerPreferences", "Preferences")
        var user = named("Input_Username", currentPage())
        var password = named("Input_Password", currentPage())
        compare(password.field.echoMode, TextInput.Password)

        click(user.field)
        typeText("alice")
        compare(viewmodel.username, "alice")
        click(password.field)
        typeText("zavix-pass")
        compare(viewmodel.userpassword, "zavix-pass")
        compare(password.text, "zavix-pass")
        // Shown as bullets: no glyph of the password is drawn.
        verify(password.field.displayText.indexOf("z") < 0)
        verifyNoWarnings()
    }

    function test_favorite_star() {
        openUi({ "files": withV2Ray }, Constants.SkinType_standart)
        click(named("locationBox"))
        var selector = waitForSelector("locationSelector")
        var row = selectRow(selector, "Germany - Frankfurt")
        verify(!row.favorite)
        var star = findItem(row, function(item) { return item.cursorShape === Qt.PointingHandCursor && item.width < row.width / 4 })
        click(star)
        var location = Docs.items(viewmodel.locations).filter(function(l) { return l.code === "de1" })[0]
        tryVerify(function() { return location.favorite }, 2000, "the star did not mark the location")
        // Read through the model's data() by script, the items still belong to their list.
        gc()
        verify(Docs.items(viewmodel.locations).length === 12)
        tryVerify(function() { return row.favorite }, 2000, "the star is not shown filled")
        verify(harness.settingsFile()["favorite"].indexOf("de1") >= 0, "not stored: " + harness.settingsFile()["favorite"])
        // The favourites list shows it.
        click(withText(qsTr("Favorites"), selector))
        tryVerify(function() {
            return findItem(selector, function(item) {
                return item.caption === "Germany - Frankfurt" && item.favoriteClicked !== undefined && isShown(item)
            }) !== null
        }, 3000, "not in the favourites list")
        verifyNoWarnings()
    }

    // Served news up to id 7, the last one seen 4: the badge says 3 until the news page has been
    // read for 3 s.
    function test_news_badge() {
        openStarted(Docs.goodRoutes(), { "lastNotifiedNewsId": "4" })
        tryCompare(viewmodel, "newsAttentionCounter", 3, 10000)
        var badge = named("badge", named("footerNews"))
        verify(isShown(badge))
        verify(withText("3", badge) !== null)
        openPage("footerNews", "News")
        wait(2000)
        verify(isShown(badge), "the badge went before the news were read")
        tryVerify(function() { return !isShown(badge) }, 2500, "the badge stayed")
        compare(harness.settingsFile()["lastNotifiedNewsId"], "7")
        verifyNoWarnings()
    }

    // Downloaded texts are shown as they are, never as markup; nothing is fetched for them; a
    // news entry opens its address through the view model.
    function test_downloaded_text_is_plain() {
        var image = "https://geo.zavix.net/geo/pixel.png"
        var markup = "<b>Bold</b> <img src=\"" + image + "\">"
        var routes = Docs.goodRoutes()
        routes[Docs.api + "latest-news.json"] = Docs.ok([
            { id: "9", title: markup, date: "5/10/2016", url: "https://www.zavix.net/news/9" }])
        routes["geo.zavix.net/geo/"] = Docs.ok({ ip: "203.0.113.7", country_name: markup })
        routes["geo.zavix.net/geo/pixel.png"] = { body: "not an image" }
        openStarted(routes)
        tryCompare(viewmodel, "externalCountry", markup, 10000)
        verify(withText(markup, currentPage()) !== null, "the country is not shown as text")
        openPage("footerNews", "News")
        var text = withText(markup, currentPage())
        verify(text !== null, "the news text is not shown as text")
        compare(text.textFormat, Text.PlainText)
        harness.clearOpenedUrls()
        click(text)
        tryVerify(function() { return harness.openedUrls().length === 1 }, 2000, "the news address was not opened")
        compare(harness.openedUrls()[0], "https://www.zavix.net/news/9")
        wait(200)
        compare(harness.requestCount(image), 0)
        verifyNoWarnings()
    }

    // A toast shows what OpenVPN, its server or a failed download said as text: no markup drawn,
    // nothing fetched.
    function test_toast_text_from_peers_is_plain() {
        var image = "https://geo.zavix.net/geo/pixel.png"
        var markup = "<b>Bold</b> <img src=\"" + image + "\">"
        var routes = Docs.goodRoutes()
        routes["geo.zavix.net/geo/pixel.png"] = { body: "not an image" }
        openStarted(routes)
        var box = named("messageBox")
        viewmodel.onConnectionError("AUTH_FAILED " + markup)
        tryVerify(function() { return box.visible }, 5000, "no toast")
        var shown = findItem(box, function(item) {
            return item.visible && item.text !== undefined && item.textFormat === Text.StyledText
                && String(item.text).indexOf("AUTH_FAILED") >= 0
        })
        verify(shown !== null, "no message")
        compare(shown.text, "AUTH_FAILED " + markup.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                .replace(/>/g, "&gt;").replace(/"/g, "&quot;"))
        click(box)
        tryVerify(function() { return !box.visible }, 2000, "the toast stayed")

        viewmodel.showToast("Get locations errors", markup)
        tryVerify(function() { return box.visible }, 5000, "no toast")
        var details = withText(markup, box)
        verify(details !== null, "the details are not shown as text")
        compare(details.textFormat, Text.PlainText)
        wait(200)
        compare(harness.requestCount(image), 0)
        click(box)
        verifyNoWarnings()
    }

    // A message longer than the window keeps the box inside the window; the rest is reached by
    // scrolling it.
    function test_long_toast_scrolls() {
        openUi({ "files": withV2Ray }, Constants.SkinType_standart)
        var lines = []
        for (var i = 1; i <= 80; ++i)
            lines.push("Error transferring https://api" + i + ".zavix.net/api/locations-desktop.json")
        viewmodel.showToast("Get locations errors", lines.join("\n"))
        var box = named("messageBox")
        tryVerify(function() { return box.visible }, 5000, "no toast")
        var scroll = named("messageScroll", box)
        var rect = scroll.parent
        // Slid in to its place (0.7 of the room left above it, as the box puts it).
        tryVerify(function() { return Math.abs(rect.y - 0.7 * (box.height - rect.height) / 2) < 0.5 },
                  5000, "the box did not slide in")
        verify(rect.y >= 0 && rect.y + rect.height <= box.height,
               "the box leaves the window: " + rect.y + " + " + rect.height + " > " + box.height)
        verify(scroll.contentHeight > scroll.height, "nothing to scroll")
        verify(scroll.interactive)
        var last = withText(lines.join("\n"), box)
        verify(last !== null, "the details are not shown")
        mouseWheel(scroll, scroll.width / 2, scroll.height / 2, 0, -120 * 50)
        tryVerify(function() { return scroll.contentY > 0 }, 2000, "the box does not scroll")
        tryVerify(function() { return scroll.atYEnd }, 3000, "the end is not reached")
        click(box)
        tryVerify(function() { return !box.visible }, 2000, "the toast stayed")
        // A short one afterwards starts at its top and needs no scrolling.
        viewmodel.showToast("VPN disconnected")
        tryVerify(function() { return box.visible }, 5000, "no toast")
        compare(scroll.contentY, 0)
        tryVerify(function() { return !scroll.interactive }, 2000, "a short message scrolls")
        click(box)
        verifyNoWarnings()
    }

    // With a V2Ray proxy on, the UDP ports cannot be chosen; a TCP port can.
    function test_port_selector_refuses_udp_with_v2ray() {
        openUi({ "files": withV2Ray }, Constants.SkinType_standart)
        openPage("footerAdvanced", "Advanced")
        click(named("proxyBox", currentPage()))
        var proxies = waitForSelector("proxySelector")
        click(selectRow(proxies, "Cloudflare"))
        waitForSelectorHidden("proxySelector")
        compare(viewmodel.selectedProxyLocationRaw.id, "cfproxy")
        verify(viewmodel.v2RayProxyEnabled)
        var port = viewmodel.selectedPortRaw.id
        verify(port.indexOf("TCP-") === 0, "a V2Ray proxy kept the UDP port " + port)

        click(named("portBox", currentPage()))
        var ports = waitForSelector("portSelector")
        var udp = selectRow(ports, "UDP-4431")
        verify(!udp.available)
        mouseClick(udp)
        wait(200)
        compare(viewmodel.selectedPortRaw.id, port)
        verify(shownSelector("portSelector") !== null, "a refused row closed the selector")
        // The shown rows follow the proxy: without one the UDP port can be chosen again.
        viewmodel.userSelectProxyLocationById("1")
        tryVerify(function() { return udp.available }, 2000, "the UDP row stayed refused without a proxy")
        click(selectRow(ports, "TCP-1995"))
        waitForSelectorHidden("portSelector")
        compare(viewmodel.selectedPortRaw.id, "TCP-1995")
        verifyNoWarnings()
    }

    // "Launch on system start" when the task tool refuses to make the task: the switch shows
    // what was asked while the task is asked for, then goes back to off, as the option stays.
    function test_launch_on_system_start_refused() {
        openUi({ "state": { "schtasks": { "deny": ["create"] } }, "files": withV2Ray }, Constants.SkinType_standart)
        openPage("footerPreferences", "Preferences")
        var row = withText("Launch on system start", currentPage())
        verify(!row.checkBox.checked)
        harness.clearJournal()
        click(row.checkBox)
        compare(row.checkBox.checked, true)
        tryVerify(function() {
            return harness.journal("schtasks").some(function(entry) { return entry.args.indexOf("/Create") >= 0 })
        }, 5000, "no task was asked for")
        tryCompare(row.checkBox, "checked", false, 5000)
        compare(viewmodel.optionLaunchOnSystemStart.value, false)
        verify(harness.settingsFile()["LaunchAtStartup"] !== "true")
        verify(!harness.startupTaskExists())
        // Allowed now: the switch stays on.
        harness.setState({ "schtasks": { "deny": [] } })
        click(row.checkBox)
        tryVerify(function() { return viewmodel.optionLaunchOnSystemStart.value }, 5000)
        compare(row.checkBox.checked, true)
        verify(harness.startupTaskExists())
        verifyNoWarnings()
    }

    // Picking a location in the selector selects it, closes the selector and shows it (with
    // "Auto-connect when choosing new location" off: no connection is asked for).
    function test_pick_location() {
        openUi({ "settings": { "ConnectWhenChoosingNewLocation": false }, "files": withV2Ray },
               Constants.SkinType_standart)
        click(named("locationBox"))
        var selector = waitForSelector("locationSelector")
        click(selectRow(selector, "Germany - Frankfurt"))
        waitForSelectorHidden("locationSelector")
        tryCompare(viewmodel.selectedLocationRaw, "code", "de1", 5000)
        compare(named("locationBox").text, "Germany - Frankfurt")
        verify(harness.logCount("SELECTED: de1") === 1)
        compare(harness.openVpnStarts().length, 0)
        verifyNoWarnings()
    }

    // Connect with a user name but no password: the preferences page and a toast; nothing is
    // asked of the connection.
    function test_empty_password_toast() {
        openUi({ "files": withV2Ray }, Constants.SkinType_standart)
        viewmodel.username = "zavix-user"
        viewmodel.userpassword = ""
        click(named("connectButton"))
        var box = named("messageBox")
        tryVerify(function() { return box.visible }, 5000, "no toast")
        verify(withText("Password name not specified", box) !== null
               || box.messageText === "Password name not specified", "toast: " + box.messageText)
        tryVerify(function() { return currentScreen() === "Preferences" }, 5000, "not on the preferences page")
        compare(viewmodel.connectionState, Constants.ConnectState_Disconnected)
        compare(harness.openVpnStarts().length, 0)
        // A click anywhere closes it.
        click(box)
        tryVerify(function() { return !box.visible }, 2000, "the toast stayed")
        verifyNoWarnings()
    }

    // The promise timer compiles its texts as code: only a bare call of a function without
    // arguments passes, so no caption or code can become code.
    function test_promise_timer_runs_plain_calls_only_data() {
        return [
            { tag: "two statements", text: "completeScrollToCurrentLocation(); Qt.quit()" },
            { tag: "an argument", text: "userSelectLocationById(\"nl3\")" },
            { tag: "a member call", text: "Qt.quit()" },
            { tag: "markup", text: "}} Item { Component.onCompleted: Qt.quit() } Item {{" },
            { tag: "empty", text: "" }
        ]
    }

    function test_promise_timer_runs_plain_calls_only(data) {
        var timer = Qt.createComponent("qrc:/qml/components/PromiseTimer.qml").createObject(idUiTestHost)
        verify(timer !== null)
        harness.clearLog()
        timer.executePromise(data.text)
        wait(50)
        compare(timer.executeCount, 0)
        compare(timer.item, null)
        compare(harness.logCount("PromiseTimer refuses a text that is not a plain call"), 1)
        timer.destroy()
    }

    Item {
        id: idUiTestHost
    }

    // While connected (through the remote-access stand-in, whose hang-up takes a while, so the
    // switch waits), a double click on a location row of either skin's list: the first click
    // picks, the second reaches a list that is going away. The program goes on and ends
    // connected to the pick, dialled once more.
    function test_double_click_location_during_switch_data() {
        return [
            { tag: "standard skin", skin: Constants.SkinType_standart },
            { tag: "light skin", skin: Constants.SkinType_light }
        ]
    }

    function test_double_click_location_during_switch(data) {
        openUi({ "files": withV2Ray }, data.skin)
        harness.setRasScript({ "hangUpDelayMs": 800 })
        viewmodel.userSelectProtocolById(Constants.ProtocolType_PPTP)
        harness.selectLocation("nl3")
        viewmodel.username = "zavix-user"
        viewmodel.userpassword = "zavix-pass"
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", Constants.ConnectState_Connected, 5000)
        var dials = function() {
            return harness.rasJournal().filter(function(line) { return line.startsWith("RasDialW") }).length
        }
        compare(dials(), 1)

        var row
        if (data.skin === Constants.SkinType_light) {
            click(withText(viewmodel.selectedLocationRaw.caption, currentPage()))
            tryVerify(function() { return currentScreen() === "Location" }, 5000, "no location screen")
            row = findItem(currentPage(), function(item) {
                return item.caption === "Germany - Frankfurt" && item.favoriteClicked !== undefined
            })
        } else {
            click(named("locationBox"))
            row = selectRow(waitForSelector("locationSelector"), "Germany - Frankfurt")
        }
        verify(row !== null, "no row")
        var at = row.mapToItem(window.contentItem, row.width / 2, row.height / 2)
        // The second click 150 ms after the first, delivered from the event loop, as the user's
        // is: inside the waits of the switch once it runs.
        secondClick.action = function() { mouseClick(window.contentItem, at.x, at.y) }
        secondClick.start()
        mouseClick(window.contentItem, at.x, at.y)
        tryVerify(function() { return !secondClick.running && dials() === 2 }, 8000, "no second dial")
        tryCompare(viewmodel, "connectionState", Constants.ConnectState_Connected, 5000)
        tryCompare(viewmodel, "changingLocationFlag", false, 3000)
        compare(viewmodel.selectedLocationRaw.code, "de1")
        compare(viewmodel.connection.locationRaw.code, "de1")
        compare(dials(), 2)
        verifyNoWarnings()
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", Constants.ConnectState_Disconnected, 5000)
    }

    // Connected through the remote-access stand-in (its hang-up takes a while, so a switch
    // waits), on the page that shows the options and the protocol.
    function openConnected(skin, hangUpDelayMs) {
        openUi({ "files": withV2Ray }, skin)
        harness.setRasScript({ "hangUpDelayMs": hangUpDelayMs })
        viewmodel.userSelectProtocolById(Constants.ProtocolType_PPTP)
        harness.selectLocation("nl3")
        viewmodel.username = "zavix-user"
        viewmodel.userpassword = "zavix-pass"
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", Constants.ConnectState_Connected, 5000)
        openAdvanced(skin)
        harness.clearLog()
    }

    function switchRunning() {
        return harness.logCount("selectLocationWithConnect(Location::Ptr) P1") >= 1
            && harness.logCount("selectLocationWithConnect(Location::Ptr) P7") === 0
    }

    function openAdvanced(skin) {
        // The pick of a location shows the standard skin's connect page; the light skin stays.
        tryVerify(function() { return currentPage() !== null }, 5000, "no page")
        if (currentScreen() === "Advanced")
            return
        if (skin === Constants.SkinType_light) {
            click(withText("ADVANCED", currentPage()))
            tryVerify(function() { return currentScreen() === "Advanced" }, 5000, "no advanced screen")
        } else {
            openPage("footerAdvanced", "Advanced")
        }
    }

    // The switch of the option row with this caption on the page shown.
    function optionBox(skin, caption) {
        var box = findItem(currentPage(), function(item) {
            return (item.text === caption || item.caption === caption) && isShown(item)
                && (item.checked !== undefined || item.checkBox !== undefined)
        })
        verify(box !== null, "no option row " + caption)
        return box.checkBox !== undefined ? box.checkBox : box
    }

    function switchOver() {
        tryCompare(viewmodel, "connectionState", Constants.ConnectState_Connected, 10000)
        tryCompare(viewmodel, "changingLocationFlag", false, 3000)
        tryVerify(function() { return Object.keys(viewmodel.heldChoices).length === 0 }, 3000)
        compare(viewmodel.selectedLocationRaw.code, "de1")
    }

    // An option's switch clicked once or twice while a location switch holds its change back:
    // it shows each click's value at once (the option keeps its own until the switch is over),
    // and the option ends with the last click's value, which the switch shows.
    function test_option_switch_during_location_switch_data() {
        return [
            { tag: "standard skin, one click", skin: Constants.SkinType_standart, clicks: 1 },
            { tag: "standard skin, two clicks", skin: Constants.SkinType_standart, clicks: 2 },
            { tag: "light skin, one click", skin: Constants.SkinType_light, clicks: 1 },
            { tag: "light skin, two clicks", skin: Constants.SkinType_light, clicks: 2 }
        ]
    }

    function test_option_switch_during_location_switch(data) {
        openConnected(data.skin, 1500)
        var option = viewmodel.optionProtocolPortOnConnectPage
        var caption = "Protocol/Port selection in Connect tab"
        var box = optionBox(data.skin, caption)
        var before = option.value
        compare(box.checked, before)
        var shown = []
        var clickedAt = 0
        var clickOnce = function() {
            click(box)
            clickedAt = Date.now()
            shown.push(box.checked)
            // Held while the switch runs.
            compare(option.value, before)
        }
        var list = [{ until: switchRunning, act: clickOnce }]
        if (data.clicks === 2)
            list.push({ until: function() { return Date.now() - clickedAt >= 150 }, act: clickOnce })
        list.push({ until: function() { return true }, act: function() { verify(switchRunning(), "the clicks came after the switch") } })
        steps.list = list
        steps.start()
        // From the tray's menu, which leaves the advanced page shown (a pick in the location
        // list shows the connect page).
        harness.trayPickLocation("de1")
        tryVerify(function() { return !steps.running }, 8000, "the steps did not run")
        var wanted = data.clicks === 1 ? !before : before
        compare(shown, data.clicks === 1 ? [!before] : [!before, before])
        switchOver()
        compare(option.value, wanted)
        openAdvanced(data.skin)
        box = optionBox(data.skin, caption)
        compare(box.checked, wanted)
        // The switch follows the option again.
        option.value = !wanted
        compare(box.checked, !wanted)
        verifyNoWarnings()
    }

    // The protocol picked once or twice while a location switch holds the pick back: the box and
    // the selector show each pick at once, and the last pick is the one made.
    function test_protocol_pick_during_location_switch_data() {
        return [
            { tag: "one pick", picks: ["OpenVPN 256-bit"], wanted: Constants.ProtocolType_OPENVPN256 },
            { tag: "two picks", picks: ["OpenVPN 256-bit", "OpenVPN 128-bit"],
              wanted: Constants.ProtocolType_OPENVPN128 }
        ]
    }

    function test_protocol_pick_during_location_switch(data) {
        openConnected(Constants.SkinType_standart, 3000)
        var protocolBox = named("protocolBox", currentPage())
        compare(protocolBox.text, "PPTP (insecure)")
        var list = []
        data.picks.forEach(function(caption, i) {
            list.push({ until: i === 0 ? switchRunning : function() { return shownSelector("protocolSelector") === null },
                        act: function() { click(protocolBox) } })
            list.push({ until: function() { return shownSelector("protocolSelector") !== null },
                        act: function() {
                            var selector = shownSelector("protocolSelector")
                            click(selectRow(selector, caption))
                            compare(protocolBox.text, caption)
                            compare(viewmodel.selectedProtocolRaw.id, Constants.ProtocolType_PPTP)
                            verify(switchRunning(), "picked after the switch")
                        } })
        })
        steps.list = list
        steps.start()
        // From the tray's menu: the advanced page stays shown.
        harness.trayPickLocation("de1")
        tryVerify(function() { return !steps.running }, 10000, "the picks did not run")
        switchOver()
        compare(viewmodel.selectedProtocolRaw.id, data.wanted)
        openAdvanced(Constants.SkinType_standart)
        compare(named("protocolBox", currentPage()).text, data.picks[data.picks.length - 1])
        verifyNoWarnings()
    }
}
