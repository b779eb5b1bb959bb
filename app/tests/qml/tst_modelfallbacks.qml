// What the client shows when the service fails at start: the stored catalogue and proxy list
// of an earlier start, the error toast, and stored lists that bad documents never replace; an
// unreadable IKE list, which is no failure.
import QtQuick 2.15
import QtTest 1.2
import "servicedocuments.js" as Docs

TestCase {
    name: "ModelFallbacks"

    SignalSpy {
        id: toasts
        signalName: "qmlShowToast"
    }

    function startWith(routes) {
        harness.setRoutes(routes)
        harness.rebuild({})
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

    function proxyListShown(count) {
        // The list starts empty; a failed fetch falls back after its passes.
        tryVerify(function () { return viewmodel.proxyLocations.rowCount() === count }, 30000)
    }

    // A start against a working service leaves the stored lists behind.
    function storeLists() {
        startWith(Docs.goodRoutes())
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        proxyListShown(4)
        // The catalogue's is written by its store thread while the list shows.
        tryVerify(function () { return harness.fileExists("locations.old") }, 10000)
        verify(harness.fileExists("proxys.old"))
    }

    function junkRoutes() {
        var routes = Docs.goodRoutes()
        routes[Docs.api + "locations-desktop.json"] = Docs.ok("<html>maintenance</html>")
        routes[Docs.api + "ike-winmac.json"] = Docs.ok("{\"VPNs\": 17}")
        routes[Docs.api + "v2rayconf.json"] = Docs.ok("{\"a\": 1}")
        return routes
    }

    function test_failingService_data() {
        return [
            { tag: "service down, stored lists", stored: true, routes: {} },
            { tag: "junk documents, stored lists", stored: true, routes: junkRoutes() },
            { tag: "service down, nothing stored", stored: false, routes: {} }
        ]
    }

    function test_failingService(data) {
        var storedLocations = ""
        var storedProxies = ""
        if (data.stored) {
            storeLists()
            storedLocations = harness.readFile("locations.old")
            storedProxies = harness.readFile("proxys.old")
        } else {
            harness.removeFile("locations.old")
            harness.removeFile("proxys.old")
        }

        startWith(data.routes)
        tryVerify(function () { return toastCount("Get locations errors") === 1 }, 30000)
        compare(toasts.signalArguments[0][1].length > 0, true, "the errors are the details")
        if (data.stored) {
            compare(viewmodel.locationsReceived, true)
            compare(Docs.ids(viewmodel.locations, "code").sort(), Docs.codes)
            var log = harness.log()
            var m9 = log.indexOf("M9")
            verify(m9 >= 0 && m9 < log.indexOf("M5"), "the stored catalogue is applied after the error")
            compare(harness.logCount("Can't update locations."), 0)
            proxyListShown(4)
            compare(Docs.ids(viewmodel.proxyLocations), ["1", "2", "cf-de-proxy", "nl-v2"])
        } else {
            compare(viewmodel.locationsReceived, false)
            compare(viewmodel.getLocationsState, "Can't update locations.")
            compare(viewmodel.locations.rowCount(), 0)
            proxyListShown(2)
            var proxies = Docs.items(viewmodel.proxyLocations)
            compare(proxies[0].caption, "None (disabled)")
            compare(proxies[1].caption, "Your own local SOCKS5 proxy")
        }
        verify(harness.logCount("Get v2Ray Locations  error:") === 1)
        // Bad answers never replace what an earlier start stored.
        compare(harness.readFile("locations.old"), storedLocations)
        compare(harness.readFile("proxys.old"), storedProxies)
    }

    // The service answers the IKE list with something unreadable: the desktop list is the
    // catalogue, with no error and no fall back on the stored one.
    function test_unreadableIkeList() {
        storeLists()
        var routes = Docs.goodRoutes()
        routes[Docs.api + "ike-winmac.json"] = Docs.ok("<html>x</html>")
        startWith(routes)
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        compare(Docs.ids(viewmodel.locations, "code").sort(), ["de1", "jp1", "nl3"])
        compare(toastCount("Get locations errors"), 0)
        compare(harness.logCount("GS no IKE list read"), 1)
    }
}
