// Construction of the view model from the settings file: what a first run writes, how each
// option reads its stored form, the rewrites at start, credentials and launch at log-on.
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelOptions"

    SignalSpy { id: spy }

    // Every keyed option: its property, settings key, default and whether it stores text
    // ("true"/"false") rather than a boolean.
    readonly property var options: [
        { property: "optionSavePassword", key: "savePass", byDefault: true, text: true },
        { property: "optionMinimizeOnClose", key: "minimizeOnClose2", byDefault: true, text: true },
        { property: "optionStartMinimized", key: "startMinimized", byDefault: false, text: false },
        { property: "optionAutoConnectOnLaunch", key: "AutoConnect", byDefault: false, text: true },
        { property: "optionLaunchOnSystemStart", key: "LaunchAtStartup", byDefault: false, text: true },
        { property: "optionGatewayRemoval", key: "VpnDropProtection", byDefault: false, text: true },
        { property: "optionCensoredCountry", key: "useAlternativeAPIServer", byDefault: false, text: false },
        { property: "optionBlockIPV6", key: "blockIPv6", byDefault: true, text: true },
        { property: "optionDisableDNS", key: "disableDNSOnPhysicalNIC", byDefault: false, text: true },
        { property: "optionDoNotChangeDNS", key: "dontDNS", byDefault: false, text: false },
        { property: "optionLowerMTU", key: "lowerMTU", byDefault: false, text: true },
        { property: "optionLibreSSL", key: "useOpenVPNInsteadOpenSSL", byDefault: false, text: false },
        { property: "optionDisableLANTraffic", key: "disableLANTraffic", byDefault: false, text: false },
        { property: "optionProtocolPortOnConnectPage", key: "ProtocolPortOnConnectPage", byDefault: false, text: false },
        { property: "optionConnectWhenChoosingNewLocation", key: "ConnectWhenChoosingNewLocation", byDefault: true, text: false },
        { property: "optionMacUseColorIcons", key: "useColorIcons", byDefault: false, text: false },
        { property: "optionDetailedDebug", key: "detailedDebug", byDefault: false, text: true },
        { property: "optionUseSoftwareOpenGL", key: "useSoftwareOpenGL", byDefault: false, text: false },
        { property: "optionDisableLatencyTest", key: "disableLatencyTest", byDefault: false, text: false },
        { property: "optionWintun", key: "wintun", byDefault: false, text: false },
        { property: "optionForceReconnectOnSleepResume", key: "forceReconnectOnSleepResume", byDefault: false, text: false }
    ]

    function init() {
        spy.clear()
        spy.target = null
    }

    // The connection worker records the gateway and the DNS servers it found: wait for it
    // before reading the whole file.
    function settledSettingsFile() {
        tryVerify(function() {
            var file = harness.settingsFile()
            return "gateway" in file && "dnsOnPhysicalNIC" in file
        }, 10000)
        return harness.settingsFile()
    }

    function test_firstRunWritesEveryOptionAndTheSkin() {
        harness.rebuild({})
        var file = settledSettingsFile()
        var expected = { skin: "1", gateway: "0.0.0.0/0.0.0.0/10.0.0.1", dnsOnPhysicalNIC: "" }
        for (var i = 0; i < options.length; ++i)
            expected[options[i].key] = options[i].byDefault ? "true" : "false"
        // The command runner reads "FullLog" (value or default) when the launch-at-log-on
        // check runs "schtasks.exe" at construction.
        expected["FullLog"] = "true"
        compare(Object.keys(file).sort(), Object.keys(expected).sort())
        for (var key in expected)
            compare(file[key], expected[key], key)
        compare(options.length, 21)
        compare(viewmodel.skinType, 1)
        compare(viewmodel.username, "")
        compare(viewmodel.optionLightSkin.value, false)
    }

    function test_constructionOrder() {
        harness.clearLog()
        harness.rebuild({ state: { version: { major: 6, minor: 1, build: 7601, platform: 2 } } })
        var lines = harness.log()
        var marks = lines.filter(function(line) { return /^P\d+$/.test(line) })
        compare(marks, ["P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9", "P10", "P11",
                        "P12", "P13"])
        verify(lines.indexOf("dwMajorVersion:  6") >= 0)
        verify(lines.indexOf("dwMinorVersion:  1") >= 0)
        verify(lines.indexOf("dwBuildNumber:  7601") >= 0)
        verify(lines.indexOf("dwPlatformId:  2") >= 0)
        verify(lines.indexOf("windows version ex: ") < lines.indexOf("P1"))
        verify(lines.indexOf("Detailed Debug false") < lines.indexOf("windows version ex: "))
    }

    // "True" is on for an option stored as a boolean, and off for one stored as text, which
    // must read exactly "true".
    function test_storedForm_data() {
        return options.map(function(option) {
            return { tag: option.key, property: option.property, key: option.key, text: option.text }
        })
    }

    function test_storedForm(data) {
        var settings = {}
        settings[data.key] = "True"
        harness.rebuild({ settings: settings })
        compare(viewmodel[data.property].value, !data.text)
        compare(viewmodel[data.property].key, data.key)

        settings[data.key] = "true"
        harness.rebuild({ settings: settings })
        // Launch at log-on follows the scheduled task, which does not exist.
        compare(viewmodel[data.property].value, data.key !== "LaunchAtStartup")
    }

    function test_rewritesAtStart_data() {
        return [
            { tag: "skin 1", settings: { skin: "1" }, skin: 1, stored: "1" },
            { tag: "skin 2", settings: { skin: "2" }, skin: 2, stored: "2" },
            { tag: "skin 3 becomes 2", settings: { skin: "3" }, skin: 2, stored: "2" },
            { tag: "unknown skin becomes 2", settings: { skin: "dark" }, skin: 2, stored: "2" }
        ]
    }

    function test_rewritesAtStart(data) {
        harness.rebuild({ settings: data.settings })
        compare(viewmodel.skinType, data.skin)
        compare(viewmodel.optionLightSkin.value, data.skin === 2)
        compare(harness.settingsFile().skin, data.stored)
    }

    function test_dnsOptionPair_data() {
        return [
            { tag: "both on", disable: "true", dont: true, disableAfter: true, dontAfter: false,
              disableEnabled: true, dontEnabled: false },
            { tag: "do not change only", disable: "false", dont: true, disableAfter: false,
              dontAfter: true, disableEnabled: false, dontEnabled: true },
            { tag: "neither", disable: "false", dont: false, disableAfter: false,
              dontAfter: false, disableEnabled: true, dontEnabled: true }
        ]
    }

    function test_dnsOptionPair(data) {
        harness.rebuild({ settings: { disableDNSOnPhysicalNIC: data.disable, dontDNS: data.dont } })
        viewmodel.updateDependedOptions()
        compare(viewmodel.optionDisableDNS.value, data.disableAfter)
        compare(viewmodel.optionDoNotChangeDNS.value, data.dontAfter)
        compare(viewmodel.optionDisableDNS.enabled, data.disableEnabled)
        compare(viewmodel.optionDoNotChangeDNS.enabled, data.dontEnabled)
        compare(harness.settingsFile().dontDNS, data.dontAfter ? "true" : "false")
    }

    function test_dependentOptionsFollowChanges() {
        harness.rebuild({})
        viewmodel.optionDoNotChangeDNS.value = true
        compare(viewmodel.optionDisableDNS.enabled, false)
        viewmodel.optionDoNotChangeDNS.value = false
        compare(viewmodel.optionDisableDNS.enabled, true)
        viewmodel.optionDisableDNS.value = true
        compare(viewmodel.optionDoNotChangeDNS.enabled, false)

        // LAN traffic can be cut only with the kill switch.
        compare(viewmodel.optionDisableLANTraffic.enabled, false)
        viewmodel.optionGatewayRemoval.value = true
        compare(viewmodel.optionDisableLANTraffic.enabled, true)

        compare(viewmodel.optionWintun.enabled, true)
        viewmodel.optionLibreSSL.value = true
        compare(viewmodel.optionWintun.enabled, false)
        harness.rebuild({ settings: { useOpenVPNInsteadOpenSSL: true } })
        compare(viewmodel.optionWintun.enabled, false)
    }

    function test_restoreGatewayFollowsTheKillSwitchRoutes() {
        harness.rebuild({})
        verify(viewmodel.isRestoreGwAvailable)
        viewmodel.updateDependedOptions()
        verify(!viewmodel.isRestoreGwAvailable)
        harness.setState({ routes: [
            { dest: "0.0.0.0", prefix: 0, nextHop: "10.0.0.1", ifIndex: 2, metric: 25, protocol: 3 },
            { dest: "0.0.0.0", prefix: 1, nextHop: "0.0.0.0", ifIndex: 1, metric: 1, protocol: 3 },
            { dest: "128.0.0.0", prefix: 1, nextHop: "0.0.0.0", ifIndex: 1, metric: 1, protocol: 3 }
        ] })
        viewmodel.updateDependedOptions()
        verify(viewmodel.isRestoreGwAvailable)
    }

    function test_skinSetterAndLightTheme() {
        harness.rebuild({})
        spy.target = viewmodel
        spy.signalName = "skinTypeChanged"
        viewmodel.skinType = 2
        compare(spy.count, 1)
        compare(harness.settingsFile().skin, "2")
        compare(viewmodel.optionLightSkin.value, true)
        viewmodel.optionLightSkin.value = false
        compare(viewmodel.skinType, 1)
        compare(harness.settingsFile().skin, "1")
        compare(spy.count, 2)
        viewmodel.skinType = 1
        compare(spy.count, 2)
    }

    function test_credentialsAtStart_data() {
        return [
            { tag: "kept", savePass: "true", name: "alice", password: "secret" },
            { tag: "not kept", savePass: "false", name: "", password: "" }
        ]
    }

    function test_credentialsAtStart(data) {
        harness.rebuild({ settings: { savePass: data.savePass,
                                      username: harness.encrypted(" alice "),
                                      password: harness.encrypted("secret ") } })
        compare(viewmodel.username, data.name)
        compare(viewmodel.userpassword, data.password)
    }

    function test_savedCredentials_data() {
        return [
            { tag: "password kept", savePass: "true", password: "pass-word-1" },
            { tag: "password never stored", savePass: "false", password: "" }
        ]
    }

    function test_savedCredentials(data) {
        harness.rebuild({ settings: { savePass: data.savePass,
                                      password: harness.encrypted("from an earlier run") } })
        viewmodel.username = "user-name-1"
        viewmodel.userpassword = "pass-word-1"
        viewmodel.saveCredentials()
        var file = harness.settingsFile()
        compare(harness.storedSecret("username"), "user-name-1")
        verify(file.username.indexOf("user-name-1") < 0)
        compare("password" in file, data.savePass === "true")
        compare(harness.storedSecret("password"), data.password)
        if (data.savePass === "true")
            verify(file.password.indexOf("pass-word-1") < 0)
    }

    function test_launchAtLogonFollowsTheTask() {
        harness.rebuild({ settings: { LaunchAtStartup: "true" } })
        verify(!harness.startupTaskExists())
        compare(viewmodel.optionLaunchOnSystemStart.value, false)
        compare(harness.settingsFile().LaunchAtStartup, "false")

        // Whatever the Task Scheduler does, the option shows on only while the task exists.
        viewmodel.optionLaunchOnSystemStart.value = true
        compare(viewmodel.optionLaunchOnSystemStart.value, harness.startupTaskExists())
        viewmodel.optionLaunchOnSystemStart.value = false
        compare(viewmodel.optionLaunchOnSystemStart.value, false)
        verify(!harness.startupTaskExists())
    }

    // The check at start when the Task Scheduler fails: a refused or timed-out query changes
    // neither the option nor the task; a repair that fails is not reported as done.
    function test_launchAtLogonCheckWhenTheSchedulerFails_data() {
        return [
            { tag: "query refused, option off", option: "false", state: { deny: ["query"] },
              after: false, task: true, fixed: 0 },
            { tag: "query refused, option on", option: "true", state: { deny: ["query"] },
              after: true, task: true, fixed: 0 },
            { tag: "query times out", option: "true", state: { delayMs: 3000 }, timeoutMs: 500,
              after: true, task: true, fixed: 0 },
            { tag: "repair refused", option: "true", state: { deny: ["import"] },
              after: true, fixed: 0, notRepaired: 1 },
            { tag: "repaired", option: "true", state: {}, after: true, task: true, fixed: 1 }
        ]
    }

    function test_launchAtLogonCheckWhenTheSchedulerFails(data) {
        harness.setSchtasksTimeoutMs(30000)
        harness.rebuild({})
        verify(harness.createPlainStartupTask())
        harness.clearLog()
        harness.setSchtasksTimeoutMs(data.timeoutMs || 30000)
        harness.rebuild({ settings: { LaunchAtStartup: data.option }, state: { schtasks: data.state } })
        harness.setSchtasksTimeoutMs(30000)
        compare(viewmodel.optionLaunchOnSystemStart.value, data.after)
        compare(harness.settingsFile().LaunchAtStartup, data.after ? "true" : "false")
        compare(harness.logCount("launchOnSystemStart fixed"), data.fixed)
        compare(harness.logCount("the task could not be repaired"), data.notRepaired || 0)
        harness.setState({ schtasks: {} })
        if (data.task !== undefined)
            compare(harness.startupTaskExists(), data.task)
        // Nothing left for the next case.
        viewmodel.optionLaunchOnSystemStart.value = true
        viewmodel.optionLaunchOnSystemStart.value = false
        verify(!harness.startupTaskExists())
    }

    function test_toastForSoftwareRendering() {
        harness.rebuild({})
        spy.target = viewmodel
        spy.signalName = "qmlShowToast"
        viewmodel.optionUseSoftwareOpenGL.value = true
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0],
                "The change will take effect after you restart the program.")
    }
}
