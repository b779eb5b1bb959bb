// The view model as QML sees it after construction: the names QML binds, the catalogue and
// option lists it shows, the small services and the setters' rules.
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelSurface"

    SignalSpy { id: spy }

    function init() {
        spy.clear()
        spy.target = null
    }

    function test_properties() {
        var names = ["visualConnectionState", "locations", "protocols", "news", "helpSections",
            "regions", "selectedProtocol", "selectedProtocolRaw", "selectedPort",
            "selectedPortRaw", "selectedLocation", "selectedLocationRaw", "selectedProxyLocation",
            "selectedProxyLocationRaw", "selectedRegion", "selectedRegionRaw", "validLocations",
            "proxyLocations", "dnsFilterings", "username", "userpassword", "skinType",
            "userChangeSkin", "locationsReceived", "externalCountry", "externalIP", "connection",
            "appVersion", "appNewVersion", "kDpi", "newsAttentionCounter", "connectionState",
            "changingLocationFlag", "connectLocation", "selectedDNSFiltering",
            "selectedDNSFilteringRaw", "optionSavePassword", "optionMinimizeOnClose",
            "optionStartMinimized", "optionAutoConnectOnLaunch", "optionLaunchOnSystemStart",
            "optionGatewayRemoval", "optionCensoredCountry", "optionBlockIPV6", "optionDisableDNS",
            "optionDoNotChangeDNS", "optionLowerMTU", "optionLibreSSL", "optionDisableLANTraffic",
            "optionProtocolPortOnConnectPage", "optionConnectWhenChoosingNewLocation",
            "optionMacUseColorIcons", "optionDetailedDebug", "optionUseSoftwareOpenGL",
            "optionDisableLatencyTest", "optionLightSkin", "optionWintun",
            "optionForceReconnectOnSleepResume", "optionModelPreferences", "optionModelAdvanced",
            "isRestoreGwAvailable", "isRestoreGwFormConfigAvailable", "isRestoreDNSAvailable",
            "isDebugBtnAvailable", "isDebugLoadTest", "getLocationsState", "favoriteModel",
            "connectedTime", "qmlApplicationEngine", "v2RayAvailable", "v2RayProxyEnabled",
            "hideV2Ray", "v2RayDownloader"]
        compare(names.length, 73)
        for (var i = 0; i < names.length; ++i)
            verify(names[i] in viewmodel, names[i])
    }

    function test_signals() {
        var names = ["skinTypeChanged", "selectedProtocolChanged", "selectedProtocolRawChanged",
            "selectedPortChanged", "selectedPortRawChanged", "selectedLocationChanged",
            "selectedLocationRawChanged", "selectedProxyLocationChanged",
            "selectedProxyLocationRawChanged", "usernameChanged", "userpasswordChanged",
            "userChangeSkinChanged", "locationsReceivedChanged", "externalCountryChanged",
            "externalIPChanged", "isRestoreGwAvailableChanged", "appVersionChanged",
            "isRestoreDNSAvailableChanged", "isRestoreGwFormConfigAvailableChanged",
            "isDebugBtnAvailableChanged", "selectedRegionChanged", "selectedRegionRawChanged",
            "goPreferencesPage", "goConnectPage", "goSelectLocation", "goSelectProxyLocation",
            "goSelectDNSFiltering", "goSelectProtocol", "goSelectPort", "showHelp", "resume",
            "displayCoefficientChanged", "appNewVersionChanged", "beforeAppClose", "qmlShowLog",
            "kDpiChanged", "getLocationsStateChanged", "newsAttentionCounterChanged",
            "connectionStateChanged", "isDebugLoadTestChanged", "qmlShowToast",
            "connectedTimeChanged", "changingLocationFlagChanged", "applicationEngineChanged",
            "connectLocationChanged", "visualConnectionStateChanged", "v2RayAvailableChanged",
            "v2RayProxyEnabledChanged", "selectedDNSFilteringChanged",
            "selectedDNSFilteringRawChanged", "v2RayDownloaderChanged"]
        compare(names.length, 51)
        for (var i = 0; i < names.length; ++i)
            compare(typeof viewmodel[names[i]], "function", names[i])
    }

    function test_slots() {
        var names = ["writeOpenVpnCommand", "forceReconnect", "vpnConnectDisconnect", "restoreGw",
            "restoreGwFromConfig", "restoreDNSNic", "restoreDefaultRoute", "checkVpnInstalled",
            "sceneCompleted", "doConnectOnStartup", "onConnectionError", "receiveWake",
            "receiveSleep", "aboutToQuit", "setSelectedProtocol", "setSelectedRegion",
            "setSelectedProxyLocation", "configureConnectionSettings", "updateValidLocations",
            "onLocationsReceivedApply", "dnsFilteringUpdate", "updateV2RayProxyEnabled",
            "saveConnectionParams", "optionValueChanged", "selectPortById",
            "userSelectProtocolById", "userSelectLocationById", "userSelectProxyLocationById",
            "userSelectDNSFilteringById", "selectRegionById", "getSelectedRegionIndex",
            "invertLocationFavorite", "onConnectionStateChanged", "onGeometryChanged",
            "onAvailableGeometryChanged", "onDevicePixelRatioChanged", "onPhysicalSizeChanged",
            "onVirtualGeometryChanged", "onRefreshRateChanged", "refreshTimerEvent",
            "refreshDebugTimerEvent", "v2RayDownload", "updateV2RayLocations", "updateNews",
            "updateExternalIp", "setupGetLocationsHandlers", "refreshLocations", "onNewVersion",
            "getWindowsTroubleshootHelpText", "getLogText", "saveLog", "resume_win",
            "minimizeClicked", "onMainWindowClosing", "beforClosing", "installEventsFilters",
            "removeEventsFilters", "activateMainWindow", "minimizeMainWindow", "hideMainWindow",
            "ipcServerNewConnection", "ipcClientRead", "optionBeforValueChanged",
            "updateDependedOptions", "fillOptionTexts", "showToast", "resetChangingLocationFlag",
            "updateDropProtectionState", "newsDateString", "makeTextLink", "checkUserName",
            "checkUserPassword", "isOSX", "isWindows", "isLinux", "dlog", "linkAktivated",
            "onNeedVPN", "onClientArea", "onWhatProtocolToUse", "onNodesStatus", "onSupport",
            "onLegal", "onRoadmap", "onProtocol", "resetPassword", "iPLeakCheck",
            "updateAvailableClicked", "setAppNewVersion", "saveCredentials", "showLog", "onClose",
            "onNewsReaded", "getElapsedTimeString", "recalcDisplay",
            "onPhysicalDotsPerInchChanged", "onLogicalDotsPerInchChanged",
            "onMainWindowMinimized", "logDebugInfo", "minidump", "ipcConnectionTest",
            "ipcClientError", "exception", "crash1", "manualTroubleshootingAndFixingClicked",
            "versionPostfix", "selectProxyLocationById", "selectDNSFilteringById"]
        for (var i = 0; i < names.length; ++i)
            compare(typeof viewmodel[names[i]], "function", names[i])
    }

    function test_initialState() {
        verify(viewmodel.connection !== null)
        compare(viewmodel.connectionState, 1)
        compare(viewmodel.visualConnectionState, 1)
        compare(viewmodel.appVersion, "4.5")
        compare(viewmodel.skinType, 1)
        compare(viewmodel.kDpi, 1.0)
        compare(viewmodel.hideV2Ray, false)
        compare(viewmodel.locations.count, 0)
        compare(viewmodel.news.rowCount(), 3)
        compare(viewmodel.helpSections.rowCount(), 4)
        verify(viewmodel.isRestoreGwAvailable)
    }

    // The protocols in catalogue order with their ports, as the protocol and port pages list them.
    function test_protocolCatalogue_data() {
        return [
            { tag: "OpenVPN ECC", row: 0, type: 1, ports: ["UDP-4431", "UDP-1993", "UDP-5501",
                "UDP-43800", "UDP-60060", "TCP-8089", "TCP-1995", "TCP-19995"] },
            { tag: "OpenVPN 256-bit", row: 1, type: 4, ports: ["UDP-18000", "UDP-50050", "UDP-57432",
                "UDP-65100", "TCP-2121", "TCP-18333", "TCP-15900"] },
            { tag: "OpenVPN 128-bit", row: 2, type: 6, ports: ["UDP-53", "UDP-88", "UDP-12200",
                "UDP-26000", "TCP-80", "TCP-88", "TCP-12200", "TCP-26000"] },
            { tag: "OpenVPN XOR", row: 3, type: 5, ports: ["UDP-27000", "UDP-27001", "UDP-27002",
                "UDP-27003", "UDP-6113", "TCP-443", "TCP-993", "TCP-6112", "TCP-27036"] },
            { tag: "IKEv2/IPsec", row: 4, type: 2, ports: ["Auto"], ike: true },
            { tag: "L2TP/IPSec", row: 5, type: 3, ports: ["Auto"] },
            { tag: "PPTP (insecure)", row: 6, type: 7, ports: ["Auto"] }
        ]
    }

    function test_protocolCatalogue(data) {
        var protocols = viewmodel.protocols
        compare(protocols.rowCount(), 7)
        var protocol = protocols.data(protocols.index(data.row, 0), 1)
        compare(protocol.name, data.tag)
        compare(protocol.id, data.type)
        compare(protocol.locationType, data.ike ? 1 : 0)
        var ports = protocol.ports
        var ids = []
        for (var i = 0; i < ports.rowCount(); ++i)
            ids.push(ports.data(ports.index(i, 0), 1).id)
        compare(ids, data.ports)
    }

    function captionsOf(list) {
        var captions = []
        for (var i = 0; i < list.count; ++i)
            captions.push(list.data(list.index(i, 0), 1).caption)
        return captions
    }

    function test_optionLists() {
        compare(captionsOf(viewmodel.optionModelPreferences), ["Minimize on close",
            "Start minimized", "Light Theme", "Auto-connect on Software launch",
            "Launch on system start", "Auto-connect when choosing new location",
            "Use blue/red icons in status menu bar"])
        compare(captionsOf(viewmodel.optionModelAdvanced), ["Kill switch (OpenVPN only)",
            "Disable LAN Traffic", "I am in China or other censored country",
            "Protocol/Port selection in Connect tab", "Force reconnect on sleep resume",
            "Use wintun driver if installed (experimental)",
            "Block IPv6 (Windows Firewall needs to be enabled)",
            "Disable DNS on physical NIC on-connect", "Do not change DNS on-connect",
            "Lower MTU (experimental)", "LibreSSL instead of OpenSSL", "Detailed debug in log",
            "Use alternative graphics rendering engine", "Disable latency test"])
        compare(viewmodel.optionSavePassword.caption, "")
        verify(!viewmodel.optionDisableLANTraffic.visible)
        verify(!viewmodel.optionMacUseColorIcons.visible)
        verify(viewmodel.optionGatewayRemoval.description.indexOf("\"Disable killswitch\"") > 0)
        verify(viewmodel.optionWintun.description.indexOf("/vpn-wintun\">KB article</a>") > 0)
    }

    function test_helpSections() {
        var sections = viewmodel.helpSections
        var names = []
        for (var i = 0; i < sections.rowCount(); ++i)
            names.push(sections.data(sections.index(i, 0), 1).name)
        compare(names, ["Essential", "Tutorials, Troubleshooting", "Stay up to date",
            "Get in touch"])
        var touch = sections.data(sections.index(3, 0), 1)
        verify(touch.comment.indexOf("Important: Before getting in touch") === 0)
        var ticketing = touch.items.data(touch.items.index(0, 0), 1)
        compare(ticketing.name, "Ticketing")
        compare(ticketing.moreText, "More >>")
        verify(/\?to=https:\/\/[^/]+\/submitticket\.php\?step=2&deptid=1$/.test(ticketing.url),
               ticketing.url)
    }

    function test_elapsedTime_data() {
        return [
            { tag: "59 seconds", seconds: 59, text: "59s" },
            { tag: "one minute", seconds: 60, text: "1m:0s" },
            { tag: "one hour", seconds: 3600, text: "1h:0m" },
            { tag: "a second short of a day", seconds: 86399, text: "23h:59m" },
            { tag: "25 hours", seconds: 90000, text: "1d:1h" },
            { tag: "future", seconds: -30, text: "-30s" }
        ]
    }

    function test_elapsedTime(data) {
        // Half a second away from the whole seconds: the call reads the clock a moment later
        // and counts whole seconds towards zero.
        var offset = data.seconds >= 0 ? 500 : -500
        var then = new Date(Date.now() - data.seconds * 1000 - offset)
        compare(viewmodel.getElapsedTimeString(then), data.text)
    }

    function test_textServices() {
        compare(viewmodel.checkUserName(" a"),
            "Username string include an empty character either in the beginning or at the end.")
        compare(viewmodel.checkUserName("a"), "")
        compare(viewmodel.checkUserPassword("p "),
            "Password string include an empty character either in the beginning or at the end.")
        compare(viewmodel.makeTextLink("https://x", "More >>"),
            "<font color=\"#269DE2\">More >></font>")
        compare(viewmodel.makeTextLink("https://x", "a", "red"), "<font color=\"red\">a</font>")
        compare(viewmodel.newsDateString(new Date(2016, 9, 5)), "05 October 2016")
        compare(viewmodel.isWindows(), true)
        compare(viewmodel.isOSX(), false)
        compare(viewmodel.isLinux(), false)
        compare(viewmodel.versionPostfix(), "")
    }

    function test_usernameIsTrimmedAndSignalledOnce() {
        spy.target = viewmodel
        spy.signalName = "usernameChanged"
        viewmodel.username = "  bob "
        compare(viewmodel.username, "bob")
        compare(spy.count, 1)
        viewmodel.username = "bob"
        compare(spy.count, 1)
        viewmodel.userpassword = " secret "
        compare(viewmodel.userpassword, "secret")
    }

    function test_visualStateDuringLocationChange() {
        viewmodel.visualConnectionState = 3
        viewmodel.changingLocationFlag = true
        viewmodel.visualConnectionState = 1
        compare(viewmodel.visualConnectionState, 3)
        viewmodel.resetChangingLocationFlag()
        compare(viewmodel.changingLocationFlag, false)
        viewmodel.visualConnectionState = 1
        compare(viewmodel.visualConnectionState, 1)
    }

    function test_kDpiComparesRelatively() {
        spy.target = viewmodel
        spy.signalName = "kDpiChanged"
        viewmodel.kDpi = 1.0 + 1e-14
        compare(spy.count, 0)
        viewmodel.kDpi = 1.5
        compare(spy.count, 1)
        viewmodel.recalcDisplay()
        compare(viewmodel.kDpi, 1.0)
    }

    function test_toastAndHelp() {
        spy.target = viewmodel
        spy.signalName = "qmlShowToast"
        viewmodel.showToast("message")
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "message")
        compare(spy.signalArguments[0][1], "")
        spy.clear()
        spy.signalName = "showHelp"
        viewmodel.manualTroubleshootingAndFixingClicked()
        compare(spy.count, 1)
    }
}
