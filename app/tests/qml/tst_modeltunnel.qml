// Connection control end to end: the real view model connects through the OpenVPN and V2Ray
// stand-ins (the real programs underneath) to the local service's OpenVPN servers at two
// sites, while routes, DNS and firewall live in the stand-in state. Runs inside the local
// service (scripts/local-service.sh).
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelTunnel"

    readonly property int disconnected: 1
    readonly property int connected: 2
    readonly property int openVpn128: 6
    readonly property var sites: harness.environment("ZAVIX_SERVICE_SITES").split(" ")
    readonly property var regions: [{ id: "eu", caption: "Europe" }, { id: "am", caption: "America" }]
    readonly property var catalogue: [
        { code: "nl3", caption: "Netherlands - Amsterdam", host: sites[0], region: "eu" },
        { code: "us1", caption: "United States - New York", host: sites[1], region: "am" }
    ]

    SignalSpy { id: toasts; signalName: "qmlShowToast" }
    SignalSpy { id: visualStates; signalName: "visualConnectionStateChanged" }

    function initTestCase() {
        verify(harness.environment("ZAVIX_SERVICE") === "1", "runs inside the local service")
        compare(sites.length, 2)
    }

    // No OpenVPN, and no OpenVPN stand-in still ending after it: the client finds a running
    // OpenVPN by the stand-in's path.
    function noOpenVpn() {
        return harness.processCount("/openvpn") === 0
            && harness.processCount("/openvpn-openssl.exe") === 0
    }

    function cleanup() {
        // Whatever a case left up goes before the next one starts.
        harness.rebuild({})
        tryVerify(noOpenVpn, 10000)
    }

    // The V2Ray far end of the local service, as its V2Ray list names it.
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

    function start(settings, port, proxy) {
        harness.rebuild({ settings: settings || {} })
        viewmodel.updateV2RayProxyEnabled()
        viewmodel.dnsFilteringUpdate()
        harness.setCatalogue(catalogue, regions)
        harness.setProxyLocations(v2RayProxies())
        viewmodel.configureConnectionSettings(0)
        viewmodel.userSelectProtocolById(openVpn128)
        if (proxy)
            viewmodel.userSelectProxyLocationById(proxy)
        viewmodel.selectPortById(port || "UDP-53")
        harness.selectLocation("nl3")
        viewmodel.username = harness.environment("ZAVIX_SERVICE_USER")
        viewmodel.userpassword = harness.environment("ZAVIX_SERVICE_PASSWORD")
        for (var spy of [toasts, visualStates]) {
            spy.target = viewmodel
            spy.clear()
        }
        harness.clearLog()
    }

    // The worker has done its start-up (it writes the settings file then): its loop, which
    // follows the start-up, serves a management command (with no OpenVPN, it only logs it).
    function waitForWorkerStart() {
        viewmodel.writeOpenVpnCommand("echo worker-ready\n")
        tryVerify(function() { return harness.logCount("echo worker-ready") === 1 }, 20000)
    }

    // What the protection changes in the stand-in state.
    function protection() {
        var state = harness.state()
        return JSON.stringify({ routes: state.routes, interfaces: state.interfaces,
                                firewall: state.firewall })
    }

    function hasHalfRoutes() {
        return harness.state().routes.some(function(r) { return r.prefix === 1 })
    }

    function connectAndWait() {
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", connected, 20000)
        tryCompare(viewmodel, "visualConnectionState", connected)
    }

    function disconnectAndWait() {
        viewmodel.vpnConnectDisconnect()
        tryCompare(viewmodel, "connectionState", disconnected, 15000)
    }

    function lines(file) {
        return harness.readFile(file).split("\r\n")
    }

    function test_connectDisconnect_data() {
        return [
            { tag: "OpenVPN, IPv6 blocked, DNS off on the adapters",
              settings: { blockIPv6: "true", disableDNSOnPhysicalNIC: "true" },
              head: ["remote " + sites[0], "rport 53", "persist-remote-ip", "dhcp-renew",
                     "persist-tun"], firewall: true },
            { tag: "OpenVPN, kill switch", settings: { VpnDropProtection: "true" },
              head: ["remote " + sites[0], "rport 53", "persist-remote-ip",
                     "route " + sites[0] + " 255.255.255.255 10.0.0.1", "dhcp-renew"],
              killSwitch: true },
            { tag: "V2Ray in front", port: "TCP-80", proxy: "v2local",
              head: ["proto tcp-client", "remote " + sites[0], "rport 80", "persist-remote-ip",
                     "dhcp-renew", "persist-tun", "socks-proxy 127.0.0.1 10801"], v2ray: true }
        ]
    }

    function test_connectDisconnect(data) {
        start(data.settings, data.port, data.proxy)
        compare(viewmodel.v2RayProxyEnabled, !!data.v2ray)
        var before = protection()
        connectAndWait()

        compare(lines("config.ovpn").slice(0, data.head.length), data.head)
        compare(harness.openVpnStarts().length, 1)
        verify(harness.processCount("/openvpn") >= 1)
        compare(harness.fileExists("proxy.json"), !!data.v2ray)
        compare(harness.processCount("/v2ray"), data.v2ray ? 1 : 0)
        if (data.firewall)
            verify(harness.state().firewall.length > 0, "IPv6 blocked while connected")
        compare(hasHalfRoutes(), !!data.killSwitch)
        verify(protection() !== before, "protection in place")
        compare(toasts.count, 0)

        disconnectAndWait()
        tryVerify(function() { return harness.processCount("/openvpn") === 0 }, 10000)
        tryVerify(function() { return harness.processCount("/v2ray") === 0 }, 10000)
        if (data.killSwitch) {
            // The kill switch holds until the user lifts it.
            compare(hasHalfRoutes(), true)
            tryCompare(viewmodel, "isRestoreGwAvailable", true)
            viewmodel.restoreGw()
        }
        compare(protection(), before)
        compare(toasts.count, 0)
    }

    function test_wrongPassword() {
        start()
        viewmodel.userpassword = "not-the-password"
        viewmodel.vpnConnectDisconnect()
        tryVerify(function() { return toasts.count > 0 }, 20000)
        verify(toasts.signalArguments[0][0].startsWith(
                   "Wrong VPN credentials. Error 'AUTH_FAILED'."), toasts.signalArguments[0][0])
        tryCompare(viewmodel, "connectionState", disconnected, 15000)
        tryCompare(viewmodel, "visualConnectionState", disconnected)
        wait(300)
        for (var i = 0; i < toasts.count; ++i)
            verify(toasts.signalArguments[i][0] !== "VPN disconnected")
    }

    // The second site's server, without the gap between the tunnels shown.
    function test_switchLocation() {
        start()
        connectAndWait()
        visualStates.clear()
        viewmodel.userSelectLocationById("us1")
        tryCompare(viewmodel, "connectionState", connected, 20000)
        tryCompare(viewmodel, "visualConnectionState", connected)
        compare(harness.openVpnStarts().length, 2)
        compare(lines("config.ovpn")[0], "remote " + sites[1])
        for (var i = 0; i < visualStates.count; ++i)
            verify(visualStates.signalArguments[i][0] !== disconnected, "Disconnected was shown")
        tryCompare(viewmodel, "changingLocationFlag", false)

        // The same location again starts nothing.
        viewmodel.userSelectLocationById("us1")
        wait(500)
        compare(harness.openVpnStarts().length, 2)
        compare(viewmodel.connectionState, connected)
    }

    // V2Ray in front of a live tunnel ends (killed, as a crash would end it): the tunnel that
    // carried the traffic is gone, so while the client is not Connected the page never shows
    // the exit address it looked up through that tunnel.
    function test_v2RayEndsUnderLiveTunnel() {
        start({}, "TCP-80", "v2local")
        connectAndWait()
        var exit = harness.environment("ZAVIX_SERVICE_EXITS").split(" ")[0]
        tryCompare(viewmodel, "externalIP", exit, 20000)
        var claims = []
        var watch = function() {
            if (viewmodel.connectionState !== connected && viewmodel.externalIP === exit)
                claims.push(viewmodel.connectionState)
        }
        viewmodel.externalIPChanged.connect(watch)
        viewmodel.connectionStateChanged.connect(watch)
        compare(harness.killProcesses("/v2ray"), 1)
        tryVerify(function() { return viewmodel.connectionState !== connected }, 20000,
                  "the tunnel stays up without V2Ray")
        watch()
        tryVerify(function() { return viewmodel.externalIP !== exit }, 5000,
                  "the exit address is still shown; state " + viewmodel.connectionState)
        viewmodel.externalIPChanged.disconnect(watch)
        viewmodel.connectionStateChanged.disconnect(watch)
        compare(claims, [])
    }

    // A client killed while connected with the kill switch on leaves its protection applied:
    // the next start offers to put it back, and after the restore the routes, the adapters'
    // DNS servers and the firewall are as before the first connect.
    function test_restoreAfterCrash() {
        start({ disableDNSOnPhysicalNIC: "true", blockIPv6: "true" })
        // Switched on by the user in this run, as the settings page does.
        viewmodel.optionGatewayRemoval.value = true
        var before = protection()
        connectAndWait()
        compare(hasHalfRoutes(), true)
        // What the killed client leaves: the stand-in state and its settings file as they are
        // now (the next start's model is built over them; this one's OpenVPN goes with it).
        var crashed = harness.state()
        var leftSettings = harness.settingsFile()
        verify(leftSettings.gateway !== undefined && leftSettings.gateway !== "")
        verify(leftSettings.dnsOnPhysicalNIC !== undefined)

        // The dead client's OpenVPN is gone before the next start (here the model takes it
        // down as it goes).
        harness.rebuild({})
        tryVerify(noOpenVpn, 10000)
        harness.clearLog()
        harness.rebuild({ settings: leftSettings, state: crashed })
        compare(hasHalfRoutes(), true)
        // The worker's start-up: the offers, and IPv6 block rules left over taken away.
        tryVerify(function() { return harness.logCount("ConnectThread initialize comleted.") === 1 })
        viewmodel.updateDependedOptions()
        tryCompare(viewmodel, "isRestoreDNSAvailable", true)
        tryCompare(viewmodel, "isRestoreGwFormConfigAvailable", true)
        compare(viewmodel.isRestoreGwAvailable, true)

        // The offers as the user interface takes them.
        viewmodel.restoreGwFromConfig()
        viewmodel.restoreGw()
        viewmodel.restoreDNSNic()
        compare(viewmodel.isRestoreGwFormConfigAvailable, false)
        compare(viewmodel.isRestoreGwAvailable, false)
        compare(viewmodel.isRestoreDNSAvailable, false)
        compare(protection(), before)
    }

    // Every change a connect makes to the system is recorded on disk before it is made: a crash
    // between the two would leave a change the next run cannot know to be its own. The stand-ins
    // journal the settings file as it was when each change began. The GUI thread is held from
    // the click until the first change (the host route to the server), so that a record it
    // would only write at a later event cannot pass for one written in time.
    function test_recordOnDiskBeforeItsChange_data() {
        return [
            { tag: "host route to the server", who: "route", args: ["add", sites[0] + "/31"],
              key: "killSwitchServerRoute", holds: sites[0] },
            { tag: "kill-switch half 0.0.0.0/1", who: "route", args: ["add", "0.0.0.0/1"],
              key: "killSwitchRoutes", holds: "true" },
            { tag: "kill-switch half 128.0.0.0/1", who: "route", args: ["add", "128.0.0.0/1"],
              key: "killSwitchRoutes", holds: "true" },
            { tag: "DNS servers of the adapters", who: "netsh",
              args: ["interface", "ipv4", "set", "dnsservers", "Ethernet"],
              key: "dnsOnPhysicalNIC", holds: "Ethernet:DHCP" },
            // Its process id can only follow it; the exit event and the management secret,
            // with which the next run takes it over or ends it, come first.
            { tag: "OpenVPN program, its exit event", who: "openvpn", args: ["--management"],
              key: "openvpnrun_eventname", holds: "" },
            { tag: "OpenVPN program, its management secret", who: "openvpn",
              args: ["--management"], key: "openvpnrun_managementsecret", holds: "" }
        ]
    }

    function test_recordOnDiskBeforeItsChange(data) {
        start({ disableDNSOnPhysicalNIC: "true" })
        viewmodel.optionGatewayRemoval.value = true
        // Nothing but the connect writes the settings file from here on.
        waitForWorkerStart()
        harness.watchSettingsFile()
        harness.clearJournal()
        viewmodel.vpnConnectDisconnect()
        verify(harness.waitForRunBlockingGui("route", ["add", sites[0] + "/31"], 20000),
               "no host route to the server")
        tryCompare(viewmodel, "connectionState", connected, 20000)
        var runs = harness.journal(data.who).filter(function(entry) {
            return JSON.stringify(entry.args.slice(0, data.args.length))
                === JSON.stringify(data.args)
        })
        verify(runs.length > 0, "no such change: " + JSON.stringify(data.args))
        var before = harness.settingsBefore(runs[0])
        var recorded = before[data.key]
        verify(recorded !== undefined && recorded !== "" && recorded.indexOf(data.holds) >= 0,
               data.key + " before the change: " + recorded)
        disconnectAndWait()
        viewmodel.restoreGw()
    }

    // The program's exit with a tunnel up ends in bounded time and leaves no program behind.
    function test_shutdownWhileConnected() {
        start({}, "TCP-80", "v2local")
        connectAndWait()
        compare(harness.processCount("/v2ray"), 1)
        harness.aboutToQuit()
        var took = harness.shutdownModel()
        verify(took < 15000, "took " + took + " ms")
        tryVerify(function() { return harness.processCount("/openvpn") === 0 }, 3000)
        tryVerify(function() { return harness.processCount("/v2ray") === 0 }, 3000)
    }
}
