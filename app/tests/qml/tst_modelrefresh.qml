// Background refresh against the local HTTPS fixture under the service's host names: the first
// start, latencies measured with the ping stand-in on the namespace's loopback addresses, one
// further fetch for requests made during a fetch, the error of a manual refresh, and the V2Ray
// download with its archive checks.
import QtQuick 2.15
import QtTest 1.2
import "servicedocuments.js" as Docs

TestCase {
    name: "ModelRefresh"

    SignalSpy {
        id: toasts
        signalName: "qmlShowToast"
    }

    function startWith(routes, settings) {
        harness.setRoutes(routes)
        harness.rebuild({ settings: settings || {} })
        toasts.target = viewmodel
        toasts.clear()
        harness.clearLog()
        verify(harness.startModel())
    }

    function toastCount(message) {
        var n = 0
        for (var i = 0; i < toasts.count; ++i) {
            if (toasts.signalArguments[i][0] === message)
                ++n
        }
        return n
    }

    function allPinged() {
        var locations = Docs.items(viewmodel.locations)
        if (locations.length !== Docs.codes.length)
            return false
        for (var i = 0; i < locations.length; ++i) {
            if (locations[i].pingMs < 0)
                return false
        }
        return true
    }

    function test_firstStart() {
        startWith(Docs.goodRoutes(), { lastNotifiedNewsId: "3" })
        compare(viewmodel.getLocationsState, "updating locations...")
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        compare(Docs.ids(viewmodel.locations, "code").sort(), Docs.codes)
        compare(Docs.ids(viewmodel.regions).sort(), ["Asia", "Europe"])
        // Every location points at the region object of the list, not a copy of its own.
        var regions = Docs.items(viewmodel.regions)
        var locations = Docs.items(viewmodel.locations)
        for (var i = 0; i < locations.length; ++i) {
            var region = locations[i].regionRaw
            verify(regions.some(function (r) { return r === region }), locations[i].code)
        }
        compare(harness.logCount("M0"), 1)
        // Written by the catalogue's store thread while the list shows: the two documents served.
        tryVerify(function () { return harness.fileExists("locations.old") }, 10000)
        compare(harness.decrypted(harness.readFile("locations.old")),
            JSON.stringify(Docs.desktop) + "<<>>" + JSON.stringify(Docs.ike))

        tryVerify(allPinged, 20000, "every location answers the ping stand-in")

        tryCompare(viewmodel, "newsAttentionCounter", 4, 10000)
        compare(viewmodel.news.rowCount(), 7)
        tryCompare(viewmodel, "externalIP", "203.0.113.7", 10000)
        compare(viewmodel.externalCountry, "Testland")

        tryVerify(function () { return viewmodel.proxyLocations.rowCount() === 4 }, 20000)
        var proxies = Docs.items(viewmodel.proxyLocations)
        compare(Docs.ids(viewmodel.proxyLocations), ["1", "2", "cf-de-proxy", "nl-v2"])
        compare(proxies[0].caption, "None (disabled)")
        compare(proxies[0].address, "")
        compare(proxies[1].caption, "Your own local SOCKS5 proxy")
        compare(proxies[1].address, "127.0.0.1 1080")
        compare(proxies[2].firstCountryCode(), "cloudflare")
        compare(proxies[3].firstCountryCode(), "nl")
        verify(harness.fileExists("proxys.old"))

        // The rows read above belong to the lists: a collection by the script engine leaves
        // them alive.
        regions = null
        locations = null
        proxies = null
        gc()
        wait(50)
        compare(Docs.ids(viewmodel.locations, "code").sort(), Docs.codes)
        compare(Docs.ids(viewmodel.proxyLocations).length, 4)
        compare(Docs.ids(viewmodel.news).length, 7)
    }

    // The tray lists the catalogue by region: the locations of the selected protocol's kind, in
    // the list's order, under each region of the list; after a change of protocol, at the next
    // right click.
    function test_trayListsTheCatalogue() {
        startWith(Docs.goodRoutes())
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        compare(harness.trayLocationsMenu(), [
            { title: "region: Asia", codes: ["jp1"] },
            { title: "region: Europe", codes: ["de1", "nl3"] }
        ])
        viewmodel.userSelectProtocolById(2)
        harness.trayRightClick()
        compare(harness.trayLocationsMenu(), [
            { title: "region: Asia", codes: [] },
            { title: "region: Europe", codes: ["frike"] }
        ])
    }

    function test_newVersion() {
        var routes = Docs.goodRoutes()
        routes[Docs.api + "version.json"] = Docs.ok([{ version: "4.6.1" }])
        harness.answerDialogs("")
        startWith(routes)
        tryCompare(viewmodel, "appNewVersion", "4.6.1", 20000)
        tryVerify(function () { return harness.answeredDialogs().length === 1 }, 10000)
        var box = harness.answeredDialogs()[0]
        compare(box.indexOf("VPN app update: A new version is available. <a href=\""), 0)
        verify(box.indexOf("/software-changelog\">See changelog</a><br> Download and install it from our website.") > 0, box)
        var log = harness.log()
        verify(log.indexOf("M14") >= 0 && log.indexOf("M14-1") > log.indexOf("M14"))
        // The update notice's click shows the same message again.
        viewmodel.updateAvailableClicked()
        compare(harness.answeredDialogs().length, 2)
        compare(harness.answeredDialogs()[1], box)
    }

    function test_censoredCountryRestartsTheCatalogue() {
        startWith(Docs.goodRoutes())
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        // The alternative address list: its last base is the mirror's "china" folder.
        var china = "objects.zavix-cdn.net/zavix-mirror/china/"
        var routes = Docs.goodRoutes()
        routes[china + "locations-desktop.json"] = Docs.ok(
            [{ l: "Hong Kong", h: "127.0.0.4", c: "Hong Kong", n: "hk1", z: "Asia" }])
        routes[china + "ike-winmac.json"] = Docs.ok({ VPNs: [] })
        harness.setRoutes(routes)
        var before = harness.requestCount("https://" + china + "locations-desktop.json")
        viewmodel.optionCensoredCountry.value = true
        compare(viewmodel.getLocationsState, "updating locations...")
        tryVerify(function () { return Docs.ids(viewmodel.locations, "code").join() === "hk1" }, 20000)
        compare(harness.requestCount("https://" + china + "locations-desktop.json"), before + 1)
        compare(toastCount("Get locations errors"), 0)
    }

    // Every merge of a catalogue rebuilds the pickable list: de1 goes, fr1 comes. A pick of the
    // row that went is refused with a message; no other location is chosen in its place.
    function test_validLocationsFollowTheCatalogue_data() {
        return [
            { tag: "periodic refresh", how: "timer" },
            { tag: "censored country", how: "censored" },
            { tag: "stored list, then a fetched one", how: "stored" }
        ]
    }

    function test_validLocationsFollowTheCatalogue(data) {
        startWith(Docs.goodRoutes())
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        if (data.how === "stored") {
            // The service down at the next start: the list stored by the one before.
            startWith({})
            tryCompare(viewmodel, "locationsReceived", true, 30000)
        }
        var valid = function () { return Docs.ids(viewmodel.validLocations, "code") }
        verify(valid().indexOf("de1") >= 0 && valid().indexOf("fr1") < 0, valid())

        var base = data.how === "censored" ? "objects.zavix-cdn.net/zavix-mirror/china/" : Docs.api
        var routes = Docs.goodRoutes()
        routes[base + "locations-desktop.json"] = Docs.ok([
            { l: "Amsterdam", h: "127.0.0.2", c: "Netherlands", n: "nl3", z: "Europe" },
            { l: "Paris", h: "127.0.0.5", c: "France", n: "fr1", z: "Europe" },
            { l: "Tokyo", h: "127.0.0.3", c: "Japan", n: "jp1", z: "Asia" }])
        routes[base + "ike-winmac.json"] = Docs.ok(Docs.ike)
        harness.setRoutes(routes)
        if (data.how === "censored")
            viewmodel.optionCensoredCountry.value = true
        else
            viewmodel.refreshTimerEvent()
        tryVerify(function () { return Docs.ids(viewmodel.locations, "code").indexOf("fr1") >= 0 }, 30000)
        verify(valid().indexOf("fr1") >= 0 && valid().indexOf("de1") < 0, valid())

        var selected = viewmodel.selectedLocationRaw.code
        toasts.clear()
        harness.clearLog()
        viewmodel.userSelectLocationById("de1")
        compare(viewmodel.selectedLocationRaw.code, selected)
        compare(toasts.count, 1)
        compare(toasts.signalArguments[0][0], "This location is no longer available. Please pick another one.")
        compare(harness.logCount("selectLocationWithConnect"), 0)
        compare(harness.logCount("TRY CONNECT"), 0)
    }

    function test_pingOfAnUnknownLocation() {
        startWith(Docs.goodRoutes())
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        harness.reportPing("zz99", 12)
        compare(harness.logCount("object not found"), 1)
        verify(Docs.items(viewmodel.locations).every(function (l) { return l.code !== "zz99" }))
    }

    function test_refreshLocationsClearsLatencies() {
        startWith(Docs.goodRoutes())
        tryVerify(allPinged, 30000)
        var before = harness.requestCount("https://" + Docs.api + "locations-desktop.json")
        viewmodel.refreshLocations()
        var locations = Docs.items(viewmodel.locations)
        compare(locations.map(function (l) { return l.pingMs }), [-1, -1, -1, -1])
        tryVerify(function () {
            return harness.requestCount("https://" + Docs.api + "locations-desktop.json") === before + 1
        }, 10000, "the catalogue is fetched again")
        tryVerify(allPinged, 30000, "the latencies are measured again")
    }

    function test_requestsDuringANewsFetch() {
        var routes = Docs.goodRoutes()
        routes[Docs.api + "latest-news.json"] = { delay: 2, body: JSON.stringify(Docs.news) }
        var url = "https://" + Docs.api + "latest-news.json"
        var before = harness.requestCount(url)
        startWith(routes)
        // The start-up fetch is still waiting for its answer.
        viewmodel.updateNews()
        viewmodel.updateNews()
        viewmodel.updateNews()
        compare(harness.logCount("!newsWatcher->isFinished"), 3)
        tryVerify(function () { return harness.requestCount(url) === before + 2 }, 15000)
        wait(3500)
        compare(harness.requestCount(url), before + 2)
        compare(viewmodel.news.rowCount(), 7)
    }

    function test_manualRefreshError_data() {
        return [
            { tag: "periodic refresh", calls: ["timer"], toasts: 0 },
            { tag: "manual refresh after a silent periodic one", calls: ["timer", "manual"], toasts: 1 },
            { tag: "periodic refresh while a manual one runs", calls: ["manual+timer"], toasts: 1,
              delay: 0.5 }
        ]
    }

    function test_manualRefreshError(data) {
        startWith(Docs.goodRoutes())
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        var failing = Docs.goodRoutes()
        failing[Docs.api + "locations-desktop.json"] = { status: 500, delay: data.delay || 0 }
        harness.setRoutes(failing)
        toasts.clear()
        for (var i = 0; i < data.calls.length; ++i) {
            var errorsBefore = harness.logCount("M9")
            var call = data.calls[i]
            if (call === "timer") {
                viewmodel.refreshTimerEvent()
            } else if (call === "manual") {
                viewmodel.refreshLocations()
            } else {
                viewmodel.refreshLocations()
                viewmodel.refreshTimerEvent()
            }
            tryVerify(function () { return harness.logCount("M9") === errorsBefore + 1 }, 30000)
        }
        wait(100)
        compare(toastCount("Get locations errors"), data.toasts)
        // Every pass over the addresses fails alike: each error line is listed once.
        for (var t = 0; t < toasts.count; ++t) {
            var lines = toasts.signalArguments[t][1].split("\n")
            verify(lines.length > 0 && lines[0] !== "", "no error listed")
            for (var l = 0; l < lines.length; ++l)
                verify(lines.indexOf(lines[l]) === l, "listed twice: " + lines[l])
        }
        // A failed refresh keeps the catalogue that is shown.
        compare(Docs.ids(viewmodel.locations, "code").sort(), Docs.codes)
    }

    function test_v2RayDownload_data() {
        var program = { name: "v2ray.exe", data: "#!/bin/sh\necho v2ray\n" }
        var data = { name: "geoip.dat", data: "geo data" }
        return [
            { tag: "good package", entries: [program, data], installed: true },
            { tag: "entry outside the folder",
              entries: [program, { name: "../escape.dat", data: "escaped" }], installed: false },
            { tag: "the client's settings", entries: [program,
                { name: "zavix.conf", data: "[General]\nVpnDropProtection=false\n" }], installed: false },
            { tag: "not an archive", body: "<html>maintenance</html>", installed: false }
        ]
    }

    function test_v2RayDownload(data) {
        harness.removeFile("v2ray.exe")
        harness.removeFile("geoip.dat")
        var route = {}
        route["api.zavix.net/mirror/v2ray-win.zip"] = data.body !== undefined
            ? { body: data.body }
            : { body_file: harness.writeZip("package.zip", data.entries) }
        harness.setRoutes(route)
        harness.rebuild({ settings: { VpnDropProtection: "true" } })
        toasts.target = viewmodel
        toasts.clear()
        harness.clearLog()
        // Once the connection worker has recorded the gateway it found, as it does at start:
        // from then on nothing but the download could write the file.
        tryVerify(function () { return "gateway" in harness.settingsFile() }, 10000)
        var settingsBefore = harness.readFile("zavix.conf")
        compare(viewmodel.v2RayAvailable, false)

        viewmodel.v2RayDownload()
        verify(viewmodel.v2RayDownloader !== null)
        viewmodel.v2RayDownload()
        compare(harness.logCount("downloader not empty"), 1)
        tryCompare(viewmodel, "v2RayDownloader", null, 20000)

        compare(viewmodel.v2RayAvailable, data.installed)
        compare(harness.fileExists("v2ray.exe"), data.installed)
        compare(harness.fileExists("geoip.dat"), data.installed)
        compare(toastCount("Zip extraction error."), data.installed ? 0 : 1)
        compare(harness.readFile("zavix.conf"), settingsBefore)
        verify(!harness.fileExists("../escape.dat"))
        verify(!harness.fileExists("escape.dat"))
    }
}
