// Selection: how protocol, port, location, region, proxy and DNS filtering are chosen and kept
// consistent when the catalogue arrives, when the user picks something, and from the choices
// saved per protocol family.
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelSelection"

    readonly property var regions: [
        { id: "as", caption: "Asia" },
        { id: "eu", caption: "Europe" }
    ]
    readonly property var catalogue: [
        { code: "de1", caption: "Germany - Frankfurt", host: "de1.example", region: "eu" },
        { code: "nl3", caption: "Netherlands - Amsterdam", host: "nl3.example", region: "eu" },
        { code: "jp1", caption: "Japan - Tokyo", host: "jp1.example", region: "as" },
        { code: "lv1", caption: "Latvia - Riga OpenVPN XOR ONLY", host: "lv1.example", region: "eu" },
        { code: "ike-de", caption: "Germany IKEv2", host: "ike.example", region: "eu", type: "ike",
          remoteIdentifier: "ike.example.id" }
    ]
    readonly property var proxies: [
        { id: "1", caption: "None (disabled)" },
        { id: "2", caption: "Your own local SOCKS5 proxy", address: "127.0.0.1 1080" },
        { id: "px1", caption: "Proxy one", address: "203.0.113.7", port: "443" }
    ]

    SignalSpy { id: spy }

    function init() {
        spy.clear()
        spy.target = null
    }

    function without(code) {
        return catalogue.filter(function(location) { return location.code !== code })
    }

    // A fresh model that has received its first catalogue and proxy list, as the background
    // refresh applies them at start.
    function startWith(seed, locations) {
        harness.rebuild(seed || {})
        viewmodel.updateV2RayProxyEnabled()
        viewmodel.dnsFilteringUpdate()
        harness.setCatalogue(locations || catalogue, regions)
        harness.setProxyLocations(proxies)
        harness.clearLog()
        viewmodel.configureConnectionSettings(0)
    }

    function selection() {
        return {
            protocol: viewmodel.selectedProtocolRaw ? viewmodel.selectedProtocolRaw.name : null,
            port: viewmodel.selectedPortRaw ? viewmodel.selectedPortRaw.id : null,
            location: viewmodel.selectedLocationRaw ? viewmodel.selectedLocationRaw.code : null,
            region: viewmodel.selectedRegionRaw ? viewmodel.selectedRegionRaw.id : null,
            proxy: viewmodel.selectedProxyLocationRaw ? viewmodel.selectedProxyLocationRaw.id : null,
            dns: viewmodel.selectedDNSFilteringRaw ? viewmodel.selectedDNSFilteringRaw.id : null
        }
    }

    function expectSelection(expected) {
        var actual = selection()
        for (var key in expected)
            compare(actual[key], expected[key], key)
    }

    function codesOf(list) {
        var codes = []
        for (var i = 0; i < list.count; ++i)
            codes.push(list.data(list.index(i, 0), 1).code)
        return codes
    }

    function protocolRaw(type) {
        var protocols = viewmodel.protocols
        for (var i = 0; i < protocols.rowCount(); ++i) {
            var protocol = protocols.data(protocols.index(i, 0), 1)
            if (protocol.id === type)
                return protocol
        }
        return null
    }

    // What the first catalogue selects from the settings a run starts with.
    function test_firstCatalogue_data() {
        return [
            { tag: "fresh", selection: { protocol: "OpenVPN ECC", port: "UDP-4431",
                location: "nl3", region: "eu", proxy: "1", dns: "0" }, regionIndex: 1 },
            { tag: "catalogue without nl3", locations: without("nl3"),
                selection: { protocol: "OpenVPN ECC", location: "de1", region: "eu" } },
            { tag: "saved protocol", settings: { Protocol: "IKEv2/IPsec" },
                selection: { protocol: "IKEv2/IPsec", port: "Auto", location: "ike-de",
                    region: "eu", proxy: "1", dns: "0" }, fromFile: true },
            { tag: "saved choices of the family",
                settings: { Protocol: "OpenVPN 128-bit", "group_settings_openvpn/location": "jp1",
                    "group_settings_openvpn/dnsFiltering": "2",
                    "group_settings_openvpn/port": "TCP-80" },
                selection: { protocol: "OpenVPN 128-bit", port: "TCP-80", location: "jp1",
                    region: "as", proxy: "1", dns: "2" }, regionIndex: 0, fromFile: true },
            { tag: "saved port not of the protocol",
                settings: { Protocol: "OpenVPN XOR", "group_settings_openvpn/port": "UDP-4431" },
                selection: { protocol: "OpenVPN XOR", port: "UDP-27000" }, fromFile: true },
            { tag: "unknown saved protocol", settings: { Protocol: "WireGuard" },
                selection: { protocol: "OpenVPN ECC", port: "UDP-4431", location: "nl3" } }
        ]
    }

    function test_firstCatalogue(data) {
        startWith({ settings: data.settings || {} }, data.locations)
        expectSelection(data.selection)
        if (data.regionIndex !== undefined)
            compare(viewmodel.getSelectedRegionIndex(), data.regionIndex)
        compare(harness.logCount("protocol selected from conf file"), data.fromFile ? 1 : 0)
        compare(harness.logCount("location lost") + harness.logCount("port not selected")
                + harness.logCount("can't select region"), 0)
    }

    function test_validLocationsFollowProtocolAndRegion() {
        startWith()
        compare(codesOf(viewmodel.validLocations), ["de1", "nl3", "lv1"])
        viewmodel.selectRegionById("as")
        compare(codesOf(viewmodel.validLocations), ["jp1"])
        viewmodel.selectRegionById("no such region")
        compare(viewmodel.selectedRegionRaw, null)
        compare(viewmodel.getSelectedRegionIndex(), -1)
        compare(codesOf(viewmodel.validLocations), ["de1", "nl3", "jp1", "lv1"])
        viewmodel.userSelectProtocolById(2)
        compare(codesOf(viewmodel.validLocations), ["ike-de"])
    }

    function test_ikeProtocolTurnsTheKillSwitchOff() {
        startWith({ settings: { Protocol: "IKEv2/IPsec", VpnDropProtection: "true" } })
        compare(viewmodel.optionGatewayRemoval.value, false)
        compare(viewmodel.optionGatewayRemoval.enabled, false)
        // Back on OpenVPN: the option can be used again.
        viewmodel.userSelectProtocolById(1)
        compare(viewmodel.optionGatewayRemoval.enabled, true)
    }

    // The kill switch's switch turned with no tunnel coming up is what the next start shows,
    // whether a protocol family's choices were saved (the start applies them) or not; and so
    // after another start with no change.
    function test_killSwitchKeptOverRestarts_data() {
        return [
            { tag: "nothing saved, turned on", settings: {}, to: true },
            { tag: "family saved on, turned off",
              settings: { Protocol: "OpenVPN ECC", VpnDropProtection: "true",
                          "group_settings_openvpn/killswitch": "true" }, to: false },
            { tag: "family saved off, turned on", settings: { Protocol: "OpenVPN ECC" }, to: true }
        ]
    }

    function test_killSwitchKeptOverRestarts(data) {
        startWith({ settings: data.settings })
        compare(viewmodel.optionGatewayRemoval.value, !data.to)
        viewmodel.optionGatewayRemoval.value = data.to
        for (var start = 0; start < 2; ++start) {
            startWith({ settings: harness.settingsFile() })
            compare(viewmodel.optionGatewayRemoval.value, data.to, "start " + start)
        }
    }

    // The user's picks after the first catalogue.
    function test_userPicks_data() {
        return [
            { tag: "proxy drops a UDP port", pick: function() {
                viewmodel.userSelectProxyLocationById("px1") },
              selection: { protocol: "OpenVPN ECC", port: "TCP-8089", proxy: "px1" },
              proxyEnabled: true,
              available: { "UDP-4431": false, "TCP-8089": true, "TCP-80": false } },
            { tag: "own SOCKS proxy drops a UDP port", pick: function() {
                viewmodel.userSelectProxyLocationById("2") },
              selection: { port: "TCP-8089", proxy: "2" }, proxyEnabled: true },
            { tag: "no proxy keeps the port", pick: function() {
                viewmodel.userSelectProxyLocationById("1") },
              selection: { port: "UDP-4431", proxy: "1" }, proxyEnabled: false,
              available: { "UDP-4431": true, "TCP-8089": true } },
            { tag: "unknown proxy changes nothing", pick: function() {
                viewmodel.userSelectProxyLocationById("px9") },
              selection: { port: "UDP-4431", proxy: "1" }, proxyEnabled: false },
            { tag: "XOR-only server", pick: function() {
                harness.selectLocation("lv1"); viewmodel.configureConnectionSettings(2) },
              selection: { protocol: "OpenVPN XOR", port: "UDP-27000", location: "lv1" } },
            { tag: "XOR-only server after a refresh keeps the protocol", pick: function() {
                harness.selectLocation("lv1"); viewmodel.configureConnectionSettings(0) },
              selection: { protocol: "OpenVPN ECC", location: "lv1" } },
            { tag: "another OpenVPN protocol keeps location, proxy and DNS", pick: function() {
                viewmodel.userSelectDNSFilteringById("1"); viewmodel.userSelectProtocolById(4) },
              selection: { protocol: "OpenVPN 256-bit", port: "UDP-18000", location: "nl3",
                  proxy: "1", dns: "1" } },
            { tag: "other family brings its saved choices", pick: function() {
                viewmodel.userSelectDNSFilteringById("1"); viewmodel.userSelectProtocolById(3) },
              selection: { protocol: "L2TP/IPSec", port: "Auto", location: "nl3", proxy: "1",
                  dns: "0" } },
            { tag: "a proxy is for OpenVPN only", pick: function() {
                viewmodel.userSelectProxyLocationById("px1"); viewmodel.userSelectProtocolById(7) },
              selection: { protocol: "PPTP (insecure)", port: "Auto", proxy: "1" },
              proxyEnabled: false },
            { tag: "unknown protocol changes nothing", pick: function() {
                viewmodel.userSelectProtocolById(99) },
              selection: { protocol: "OpenVPN ECC", port: "UDP-4431" } },
            { tag: "a negative protocol id changes nothing", pick: function() {
                viewmodel.userSelectProtocolById(-1) },
              selection: { protocol: "OpenVPN ECC", port: "UDP-4431" } },
            { tag: "DNS filtering", pick: function() { viewmodel.userSelectDNSFilteringById("2") },
              selection: { dns: "2" } },
            { tag: "port of the protocol", pick: function() { viewmodel.selectPortById("TCP-1995") },
              selection: { port: "TCP-1995" } },
            { tag: "port of another protocol", pick: function() {
                viewmodel.selectPortById("TCP-80") },
              selection: { port: "UDP-4431" } }
        ]
    }

    function test_userPicks(data) {
        startWith({ files: { "v2ray.exe": "" } })
        verify(viewmodel.v2RayAvailable)
        data.pick()
        expectSelection(data.selection)
        if (data.proxyEnabled !== undefined)
            compare(viewmodel.v2RayProxyEnabled, data.proxyEnabled)
        // What the port selector offers: ports of the selected protocol the rule allows.
        for (var port in data.available || {})
            compare(viewmodel.isPortAvailable(port), data.available[port], port)
    }

    function test_switchingFamiliesRestoresTheSavedLocation() {
        startWith({ settings: { "group_settings_openvpn/location": "de1" } })
        expectSelection({ protocol: "OpenVPN ECC", location: "de1" })
        viewmodel.userSelectProtocolById(2)
        expectSelection({ protocol: "IKEv2/IPsec", location: "ike-de", port: "Auto" })
        harness.selectLocation("nl3")
        viewmodel.userSelectProtocolById(1)
        expectSelection({ protocol: "OpenVPN ECC", location: "de1", port: "UDP-4431" })
    }

    function test_savedKillSwitchOfTheFamily() {
        startWith({ settings: { Protocol: "OpenVPN ECC",
                                "group_settings_openvpn/killswitch": true } })
        compare(viewmodel.optionGatewayRemoval.value, true)
        compare(viewmodel.optionGatewayRemoval.enabled, true)
    }

    function test_favouriteBringsItsProtocolAndPort() {
        startWith({ settings: { favorite: "de1|OpenVPN 128-bit|TCP-80" } })
        harness.loadFavorites()
        harness.selectLocation("de1")
        viewmodel.configureConnectionSettings(2)
        expectSelection({ protocol: "OpenVPN 128-bit", port: "TCP-80", location: "de1" })
        compare(harness.logCount("auto set protocol for favorite location"), 1)
    }

    function test_locationGoneFromTheCatalogue() {
        startWith()
        expectSelection({ location: "nl3" })
        harness.setCatalogue(without("nl3"), regions)
        viewmodel.configureConnectionSettings(0)
        expectSelection({ location: "de1", region: "eu" })
        verify(harness.log().indexOf(
            "void Model::configureConnectionSettings(ConnectionSettingsAction, Protocol::Ptr) "
            + "location lost \"Netherlands - Amsterdam\"") >= 0, harness.log().join("\n"))
    }

    function test_regionFollowsTheLocation() {
        startWith()
        harness.selectLocation("jp1")
        viewmodel.configureConnectionSettings(2)
        expectSelection({ location: "jp1", region: "as" })
        compare(protocolRaw(1).haveLocations, true)
        compare(protocolRaw(2).haveLocations, false)
        harness.selectLocation("de1")
        viewmodel.configureConnectionSettings(2)
        compare(protocolRaw(2).haveLocations, true)
    }

    function test_protocolWithoutPorts() {
        startWith()
        harness.setProtocolPorts(4, [])
        viewmodel.userSelectProtocolById(4)
        compare(viewmodel.selectedPortRaw, null)
        compare(harness.logCount("port not selected"), 1)
    }

    function test_noProtocols() {
        harness.rebuild({})
        viewmodel.dnsFilteringUpdate()
        harness.clearProtocols()
        harness.clearLog()
        viewmodel.configureConnectionSettings(0)
        verify(harness.log().indexOf(
            "void Model::configureConnectionSettings(ConnectionSettingsAction, Protocol::Ptr) "
            + "can't select protocol 0") >= 0)
        compare(viewmodel.selectedProtocolRaw, null)
        compare(viewmodel.selectedLocationRaw, null)
        compare(viewmodel.selectedDNSFilteringRaw.id, "0")
    }

    function test_emptyProxyIdIsRefusedSilently() {
        startWith()
        harness.clearLog()
        compare(viewmodel.selectProxyLocationById(""), false)
        // Nothing from the model; the worker may still be logging its own start-up meanwhile.
        compare(harness.logCount("Model::"), 0)
        compare(viewmodel.selectProxyLocationById("px1"), true)
        compare(viewmodel.selectDNSFilteringById("7"), false)
    }

    function test_deferredPicksWaitForTheEventLoop() {
        startWith()
        viewmodel.userSelectProxyLocationById("2", true)
        viewmodel.userSelectDNSFilteringById("1", true)
        expectSelection({ proxy: "1", dns: "0" })
        tryVerify(function() { return viewmodel.selectedProxyLocationRaw.id === "2" })
        tryVerify(function() { return viewmodel.selectedDNSFilteringRaw.id === "1" })
        expectSelection({ port: "TCP-8089" })
    }

    function test_settersSignalRawAfterPointer() {
        startWith()
        var order = []
        function pointer() { order.push("ptr") }
        function raw() { order.push("raw") }
        viewmodel.selectedPortChanged.connect(pointer)
        viewmodel.selectedPortRawChanged.connect(raw)
        viewmodel.selectPortById("TCP-8089")
        viewmodel.selectPortById("TCP-8089")
        viewmodel.selectedPortChanged.disconnect(pointer)
        viewmodel.selectedPortRawChanged.disconnect(raw)
        compare(order, ["ptr", "raw"])
    }

    // The choices of the last connection are saved for its protocol family.
    function test_savedConnectionParams_data() {
        return [
            { tag: "no proxy", pick: function() {},
              saved: { Protocol: "OpenVPN ECC", "group_settings_openvpn/location": "nl3",
                  "group_settings_openvpn/dnsFiltering": "0",
                  "group_settings_openvpn/port": "UDP-4431" },
              absent: ["group_settings_openvpn/killswitch", "group_settings_openvpn/proxyLocation"] },
            { tag: "V2Ray proxy", pick: function() { viewmodel.userSelectProxyLocationById("px1") },
              saved: { Protocol: "OpenVPN ECC", "group_settings_openvpn/proxyLocation": "px1",
                  "group_settings_openvpn/portwithProxy": "TCP-8089" },
              absent: ["group_settings_openvpn/killswitch"] },
            { tag: "other family", pick: function() { viewmodel.userSelectProtocolById(2) },
              saved: { Protocol: "IKEv2/IPsec", "group_settings_not_openvpn/location": "ike-de",
                  "group_settings_not_openvpn/port": "Auto" },
              absent: ["group_settings_openvpn/location"] }
        ]
    }

    function test_savedConnectionParams(data) {
        startWith({ files: { "v2ray.exe": "" } })
        data.pick()
        // What the connect action hands to the connection.
        var connection = viewmodel.connection
        connection.setProtocol(viewmodel.selectedProtocol)
        connection.setLocation(viewmodel.selectedLocation)
        connection.setPort(viewmodel.selectedPort)
        connection.setProxyLocation(viewmodel.selectedProxyLocation)
        connection.setDnsFiltering(viewmodel.selectedDNSFiltering)
        viewmodel.saveConnectionParams()
        var file = harness.settingsFile()
        for (var key in data.saved)
            compare(file[key], data.saved[key], key)
        for (var i = 0; i < data.absent.length; ++i)
            verify(!(data.absent[i] in file), data.absent[i])
    }
}
