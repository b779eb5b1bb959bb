// Connection control of the view model over the stand-ins, with the remote-access protocols
// (whose stand-in dials in the process) where a tunnel is needed: the connect button's checks,
// the files a connect writes, the reactions to drops and errors, the reconnect after sleep,
// location switching, the tray's kill-switch entry, the waits of the GUI thread and a click
// that arrives during one, the start-up connect decision, quitting and shutting down.
// Real OpenVPN tunnels: tst_modeltunnel.qml.
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelConnection"

    readonly property int disconnected: 1
    readonly property int connected: 2
    readonly property int connecting: 3
    readonly property int pptp: 7
    readonly property int ikev2: 2
    readonly property int openVpn128: 6

    readonly property var regions: [{ id: "eu", caption: "Europe" }, { id: "am", caption: "America" }]
    readonly property var catalogue: [
        { code: "nl3", caption: "Netherlands - Amsterdam", host: "198.18.1.1", region: "eu" },
        { code: "de1", caption: "Germany - Frankfurt", host: "198.18.2.1", region: "eu" },
        { code: "us1", caption: "United States - New York", host: "198.18.7.1", region: "am" },
        { code: "bad", caption: "Badland", host: "198.18.3.1\nscript-security 2", region: "eu" },
        { code: "ike-nl", caption: "Netherlands IKEv2", host: "198.18.1.1", region: "eu",
          type: "ike", remoteIdentifier: "ike.example" },
        { code: "ike-bad", caption: "Badland IKEv2", host: "198.18.3.1", region: "eu",
          type: "ike", remoteIdentifier: "ike.example\r\nx" }
    ]
    readonly property var halfRoutes: [
        { dest: "0.0.0.0", prefix: 1, nextHop: "0.0.0.0", ifIndex: 1, metric: 150, protocol: 3 },
        { dest: "128.0.0.0", prefix: 1, nextHop: "0.0.0.0", ifIndex: 1, metric: 150, protocol: 3 }
    ]

    SignalSpy { id: toasts; signalName: "qmlShowToast" }
    SignalSpy { id: preferencesPage; signalName: "goPreferencesPage" }
    SignalSpy { id: connectPage; signalName: "goConnectPage" }
    SignalSpy { id: visualStates; signalName: "visualConnectionStateChanged" }

    // Acts during a wait of the GUI thread, as a click or a pick would.
    Timer { id: during; property var action; onTriggered: action() }
    // The same, once `condition` holds (looked at every 20 ms while the GUI thread waits).
    Timer {
        id: once
        property var condition
        property var action
        interval: 20
        repeat: true
        onTriggered: {
            if (condition()) {
                stop()
                action()
            }
        }
    }

    // A fresh model with the catalogue applied, credentials typed in and the given protocol
    // chosen; the remote-access stand-in back at its defaults with `dial` as its script.
    function start(seed, protocolType, dial) {
        during.stop()
        once.stop()
        harness.rebuild(seed || {})
        harness.setRasScript(dial || {})
        viewmodel.updateV2RayProxyEnabled()
        viewmodel.dnsFilteringUpdate()
        harness.setCatalogue(catalogue, regions)
        harness.setProxyLocations([{ id: "1", caption: "None (disabled)" },
                                   { id: "2", caption: "Your own local SOCKS5 proxy" }])
        viewmodel.configureConnectionSettings(0)
        if (protocolType)
            viewmodel.userSelectProtocolById(protocolType)
        viewmodel.username = "zavix-user"
        viewmodel.userpassword = "zavix-pass"
        for (var spy of [toasts, preferencesPage, connectPage, visualStates]) {
            spy.target = viewmodel
            spy.clear()
        }
        harness.clearLog()
        harness.clearJournal()
    }

    function dials() {
        return harness.rasJournal().filter(function(line) { return line.startsWith("RasDialW") })
    }

    function toastTexts() {
        var texts = []
        for (var i = 0; i < toasts.count; ++i)
            texts.push(toasts.signalArguments[i][0])
        return texts
    }

    function routesWithHalves() {
        return harness.state().routes.concat(halfRoutes)
    }

    function hasHalfRoutes() {
        return harness.state().routes.some(function(r) { return r.prefix === 1 })
    }

    function connectAndWait() {
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "visualConnectionState", connected, 5000)
        tryCompare(viewmodel, "connectionState", connected)
    }

    // Every check that ends a click before anything is asked of the worker.
    function test_connectChecks_data() {
        return [
            { tag: "no user name", user: "", toast: "User name not specified", preferences: 1 },
            { tag: "no password", password: "", toast: "Password name not specified",
              preferences: 1 },
            { tag: "no location", location: "", toast: "Location not selected" },
            { tag: "server address with a line break", protocol: openVpn128, location: "bad",
              toast: "This location's server address is not valid." },
            { tag: "dial target with a line break", protocol: ikev2, location: "ike-bad",
              toast: "This location's server address is not valid." }
        ]
    }

    function test_connectChecks(data) {
        start({}, data.protocol || pptp)
        if (data.user !== undefined)
            viewmodel.username = data.user
        if (data.password !== undefined)
            viewmodel.userpassword = data.password
        if (data.location !== undefined)
            harness.selectLocation(data.location)
        viewmodel.vpnConnectDisconnect()
        compare(toasts.count, 1)
        verify(toastTexts()[0].startsWith(data.toast), toastTexts()[0])
        compare(preferencesPage.count, data.preferences || 0)
        wait(300)
        compare(harness.logCount("TRY CONNECT IN SEPARATE THREAD"), 0)
        compare(harness.openVpnStarts(), [])
        compare(dials(), [])
        verify(!harness.fileExists("config.ovpn"))
        compare(viewmodel.connectionState, disconnected)
    }

    // A configuration file that cannot be written stops the connect, and the toast names the
    // file and the system's reason (here a folder in its place), not only that it failed.
    function test_unwritableConfigurationSaysWhy_data() {
        return [
            { tag: "OpenVPN configuration", file: "config.ovpn",
              toast: "Can't write the OpenVPN configuration" },
            { tag: "V2Ray configuration", file: "proxy.json", proxy: true,
              toast: "Can't configure v2ray" }
        ]
    }

    function test_unwritableConfigurationSaysWhy(data) {
        start({}, openVpn128)
        if (data.proxy) {
            harness.setProxyLocations([{ id: "1", caption: "None (disabled)" },
                                       { id: "px1", caption: "Proxy", address: "198.18.9.1",
                                         port: "443", userid: "user-id", alterid: "0",
                                         path: "/ray" }])
            viewmodel.userSelectProxyLocationById("px1")
            viewmodel.updateV2RayProxyEnabled()
        }
        harness.selectLocation("nl3")
        harness.removeFile(data.file)
        verify(harness.writeFile(data.file + "/in-the-way", "x"))
        viewmodel.vpnConnectDisconnect()
        var details = toasts.count === 1 ? toasts.signalArguments[0][1] : ""
        verify(harness.removeFile(data.file))
        compare(toastTexts(), [data.toast])
        verify(details.startsWith(harness.programDir() + "/" + data.file + ": "), details)
        verify(details.length > harness.programDir().length + data.file.length + 3, details)
        compare(harness.openVpnStarts(), [])
        compare(viewmodel.connectionState, disconnected)
    }

    // PPTP, L2TP and IKEv2 need no OpenVPN configuration; a stale V2Ray one is removed.
    function test_rasConnectWritesNoOpenVpnFile_data() {
        return [
            { tag: "PPTP", protocol: pptp, location: "nl3", target: "198.18.1.1" },
            { tag: "IKEv2", protocol: ikev2, location: "ike-nl", target: "ike.example" }
        ]
    }

    function test_rasConnectWritesNoOpenVpnFile(data) {
        start({}, data.protocol)
        harness.selectLocation(data.location)
        harness.writeFile("config.ovpn", "remote 192.0.2.1\n")
        harness.writeFile("proxy.json", "{}")
        connectAndWait()
        compare(harness.rasEntry().phoneNumber, data.target)
        compare(viewmodel.connection.connectionHost, data.target)
        compare(harness.readFile("config.ovpn"), "remote 192.0.2.1\n")
        verify(!harness.fileExists("proxy.json"))
        compare(harness.openVpnStarts(), [])

        // The user's own disconnect is no error.
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", disconnected, 5000)
        wait(200)
        compare(toastTexts(), [])
    }

    function test_dropShowsToast() {
        start({}, pptp)
        connectAndWait()
        harness.dropRasLinks()
        tryCompare(viewmodel, "connectionState", disconnected, 5000)
        tryVerify(function() { return toastTexts().indexOf("VPN disconnected") >= 0 })
        compare(harness.logCount("onDisconnected() with Error"), 1)
    }

    // Resume reaches the model as the system layer's signal, or as Windows sends it: a power
    // message through the native event filter (18 automatic, 7 after a user's action).
    function test_resumeReconnectsOnce_data() {
        var signal = function() { harness.raiseResume() }
        var automatic = function() { verify(!harness.sendPowerMessage(18)) }
        var byUser = function() { verify(!harness.sendPowerMessage(7)) }
        return [
            { tag: "two resumes within the de-bounce", option: true, resume: [signal, signal],
              dials: 2, skipped: 1 },
            { tag: "option off", option: false, resume: [signal, signal], dials: 1, skipped: 0 },
            { tag: "power messages", option: true, resume: [automatic, byUser], dials: 2,
              skipped: 1, messages: 2 }
        ]
    }

    function test_resumeReconnectsOnce(data) {
        start({ settings: { forceReconnectOnSleepResume: data.option,
                            ReconnectOnSleepResumeDelaySec: "0",
                            ReconnectOnSleepResumeConnectDelaySec: "0" } }, pptp)
        connectAndWait()
        for (var resume of data.resume)
            resume()
        tryVerify(function() { return dials().length === data.dials }, 5000)
        tryCompare(viewmodel, "connectionState", connected, 5000)
        wait(800)
        compare(dials().length, data.dials)
        compare(harness.logCount("skip extra notification"), data.skipped)
        compare(harness.logCount("RESUME..."), data.messages || 0)
        compare(viewmodel.changingLocationFlag, false)
    }

    // While the reconnect after sleep pauses between its disconnect and its connect, the user
    // picks a location or clicks connect: that replaces the reconnect, which gives up; the
    // tunnel ends up at the pick.
    function test_actionDuringResumePause_data() {
        return [
            { tag: "list pick", action: function() { viewmodel.userSelectLocationById("de1") },
              selected: "de1", target: "198.18.2.1" },
            { tag: "tray pick", action: function() { harness.trayPickLocation("de1") },
              selected: "de1", target: "198.18.2.1" },
            { tag: "connect button", action: function() { viewmodel.vpnConnectDisconnect() },
              selected: "nl3", target: "198.18.1.1" }
        ]
    }

    function test_actionDuringResumePause(data) {
        start({ settings: { forceReconnectOnSleepResume: true,
                            ReconnectOnSleepResumeDelaySec: "0",
                            ReconnectOnSleepResumeConnectDelaySec: "2" } }, pptp)
        harness.selectLocation("nl3")
        connectAndWait()
        once.condition = function() {
            return harness.logCount("selectLocationWithConnect with connect delay") === 1
                && viewmodel.changingLocationFlag && viewmodel.connectionState === disconnected
        }
        once.action = data.action
        once.start()
        harness.raiseResume()
        tryVerify(function() { return harness.logCount("given up: the user acted meanwhile") === 1 },
                  10000, "the reconnect went on")
        verify(!once.running, "no pause seen")
        tryCompare(viewmodel, "connectionState", connected, 5000)
        wait(500)
        compare(viewmodel.connectionState, connected)
        compare(dials().length, 2)
        compare(viewmodel.selectedLocationRaw.code, data.selected)
        compare(harness.rasEntry().phoneNumber, data.target)
        tryCompare(viewmodel, "changingLocationFlag", false, 2000)
    }

    // A tray pick while the close path or the session's end takes the tunnel down: nothing
    // connects, neither then nor after the close or the session's end was agreed.
    function test_pickWhileClosing_data() {
        return [
            { tag: "close", close: function() {
                harness.answerDialogs("")
                return harness.beforClosing() ? 1 : 0
            } },
            { tag: "session end", close: function() { return harness.sendSessionEndQuery() } }
        ]
    }

    function test_pickWhileClosing(data) {
        start({}, pptp, { hangUpDelayMs: 800 })
        harness.selectLocation("nl3")
        connectAndWait()
        once.condition = function() { return viewmodel.connectionState !== connected }
        once.action = function() { harness.trayPickLocation("de1") }
        once.start()
        compare(data.close(), 1)
        verify(!once.running, "no pick during the wait")
        tryCompare(viewmodel, "connectionState", disconnected, 3000)
        compare(harness.logCount("the program closes or the session ends"), 1)
        wait(1000)
        compare(viewmodel.connectionState, disconnected)
        compare(dials().length, 1)
        compare(harness.logCount("TRY CONNECT IN SEPARATE THREAD"), 1)
        // Asked again afterwards (a queued connect, the button): still nothing.
        viewmodel.vpnConnectDisconnect()
        wait(300)
        compare(dials().length, 1)
        compare(viewmodel.connectionState, disconnected)
    }

    // A pick in the list while connected: disconnect, select, connect again, without showing
    // the gap between the tunnels.
    function test_switchWhileConnected() {
        start({}, pptp)
        harness.selectLocation("nl3")
        connectAndWait()
        visualStates.clear()
        viewmodel.userSelectLocationById("us1")
        compare(connectPage.count, 1)
        compare(viewmodel.selectedLocationRaw.code, "us1")
        tryCompare(viewmodel, "connectionState", connected, 5000)
        tryCompare(viewmodel, "visualConnectionState", connected)
        compare(dials().length, 2)
        compare(harness.rasEntry().phoneNumber, "198.18.7.1")
        for (var i = 0; i < visualStates.count; ++i)
            verify(visualStates.signalArguments[i][0] !== disconnected, "Disconnected was shown")
        tryCompare(viewmodel, "changingLocationFlag", false, 2000)
        verify(harness.logCount("P2") >= 1 && harness.logCount("P6") === 1)

        // The same location again starts nothing.
        harness.clearLog()
        viewmodel.userSelectLocationById("us1")
        wait(300)
        compare(harness.logCount("P1"), 0)
        compare(connectPage.count, 1)
        compare(dials().length, 2)
    }

    function test_pickWithoutAutoConnect() {
        start({ settings: { ConnectWhenChoosingNewLocation: false } }, pptp)
        viewmodel.userSelectLocationById("us1")
        compare(viewmodel.selectedLocationRaw.code, "us1")
        compare(connectPage.count, 0)
        wait(300)
        compare(dials(), [])
    }

    function test_pickDeferredAndEmpty() {
        start({}, pptp)
        viewmodel.userSelectLocationById("de1", true)
        compare(viewmodel.selectedLocationRaw.code, "nl3")
        tryVerify(function() { return viewmodel.selectedLocationRaw.code === "de1" })
        tryCompare(viewmodel, "connectionState", connected, 5000)

        harness.clearLog()
        harness.trayPickLocation("nowhere")
        compare(harness.logCount("empty location object"), 1)
        compare(viewmodel.selectedLocationRaw.code, "de1")
    }

    // While a switch waits for the old tunnel to go, the user acts again.
    function test_actionDuringSwitch_data() {
        return [
            { tag: "connect button: stop", action: function() { viewmodel.vpnConnectDisconnect() },
              state: disconnected, dials: 1, selected: "us1" },
            { tag: "another pick: the switch goes there",
              action: function() { viewmodel.userSelectLocationById("de1") },
              state: connected, dials: 2, selected: "de1", target: "198.18.2.1" },
            { tag: "tray pick: the switch goes there",
              action: function() { harness.trayPickLocation("de1") },
              state: connected, dials: 2, selected: "de1", target: "198.18.2.1" }
        ]
    }

    function test_actionDuringSwitch(data) {
        start({}, pptp, { hangUpDelayMs: 800 })
        harness.selectLocation("nl3")
        connectAndWait()
        during.interval = 250
        during.action = data.action
        during.start()
        viewmodel.userSelectLocationById("us1")
        tryCompare(viewmodel, "connectionState", data.state, 8000)
        wait(500)
        compare(viewmodel.connectionState, data.state)
        compare(dials().length, data.dials)
        compare(viewmodel.selectedLocationRaw.code, data.selected)
        if (data.target)
            compare(harness.rasEntry().phoneNumber, data.target)
        tryCompare(viewmodel, "changingLocationFlag", false, 2000)
        compare(harness.logCount("empty location object"), 0)
    }

    // The tray's "&Disconnect" between the two tunnels of a location switch or of the reconnect
    // after sleep, where nothing is up or asked for: the menu shows it there, and the user's
    // disconnect wins. Nothing connects afterwards and the page ends on Disconnected.
    function test_trayDisconnectBetweenTunnels_data() {
        return [
            { tag: "location switch", settings: {},
              begin: function() { viewmodel.userSelectLocationById("us1") },
              gap: function() {
                  return harness.logCount("selectLocationWithConnect(Location::Ptr) P6") === 1
              } },
            { tag: "reconnect after sleep",
              settings: { forceReconnectOnSleepResume: true, ReconnectOnSleepResumeDelaySec: "0",
                          ReconnectOnSleepResumeConnectDelaySec: "2" },
              begin: function() { harness.raiseResume() },
              gap: function() {
                  return harness.logCount("selectLocationWithConnect with connect delay") === 1
                      && viewmodel.connection.connectState === disconnected
              } }
        ]
    }

    function test_trayDisconnectBetweenTunnels(data) {
        start({ settings: data.settings }, pptp)
        harness.selectLocation("nl3")
        connectAndWait()
        var stopped = false
        once.condition = data.gap
        once.action = function() {
            compare(viewmodel.connection.connectState, disconnected)
            verify(harness.trayChoose("&Disconnect"), JSON.stringify(harness.trayMenu()))
            stopped = true
        }
        once.start()
        data.begin()
        tryVerify(function() { return stopped }, 8000, "no gap seen")
        tryCompare(viewmodel, "changingLocationFlag", false, 3000)
        tryCompare(viewmodel, "visualConnectionState", disconnected, 5000)
        wait(2500)
        compare(viewmodel.connectionState, disconnected)
        compare(viewmodel.visualConnectionState, disconnected)
        compare(dials().length, 1)
        compare(harness.logCount("TRY CONNECT IN SEPARATE THREAD"), 1)
    }

    // A stop between the Connect that a switch asks for and the worker taking it up (held
    // here for as long as it takes): the request on its way counts as a tunnel coming up, so
    // the click stops it. Nothing more is dialled, and the page ends on Disconnected.
    function test_stopWhileSwitchConnectIsPending_data() {
        return [
            { tag: "connect button", stop: function() { viewmodel.vpnConnectDisconnect() } },
            { tag: "connect button from QML", stop: function() { viewmodel.vpnConnectDisconnect(true) } },
            { tag: "tray Disconnect",
              stop: function() { verify(harness.trayChoose("&Disconnect"), JSON.stringify(harness.trayMenu())) } }
        ]
    }

    function test_stopWhileSwitchConnectIsPending(data) {
        start({}, pptp)
        harness.selectLocation("nl3")
        connectAndWait()
        var held = false
        var stopped = false
        // Once the switch has selected its location (it then only waits for the worker and
        // queues its connect), the worker is held: the switch's Connect stays pending.
        once.condition = function() {
            return harness.logCount("selectLocationWithConnect(Location::Ptr) P6") === 1
        }
        once.action = function() {
            held = harness.holdWorker()
            once.condition = function() {
                return harness.logCount("TRY CONNECT IN SEPARATE THREAD") === 2
            }
            once.action = function() {
                compare(viewmodel.connection.connectState, disconnected)
                data.stop()
                stopped = true
                // From the event loop when asked so: the click has run once the request changed.
                tryVerify(function() { return harness.logCount("TRY DISCONNECT") >= 2 }, 2000)
                harness.releaseWorker()
            }
            once.start()
        }
        once.start()
        viewmodel.userSelectLocationById("us1")
        tryVerify(function() { return stopped }, 8000, "the switch's connect was not seen pending")
        verify(held, "the worker was not held")
        tryCompare(viewmodel, "changingLocationFlag", false, 2000)
        tryCompare(viewmodel, "visualConnectionState", disconnected, 5000)
        wait(800)
        compare(viewmodel.connectionState, disconnected)
        compare(viewmodel.visualConnectionState, disconnected)
        compare(dials().length, 1)
        compare(viewmodel.selectedLocationRaw.code, "us1")
    }

    // The start-up's own connect (the first catalogue with "AutoConnect" on, or after the
    // OpenVPN of an earlier run could not be taken over) finds the user's connect coming up
    // or asked for: it leaves it, never turning it into a stop.
    function test_autoConnectKeepsTheUsersConnect_data() {
        return [
            { tag: "connecting", dial: { stepDelayMs: 400 }, hold: false },
            { tag: "connect asked, not yet taken up", dial: {}, hold: true }
        ]
    }

    function test_autoConnectKeepsTheUsersConnect(data) {
        start({ settings: { AutoConnect: "true", Protocol: "PPTP (insecure)" } }, 0, data.dial)
        if (data.hold)
            verify(harness.holdWorker())
        viewmodel.vpnConnectDisconnect()
        if (!data.hold)
            tryCompare(viewmodel.connection, "connectState", connecting, 3000)
        viewmodel.doConnectOnStartup()
        wait(300)
        harness.releaseWorker()
        tryCompare(viewmodel, "connectionState", connected, 5000)
        wait(500)
        compare(viewmodel.connectionState, connected)
        compare(dials().length, 1)
        compare(harness.logCount("TRY DISCONNECT IN SEPARATE THREAD"), 0)
    }

    // A disconnect that waits also ends a connect in progress, within its time limit; a click
    // during its wait connects nothing.
    function test_disconnectWhileConnecting() {
        start({}, pptp, { stepDelayMs: 400 })
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", connecting, 3000)
        during.interval = 100
        during.action = function() { viewmodel.vpnConnectDisconnect() }
        during.start()
        var took = harness.doDisconnect(true)
        verify(took < 5000, "took " + took + " ms")
        compare(viewmodel.connection.connectState, disconnected)
        compare(harness.logCount("not disconnected"), 0)
        verify(harness.logCount("in progress: stop") === 1)
        wait(800)
        compare(dials().length, 1)
        compare(viewmodel.connectionState, disconnected)
    }

    // The tray's kill-switch toggle (an action its menu does not place) does what the connect
    // page offers in the same state: with nothing up it gives connectivity back (the option
    // stays for the next tunnel); under a tunnel it turns the option off or on, which the
    // tunnel follows, and only where the option can be changed.
    function test_trayKillSwitch_data() {
        return [
            { tag: "half routes, disconnected", halves: true, state: disconnected,
              halvesAfter: false, option: false },
            { tag: "kill switch on, connected", killSwitch: true, state: connected,
              halvesAfter: false, option: false },
            // The tunnel follows the option at once: its halves go in.
            { tag: "no half routes, connected", halves: false, state: connected,
              halvesAfter: true, option: true },
            { tag: "no half routes, disconnected", halves: false, state: disconnected,
              halvesAfter: false, option: false },
            { tag: "no half routes, connecting", halves: false, state: connecting,
              halvesAfter: false, option: false },
            // A protocol without the kill switch: its switch cannot be turned on, nor here.
            { tag: "PPTP, connected", protocol: pptp, halves: false, state: connected,
              halvesAfter: false, option: false }
        ]
    }

    function test_trayKillSwitch(data) {
        start({ state: data.halves ? { routes: routesWithHalves() } : {},
                settings: data.killSwitch ? { VpnDropProtection: "true" } : {} },
              data.protocol || openVpn128)
        if (data.state !== disconnected) {
            harness.setConnectionState(data.state)
            tryCompare(viewmodel, "connectionState", data.state)
        }
        tryVerify(function() { return hasHalfRoutes() === (!!data.halves || !!data.killSwitch) }, 3000)
        harness.trayKillSwitchAction()
        tryVerify(function() { return hasHalfRoutes() === data.halvesAfter }, 3000)
        tryCompare(viewmodel.optionGatewayRemoval, "value", data.option)
        wait(300)
        compare(viewmodel.optionGatewayRemoval.value, data.option)
        compare(hasHalfRoutes(), data.halvesAfter)
        compare(harness.settingsFile().VpnDropProtection === "true", data.option)
        if (data.halves && data.state === disconnected)
            compare(viewmodel.isRestoreGwAvailable, false)
        harness.setConnectionState(disconnected)
        tryCompare(viewmodel, "connectionState", disconnected)
    }

    // The tray's menu shows what the user may do in each state, as the connect page does:
    // "&Disconnect" wherever the page's button stops something, "&Disable killswitch" enabled
    // only where the page shows its button (the kill switch's routes with no tunnel up).
    function test_trayMenuShows_data() {
        return [
            { tag: "disconnected", state: disconnected, disconnect: false, restore: false },
            { tag: "disconnected, half routes", halves: true, state: disconnected,
              disconnect: false, restore: true },
            { tag: "connecting", state: connecting, disconnect: true, restore: false },
            { tag: "connected", state: connected, disconnect: true, restore: false },
            { tag: "connected, kill switch", killSwitch: true, state: connected,
              disconnect: true, restore: false }
        ]
    }

    // The tray's menu as shown: each entry's text, " (disabled)" after one shown disabled.
    function shownMenu() {
        return harness.trayMenu().map(function(entry) {
            return entry.enabled ? entry.text : entry.text + " (disabled)"
        })
    }

    function test_trayMenuShows(data) {
        start({ state: data.halves ? { routes: routesWithHalves() } : {},
                settings: data.killSwitch ? { VpnDropProtection: "true" } : {} }, openVpn128)
        if (data.state !== disconnected) {
            harness.setConnectionState(data.state)
            tryCompare(viewmodel, "connectionState", data.state)
        }
        var expected = ["&Connections", "&Open"]
        if (data.disconnect)
            expected.push("&Disconnect")
        expected.push(data.restore ? "&Disable killswitch" : "&Disable killswitch (disabled)",
                      "&Exit")
        tryVerify(function() { return String(shownMenu()) === String(expected) }, 3000,
                  String(shownMenu()))
        compare(harness.trayChoose("&Disable killswitch"), data.restore)
        compare(harness.trayChoose("&Disconnect"), data.disconnect)
        if (data.restore) {
            tryVerify(function() { return !hasHalfRoutes() }, 3000)
            compare(viewmodel.optionGatewayRemoval.value, false)
        }
        harness.setConnectionState(disconnected)
        tryCompare(viewmodel, "connectionState", disconnected)
    }

    // A protocol picked during a location switch (held until it ends), then a location picked
    // from the list of the protocol in force: the later pick wins. The selection shown at the
    // end is the tunnel in force, not the held protocol's family with another location.
    function test_protocolPickGivesWayToALaterLocationPick_data() {
        return [
            { tag: "list", pick: function() { viewmodel.userSelectLocationById("de1", true) } },
            { tag: "tray", pick: function() { harness.trayPickLocation("de1") } }
        ]
    }

    function test_protocolPickGivesWayToALaterLocationPick(data) {
        start({}, pptp, { hangUpDelayMs: 800 })
        harness.selectLocation("nl3")
        connectAndWait()
        var acted = false
        once.condition = function() {
            return harness.logCount("selectLocationWithConnect(Location::Ptr) P1") >= 1
        }
        once.action = function() {
            viewmodel.userSelectProtocolById(ikev2, true)
            data.pick()
            acted = true
        }
        once.start()
        viewmodel.userSelectLocationById("us1")
        tryVerify(function() { return acted }, 5000, "no picks during the switch")
        tryVerify(function() { return Object.keys(viewmodel.heldChoices).length === 0 }, 8000)
        tryCompare(viewmodel, "changingLocationFlag", false, 8000)
        tryCompare(viewmodel, "connectionState", connected, 8000)
        wait(500)
        compare(viewmodel.selectedProtocolRaw.id, pptp)
        compare(viewmodel.selectedLocationRaw.code, "de1")
        compare(harness.rasEntry().phoneNumber, "198.18.2.1")
        compare(viewmodel.connectionState, connected)
        compare(harness.logCount("overtaken by a later location pick"), 1)
    }

    // After a crash the kill switch's half routes are offered for restore and taken away, and
    // with them the host route to the server the dead run recorded (none is guessed).
    function test_restoreGateway_data() {
        var serverRoute = { dest: "198.18.1.0", prefix: 31, nextHop: "10.0.0.1", ifIndex: 2,
                            metric: 1, protocol: 3 }
        return [
            { tag: "recorded server route", extra: [serverRoute],
              settings: { killSwitchServerRoute: "198.18.1.1" }, left: [] },
            { tag: "unrecorded route stays", extra: [serverRoute], settings: {},
              left: [serverRoute] },
            { tag: "record of a route that is gone", extra: [],
              settings: { killSwitchServerRoute: "198.18.1.1" }, left: [] }
        ]
    }

    function routeTexts(routes) {
        return routes.map(function(r) { return r.dest + "/" + r.prefix + ">" + r.nextHop }).sort()
    }

    function test_restoreGateway(data) {
        start({ settings: data.settings, state: { routes: routesWithHalves().concat(data.extra) } },
              openVpn128)
        viewmodel.updateDependedOptions()
        compare(viewmodel.isRestoreGwAvailable, true)
        viewmodel.restoreGw()
        compare(hasHalfRoutes(), false)
        compare(viewmodel.isRestoreGwAvailable, false)
        compare(routeTexts(harness.state().routes),
                routeTexts([{ dest: "0.0.0.0", prefix: 0, nextHop: "10.0.0.1" },
                            { dest: "::", prefix: 0, nextHop: "fe80::1" }].concat(data.left)))
        compare(harness.settingsFile().killSwitchServerRoute, undefined)
    }

    // "Disable killswitch" clicked again while the first click's route commands run (they wait
    // with events flowing): the second finds the first at work and leaves it to it.
    function test_restoreGatewayTwice() {
        start({ settings: { killSwitchServerRoute: "198.18.1.1" },
                state: { routes: routesWithHalves() } }, openVpn128)
        viewmodel.updateDependedOptions()
        compare(viewmodel.isRestoreGwAvailable, true)
        during.interval = 1
        during.action = function() { viewmodel.restoreGw() }
        during.start()
        viewmodel.restoreGw()
        verify(!during.running, "no second click during the first")
        compare(harness.logCount("already in progress"), 1)
        compare(hasHalfRoutes(), false)
        compare(viewmodel.isRestoreGwAvailable, false)
        // From the user interface the click runs from the event loop, after its handler.
        harness.setState({ routes: routesWithHalves() })
        viewmodel.updateDependedOptions()
        viewmodel.restoreGw(true)
        compare(hasHalfRoutes(), true)
        tryVerify(function() { return !hasHalfRoutes() }, 3000)
        tryCompare(viewmodel, "isRestoreGwAvailable", false)
    }

    function test_connectOnStartup_data() {
        return [
            { tag: "auto-connect, last protocol", settings: { AutoConnect: "true",
              Protocol: "PPTP (insecure)" }, dials: 1 },
            { tag: "auto-connect, another protocol saved", settings: { AutoConnect: "true",
              Protocol: "PPTP (insecure)" }, choose: ikev2, dials: 0 },
            { tag: "no auto-connect", settings: { Protocol: "PPTP (insecure)" }, dials: 0 }
        ]
    }

    function test_connectOnStartup(data) {
        start({ settings: data.settings }, data.choose)
        viewmodel.doConnectOnStartup()
        viewmodel.doConnectOnStartup()
        wait(700)
        compare(dials().length, data.dials)
        compare(harness.logCount("TRY CONNECT IN SEPARATE THREAD"), data.dials)
    }

    function test_quit_data() {
        return [
            { tag: "password kept", savePass: true, stored: "zavix-pass" },
            { tag: "password not kept", savePass: false, stored: "" },
            { tag: "kill switch on: half routes lifted", savePass: true, stored: "zavix-pass",
              killSwitch: true }
        ]
    }

    function test_quit(data) {
        start({ settings: { savePass: data.savePass ? "true" : "false",
                            password: harness.encrypted("left-from-before"),
                            VpnDropProtection: data.killSwitch ? "true" : "false" },
                state: data.killSwitch ? { routes: routesWithHalves() } : {} }, openVpn128)
        viewmodel.userpassword = "zavix-pass"
        harness.aboutToQuit()
        compare(harness.storedSecret("username"), "zavix-user")
        compare(harness.storedSecret("password"), data.stored)
        compare(harness.settingsFile().password !== undefined, data.savePass)
        compare(hasHalfRoutes(), false)
        compare(harness.logCount("aboutToQuit() completed"), 1)
    }

    // The program's exit with a tunnel up (the close paths disconnect first; this one does not)
    // ends within a bounded time.
    function test_shutdownWhileConnected() {
        start({}, pptp)
        connectAndWait()
        harness.aboutToQuit()
        compare(harness.logCount("!connection()->isDisconnectedState()"), 1)
        var took = harness.shutdownModel()
        verify(took < 5000, "took " + took + " ms")
        compare(harness.logCount("connection deleted"), 1)
    }
}
