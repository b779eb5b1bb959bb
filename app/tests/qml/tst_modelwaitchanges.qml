// A change the user makes while the client waits, through real OpenVPN tunnels of the local
// service (the protection in the stand-in state): every option and choice a connect copies,
// changed once or twice during every wait of the client (the first connect, a location switch,
// OpenVPN's own reconnect after a drop, the reconnect after sleep). Each ends as the same change
// made once the wait is over: the value asked for is the model's, and it is in force: the kill
// switch at once and after the tunnel drops, the others from the next connect on.
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelWaitChanges"

    readonly property int disconnected: 1
    readonly property int connected: 2
    readonly property int connecting: 3
    readonly property int openVpn128: 6
    readonly property int openVpn256: 4
    readonly property var sites: harness.environment("ZAVIX_SERVICE_SITES").split(" ")
    readonly property var regions: [{ id: "eu", caption: "Europe" }, { id: "am", caption: "America" }]
    readonly property var catalogue: [
        { code: "nl3", caption: "Netherlands - Amsterdam", host: sites[0], region: "eu" },
        { code: "us1", caption: "United States - New York", host: sites[1], region: "am" }
    ]

    // Acts during a wait of the GUI thread once `condition` holds (looked at every 20 ms while
    // the GUI thread waits with events flowing).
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

    function initTestCase() {
        verify(harness.environment("ZAVIX_SERVICE") === "1", "runs inside the local service")
        compare(sites.length, 2)
    }

    // The rows of one wait only, when ZAVIX_WAIT names it (the test runs once per wait, side by
    // side); all of them otherwise.
    function inThisRun(wait) {
        var only = harness.environment("ZAVIX_WAIT")
        return !only || only === wait
    }

    function noOpenVpn() {
        return harness.processCount("/openvpn") === 0
            && harness.processCount("/openvpn-openssl.exe") === 0
            && harness.processCount("/openvpn-libressl.exe") === 0
    }

    function cleanup() {
        once.stop()
        harness.releaseWorker()
        harness.rebuild({})
        tryVerify(noOpenVpn, 10000)
    }

    function v2RayProxies() {
        var list = JSON.parse(harness.readAbsoluteFile(
            harness.environment("ZAVIX_SERVICE_DOCUMENTS") + "/v2rayconf.json"))
        var proxies = [{ id: "1", caption: "None (disabled)" },
                       { id: "2", caption: "Your own local SOCKS5 proxy" }]
        for (var p of list)
            proxies.push({ id: p.n, caption: p.c, address: p.address, port: p.port,
                           userid: p.userid, alterid: p.alterid, path: p.path })
        return proxies
    }

    function start(settings) {
        var all = { forceReconnectOnSleepResume: true, ReconnectOnSleepResumeDelaySec: "0",
                    ReconnectOnSleepResumeConnectDelaySec: "1" }
        for (var key in settings)
            all[key] = settings[key]
        harness.rebuild({ settings: all })
        viewmodel.updateV2RayProxyEnabled()
        viewmodel.dnsFilteringUpdate()
        harness.setCatalogue(catalogue, regions)
        harness.setProxyLocations(v2RayProxies())
        viewmodel.configureConnectionSettings(0)
        viewmodel.userSelectProtocolById(openVpn128)
        viewmodel.selectPortById("UDP-53")
        harness.selectLocation("nl3")
        viewmodel.username = harness.environment("ZAVIX_SERVICE_USER")
        viewmodel.userpassword = harness.environment("ZAVIX_SERVICE_PASSWORD")
        harness.clearLog()
    }

    function nothingHeld() {
        return Object.keys(viewmodel.heldChoices).length === 0
    }

    function tunnelsUp() {
        return harness.logCount("onConnected()")
    }

    function connectAndWait() {
        var before = tunnelsUp()
        viewmodel.vpnConnectDisconnect()
        tryVerify(function() { return tunnelsUp() > before }, 30000, "no tunnel")
        tryCompare(viewmodel, "connectionState", connected, 10000)
        tryCompare(viewmodel, "visualConnectionState", connected)
    }

    function disconnectAndWait() {
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", disconnected, 15000)
        tryVerify(noOpenVpn, 10000)
    }

    // The worker is held the moment its tunnel reports Connecting: the change lands there,
    // and has run (nothing holds it in this wait) before the tunnel goes on.
    function whileConnecting(act, begin) {
        harness.holdWorkerAt(connecting)
        begin()
        tryVerify(function() { return harness.workerHeld() }, 30000, "the tunnel never was Connecting")
        compare(viewmodel.connection.connectState, connecting)
        act()
        tryVerify(nothingHeld, 5000, "the change did not run")
        harness.releaseWorker()
    }

    // Each wait: brings the client into it, calls act() inside it and returns with the wait
    // under way or over.
    readonly property var waits: ({
        "first connect": function(act) {
            whileConnecting(act, function() { viewmodel.vpnConnectDisconnect() })
        },
        "location switch": function(act) {
            connectAndWait()
            var acted = false
            once.condition = function() {
                return harness.logCount("selectLocationWithConnect(Location::Ptr) P1") >= 1
            }
            once.action = function() {
                act()
                // Held: the switch is running.
                verify(!nothingHeld(), "the change was not held")
                compare(harness.logCount("selectLocationWithConnect(Location::Ptr) P7"), 0)
                acted = true
            }
            once.start()
            viewmodel.userSelectLocationById("us1")
            verify(acted, "no change during the switch")
        },
        "reconnect after a drop": function(act) {
            connectAndWait()
            whileConnecting(act, function() { viewmodel.writeOpenVpnCommand("signal SIGUSR1\n") })
        },
        "reconnect after sleep": function(act) {
            connectAndWait()
            var acted = false
            once.condition = function() {
                return harness.logCount("selectLocationWithConnect with connect delay") === 1
                    && viewmodel.connection.connectState === disconnected
            }
            once.action = function() {
                act()
                verify(!nothingHeld(), "the change was not held")
                acted = true
            }
            once.start()
            harness.raiseResume()
            tryVerify(function() { return acted }, 20000, "no change during the pause")
        }
    })

    // The wait is over: a tunnel more than before it is up, shown connected, nothing held.
    function waitEnded(before) {
        tryVerify(function() { return tunnelsUp() > before }, 30000, "no tunnel after the wait")
        tryCompare(viewmodel, "connectionState", connected, 10000)
        tryCompare(viewmodel, "changingLocationFlag", false, 5000)
        tryCompare(viewmodel, "visualConnectionState", connected)
        tryVerify(nothingHeld, 5000, "a change is still held")
    }

    function option(name, value) {
        return function() { viewmodel.setOptionValue(viewmodel[name], value, true) }
    }

    function halves() {
        return harness.state().routes.filter(function(r) { return r.prefix === 1 }).length
    }

    function serverRoutes() {
        return harness.state().routes.filter(function(r) { return r.prefix === 31 }).length
    }

    function ethernetDns() {
        return harness.state().interfaces.filter(function(i) { return i.alias === "Ethernet" })[0].dns4
    }

    function configHas(line) {
        // The client's own lines end in CRLF, the template's in LF.
        return harness.readFile("config.ovpn").split(/\r?\n/).indexOf(line) >= 0
    }

    // What is in force once the tunnel after the next connect is up.
    readonly property var nextConnectChecks: ({
        disableDNS: function() { compare(ethernetDns(), ["0.0.0.0"]) },
        // Nothing of the adapters' DNS is changed, nor recorded for a restore.
        dontDNS: function() {
            compare(ethernetDns(), ["DHCP"])
            var record = harness.settingsFile().dnsOnPhysicalNIC
            verify(!record, "DNS servers recorded for a restore: " + record)
        },
        blockIPv6: function() { verify(harness.state().firewall.length > 0, "IPv6 not blocked") },
        noBlockIPv6: function() { compare(harness.state().firewall, []) },
        lowerMTU: function() {
            var starts = harness.openVpnStarts()
            verify(starts[starts.length - 1].indexOf("--mssfix\t1245") >= 0, starts[starts.length - 1])
        },
        protocol: function() {
            compare(viewmodel.selectedProtocolRaw.id, openVpn256)
            verify(configHas("cipher AES-256-CBC"), "not the 256-bit template")
        },
        port: function() {
            compare(viewmodel.selectedPortRaw.id, "UDP-88")
            verify(configHas("rport 88"))
        },
        lastPort: function() {
            compare(viewmodel.selectedPortRaw.id, "UDP-12200")
            verify(configHas("rport 12200"))
        },
        proxy: function() {
            compare(viewmodel.selectedProxyLocationRaw.id, "v2local")
            verify(configHas("socks-proxy 127.0.0.1 10801"), "no V2Ray in front")
            compare(harness.processCount("/v2ray"), 1)
        },
        wintun: function() {
            var starts = harness.openVpnStarts()
            verify(starts[starts.length - 1].indexOf("--windows-driver\twintun") >= 0,
                   starts[starts.length - 1])
        },
        libreSsl: function() {
            compare(harness.processCount("/openvpn-libressl.exe"), 1)
            compare(harness.processCount("/openvpn-openssl.exe"), 0)
        },
        dnsFiltering: function() {
            compare(viewmodel.selectedDNSFilteringRaw.id, "1")
            verify(configHas("dhcp-option DNS 10.150.1.1"))
        }
    })

    // The kill switch is what the option says, at once and after the tunnel drops: the halves
    // hold the traffic back exactly when the option is on.
    function killSwitchInForce(on) {
        compare(viewmodel.optionGatewayRemoval.value, on)
        var wanted = on ? 2 : 0
        tryVerify(function() { return halves() === wanted }, 5000, "halves: " + halves())
        compare(harness.processCount("/openvpn"), 1)
        harness.killProcesses("/openvpn")
        tryCompare(viewmodel, "connectionState", disconnected, 15000)
        tryVerify(function() { return viewmodel.connection.connectState === disconnected })
        compare(halves(), wanted)
        tryCompare(viewmodel, "isRestoreGwAvailable", on)
        // The host route to the server went with the tunnel, and so did its record.
        compare(serverRoutes(), 0)
        compare(harness.settingsFile().killSwitchServerRoute, undefined)
        if (on)
            viewmodel.restoreGw()
        compare(halves(), 0)
    }

    function test_changeDuringWait_data() {
        var rows = []
        var changes = [
            { name: "kill switch on", settings: {}, clicks: [option("optionGatewayRemoval", true)],
              killSwitch: true },
            { name: "kill switch off", settings: { VpnDropProtection: "true" },
              clicks: [option("optionGatewayRemoval", false)], killSwitch: false },
            { name: "kill switch on, then off", settings: {},
              clicks: [option("optionGatewayRemoval", true), option("optionGatewayRemoval", false)],
              killSwitch: false },
            { name: "kill switch off, then on", settings: { VpnDropProtection: "true" },
              clicks: [option("optionGatewayRemoval", false), option("optionGatewayRemoval", true)],
              killSwitch: true },
            { name: "DNS off on the adapters", settings: {},
              clicks: [option("optionDisableDNS", true)], check: "disableDNS",
              option: "optionDisableDNS", value: true },
            { name: "DNS left alone", settings: {},
              clicks: [option("optionDoNotChangeDNS", true)], check: "dontDNS",
              option: "optionDoNotChangeDNS", value: true },
            { name: "IPv6 block on", settings: { blockIPv6: "false" },
              clicks: [option("optionBlockIPV6", true)], check: "blockIPv6",
              option: "optionBlockIPV6", value: true },
            { name: "IPv6 block on, then off", settings: { blockIPv6: "false" },
              clicks: [option("optionBlockIPV6", true), option("optionBlockIPV6", false)],
              check: "noBlockIPv6", option: "optionBlockIPV6", value: false },
            { name: "lower MTU", settings: {}, clicks: [option("optionLowerMTU", true)],
              check: "lowerMTU", option: "optionLowerMTU", value: true },
            { name: "wintun", settings: {}, clicks: [option("optionWintun", true)],
              check: "wintun", option: "optionWintun", value: true },
            { name: "LibreSSL", settings: {}, clicks: [option("optionLibreSSL", true)],
              check: "libreSsl", option: "optionLibreSSL", value: true },
            { name: "protocol", settings: {},
              clicks: [function() { viewmodel.userSelectProtocolById(openVpn256, true) }],
              check: "protocol" },
            { name: "port", settings: {},
              clicks: [function() { viewmodel.selectPortById("UDP-88", true) }], check: "port" },
            { name: "port, then another", settings: {},
              clicks: [function() { viewmodel.selectPortById("UDP-88", true) },
                       function() { viewmodel.selectPortById("UDP-12200", true) }],
              check: "lastPort" },
            { name: "V2Ray proxy", settings: {},
              clicks: [function() { viewmodel.userSelectProxyLocationById("v2local", true) }],
              check: "proxy" },
            { name: "DNS filtering", settings: {},
              clicks: [function() { viewmodel.userSelectDNSFilteringById("1", true) }],
              check: "dnsFiltering" }
        ]
        for (var wait of Object.keys(waits)) {
            if (!inThisRun(wait))
                continue
            for (var change of changes) {
                var row = { tag: change.name + " during the " + wait, wait: wait }
                for (var key in change)
                    row[key] = change[key]
                rows.push(row)
            }
        }
        return rows
    }

    function test_changeDuringWait(data) {
        start(data.settings)
        var before = tunnelsUp()
        if (data.wait !== "first connect")
            before += 1
        waits[data.wait](function() {
            for (var click of data.clicks)
                click()
        })
        waitEnded(before)

        if (data.killSwitch !== undefined) {
            killSwitchInForce(data.killSwitch)
            return
        }

        if (data.option)
            compare(viewmodel[data.option].value, data.value)
        // In force from the next connect on.
        disconnectAndWait()
        connectAndWait()
        nextConnectChecks[data.check]()
        if (data.option)
            compare(viewmodel[data.option].value, data.value)
    }

    // The tray's kill-switch toggle (its owner's action, which the menu does not place) between
    // the two tunnels of a location switch or of the reconnect after sleep, the old tunnel gone
    // and the new one not yet asked for: the page shows the tunnel connected, so the toggle acts
    // as it does while connected, and the tunnel that comes up has the kill switch.
    function test_trayKillSwitchBetweenTunnels_data() {
        return [
            { tag: "location switch", wait: "location switch",
              begin: function() { viewmodel.userSelectLocationById("us1") },
              gap: function() {
                  return harness.logCount("selectLocationWithConnect(Location::Ptr) P6") === 1
              } },
            { tag: "reconnect after sleep", wait: "reconnect after sleep",
              begin: function() { harness.raiseResume() },
              gap: function() {
                  return harness.logCount("selectLocationWithConnect with connect delay") === 1
                      && viewmodel.connection.connectState === disconnected
              } }
        ]
    }

    function test_trayKillSwitchBetweenTunnels(data) {
        if (!inThisRun(data.wait))
            skip("the run of another wait")
        start({})
        connectAndWait()
        var before = tunnelsUp()
        var acted = false
        once.condition = data.gap
        once.action = function() {
            compare(viewmodel.connection.connectState, disconnected)
            compare(halves(), 0)
            harness.trayKillSwitchAction()
            acted = true
        }
        once.start()
        data.begin()
        tryVerify(function() { return acted }, 20000, "no gap seen")
        waitEnded(before)
        killSwitchInForce(true)
    }

    // The tray's menu between the two tunnels of a location switch or of the reconnect after
    // sleep, the kill switch on and its halves kept through the gap: the menu offers the stop
    // and not the release of the kill switch (the page shows no release either), so the
    // tunnel that comes up has its kill switch, shown and in force.
    function test_trayMenuBetweenTunnels_data() {
        return test_trayKillSwitchBetweenTunnels_data()
    }

    function test_trayMenuBetweenTunnels(data) {
        if (!inThisRun(data.wait))
            skip("the run of another wait")
        start({ VpnDropProtection: "true" })
        connectAndWait()
        var before = tunnelsUp()
        var menu = null
        var chosen = null
        once.condition = data.gap
        once.action = function() {
            compare(viewmodel.connection.connectState, disconnected)
            compare(halves(), 2)
            menu = harness.trayMenu()
            chosen = harness.trayChoose("&Disable killswitch")
        }
        once.start()
        data.begin()
        tryVerify(function() { return menu !== null }, 20000, "no gap seen")
        compare(chosen, false)
        compare(String(menu.map(function(entry) {
            return entry.enabled ? entry.text : entry.text + " (disabled)"
        })), String(["&Connections", "&Open", "&Disconnect", "&Disable killswitch (disabled)", "&Exit"]))
        waitEnded(before)
        compare(harness.settingsFile().VpnDropProtection, "true")
        killSwitchInForce(true)
    }

    // Two changes held by one switch, the first of which takes the kill switch away (a protocol
    // of the other kind): the second, the kill switch's switch turned on, finds it disabled, as
    // its switch now is, and changes nothing.
    function test_heldOptionDisabledMeanwhile() {
        if (!inThisRun("location switch"))
            skip("the run of another wait")
        start({})
        var before = tunnelsUp() + 1
        waits["location switch"](function() {
            viewmodel.userSelectProtocolById(7, true)
            viewmodel.setOptionValue(viewmodel.optionGatewayRemoval, true, true)
        })
        waitEnded(before)
        compare(viewmodel.selectedProtocolRaw.id, 7)
        compare(viewmodel.optionGatewayRemoval.enabled, false)
        compare(viewmodel.optionGatewayRemoval.value, false)
        compare(halves(), 0)
        compare(harness.logCount("disabled meanwhile: not changed"), 1)
    }
}
