// The shut-down of the background refresh while every fetch of the start hangs (the catalogue,
// the news, the V2Ray list, the external address and the version check): all of them are asked
// to stop and end at once, well within the shut-down's bound, and nothing they did not finish
// changes a stored list or a shown one or reaches the user.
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
        verify(harness.startModel())
        var urls = startUrls()
        tryVerify(function () {
            return urls.every(function (url) { return harness.requestCount(url) >= 1 })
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
}
