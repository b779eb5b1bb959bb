// The shut-down of the background refresh while every fetch of the start hangs (the catalogue,
// the news, the V2Ray list, the external address and the version check): all of them are asked
// to stop and end at once, well within the shut-down's bound, and nothing they did not finish
// changes a stored list or a shown one or reaches the user. A close does not wait for an
// external-address look-up that hangs: it cancels it, and the rest of the refresh goes on.
import QtQuick 2.15
import QtTest 1.2
import "servicedocuments.js" as Docs

TestCase {
    name: "ModelBackgroundStop"

    SignalSpy {
        id: toasts
        signalName: "qmlShowToast"
    }

    // The documents the start asks for at once (the IKE list only follows a desktop list).
    function startUrls() {
        return Object.keys(Docs.goodRoutes()).filter(function (key) {
            return key.indexOf("ike-winmac.json") < 0
        }).map(function (key) { return "https://" + key })
    }

    function hangingRoutes(reply) {
        var routes = Docs.goodRoutes()
        for (var key in routes)
            routes[key] = reply
        return routes
    }

    function test_shutdownWhileEveryFetchHangs_data() {
        return [
            { tag: "no answer", reply: { delay: 60, body: "[]" }, bodyMs: 0 },
            { tag: "body without end", reply: { trickle: 60 }, bodyMs: 500 }
        ]
    }

    function test_shutdownWhileEveryFetchHangs(data) {
        // Stored lists of an earlier start: a stop taken for a failure would apply them.
        var storedLocations = harness.encrypted(
            JSON.stringify(Docs.desktop) + "<<>>" + JSON.stringify(Docs.ike))
        var storedProxies = harness.encrypted(JSON.stringify(Docs.proxies))
        harness.setRoutes(hangingRoutes(data.reply))
        harness.rebuild({ files: { "locations.old": storedLocations, "proxys.old": storedProxies } })
        toasts.target = viewmodel
        toasts.clear()
        harness.clearLog()
        // The server counts every request it was sent, also those of the cases before.
        var urls = startUrls()
        var before = urls.map(function (url) { return harness.requestCount(url) })
        verify(harness.startModel())
        tryVerify(function () {
            return urls.every(function (url, i) { return harness.requestCount(url) > before[i] })
        }, 10000, "every fetch of the start is under way")
        wait(data.bodyMs)
        var newsShown = Docs.ids(viewmodel.news)

        var took = harness.shutdownBackground()
        verify(took < 5000, "the shut-down took " + took + " ms")
        compare(harness.logCount("given up"), 0, "every task ended")
        compare(harness.logCount("left running"), 0, "the catalogue and version check ended")
        // The catalogue, news, V2Ray-list and external-address fetches were cut off, not timed out.
        verify(harness.logCount("fetch cancelled:") >= 4, harness.log().join("\n"))
        compare(harness.logCount("timeout error"), 0)

        wait(300)
        compare(toasts.count, 0)
        compare(viewmodel.locationsReceived, false)
        compare(viewmodel.locations.rowCount(), 0)
        compare(viewmodel.proxyLocations.rowCount(), 0)
        compare(Docs.ids(viewmodel.news), newsShown)
        compare(harness.logCount("Get locations errors"), 0)
        compare(harness.logCount("Get v2Ray Locations  error:"), 0)
        compare(harness.readFile("locations.old"), storedLocations)
        compare(harness.readFile("proxys.old"), storedProxies)
    }

    // The shut-down right after the catalogue is shown, while its store thread may still be
    // writing it: the shut-down waits for the write, and the next start finds the catalogue.
    function test_shutdownKeepsTheCatalogueJustShown() {
        harness.setRoutes(Docs.goodRoutes())
        harness.rebuild({})
        harness.removeFile("locations.old")
        verify(harness.startModel())
        tryCompare(viewmodel, "locationsReceived", true, 20000)
        var took = harness.shutdownBackground()
        verify(took < 5000, "the shut-down took " + took + " ms")
        compare(harness.logCount("left running"), 0)
        compare(harness.decrypted(harness.readFile("locations.old")),
            JSON.stringify(Docs.desktop) + "<<>>" + JSON.stringify(Docs.ike))
    }

    function test_closeCancelsTheExternalAddressLookUp() {
        var geo = "https://geo.zavix.net/geo/"
        var routes = Docs.goodRoutes()
        routes["geo.zavix.net/geo/"] = { delay: 60, body: "{}" }
        harness.setRoutes(routes)
        harness.rebuild()
        harness.clearLog()
        var before = harness.requestCount(geo)
        verify(harness.startModel())
        tryVerify(function () { return harness.requestCount(geo) > before }, 10000,
                  "the look-up is under way")

        // What the close paths call before they disconnect.
        viewmodel.updateExternalIp(true)
        tryVerify(function () {
            return harness.logCount("external IP task stopped; result dropped")
                + harness.logCount("Get external Ip error") > 0
        }, 10000, "the look-up ended")
        compare(harness.logCount("the external address look-up is cancelled"), 1)
        compare(harness.logCount("external IP task stopped; result dropped"), 1,
                harness.log().join("\n"))
        // Cut off, not run to its time-out.
        compare(harness.logCount("timeout error"), 0)
        compare(harness.logCount("Get external Ip error"), 0)
        // Only the look-up: the catalogue still arrives.
        tryCompare(viewmodel, "locationsReceived", true, 10000)
    }
}
