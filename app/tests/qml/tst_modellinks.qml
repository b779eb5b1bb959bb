// Addresses the view model hands to the desktop, and the connection state QML binds.
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelLinks"

    SignalSpy { id: spy }

    function init() {
        harness.clearOpenedUrls()
        spy.clear()
        spy.target = null
    }

    // Links reach linkAktivated from downloaded documents: only web pages are opened.
    function test_linkAktivated_data() {
        return [
            { tag: "https", url: "https://www.example.com/news/7", opened: true },
            { tag: "http", url: "http://news.example.com/a?b=c", opened: true },
            { tag: "upper-case scheme", url: "HTTPS://WWW.EXAMPLE.COM/", opened: true },
            { tag: "local file", url: "file:///etc/passwd", opened: false },
            { tag: "script", url: "javascript:alert(1)", opened: false },
            { tag: "mail", url: "mailto:someone@example.com", opened: false },
            { tag: "no scheme", url: "url 4", opened: false },
            { tag: "empty", url: "", opened: false }
        ]
    }

    function test_linkAktivated(data) {
        viewmodel.linkAktivated(data.url)
        compare(harness.openedUrls().length, data.opened ? 1 : 0, harness.openedUrls().join(" "))
        if (data.opened)
            compare(harness.openedUrls()[0].toLowerCase(), data.url.toLowerCase())
    }

    function test_helpLinks_data() {
        return [
            { tag: "onNeedVPN", page: "/vpn-accounts" },
            { tag: "onClientArea", page: "/clientarea.php" },
            { tag: "onWhatProtocolToUse", page: "/kb/which-protocol-to-use" },
            { tag: "onNodesStatus", page: "/status" },
            { tag: "onSupport", page: "/support" },
            { tag: "onLegal", page: "/legal" },
            { tag: "onRoadmap", page: "/roadmap" },
            { tag: "onProtocol", page: "/what-vpn-protocols" },
            { tag: "resetPassword", page: "/clientarea.php?action=products" }
        ]
    }

    function test_helpLinks(data) {
        viewmodel[data.tag]("ignored")
        var opened = harness.openedUrls()
        compare(opened.length, 1)
        // The link-redirect host carries the page's address in its query key "to".
        var match = /^https:\/\/([^/]+)\/\?to=https:\/\/([^/]+)(\/.*)$/.exec(opened[0])
        verify(match !== null, opened[0])
        verify(match[1] !== match[2])
        compare(match[3], data.page)
    }

    function test_ipLeakCheckOpensTheAddressService() {
        viewmodel.iPLeakCheck()
        var opened = harness.openedUrls()
        compare(opened.length, 1)
        verify(/^https:\/\/[^/]+\/$/.test(opened[0]), opened[0])
    }

    // QML binds connectionState: every change of the connection's state is announced.
    function test_connectionStateIsAnnounced() {
        spy.target = viewmodel
        spy.signalName = "connectionStateChanged"
        compare(viewmodel.connectionState, 1)
        harness.setConnectionState(3)
        tryCompare(spy, "count", 1)
        compare(viewmodel.connectionState, 3)
        compare(spy.signalArguments[0][0], 3)
        tryCompare(viewmodel, "visualConnectionState", 3)
        harness.setConnectionState(1)
        tryCompare(spy, "count", 2)
        compare(viewmodel.connectionState, 1)
        tryCompare(viewmodel, "visualConnectionState", 1)
    }
}
