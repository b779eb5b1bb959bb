import QtQuick 2.11
import QtTest 1.2
import Zavix.Domain 1.0

// The connect button through a real OpenVPN connection: the main window over the real view
// model, which connects through the OpenVPN stand-in (the real openvpn underneath) to the local
// service's server. Runs inside the local service (scripts/local-service.sh) on a private X
// display. Disconnected -> Connecting -> Connected with a running timer -> Disconnected, as the
// button shows them: its text, its rings and the arc.
UiTestCase {
    name: "UiConnect"

    readonly property var sites: harness.environment("ZAVIX_SERVICE_SITES").split(" ")

    function initTestCase() {
        verify(harness.environment("ZAVIX_SERVICE") === "1", "runs inside the local service")
    }

    function cleanup() {
        closeUi()
        // Whatever a case left up goes before the next one starts.
        harness.rebuild({})
        tryVerify(function() { return harness.processCount("/openvpn") === 0 }, 10000)
    }

    // The window over a model whose catalogue holds the local service's first site, with the
    // service's account, on OpenVPN 128-bit over UDP.
    function openConnectable() {
        closeUi()
        harness.rebuild({})
        viewmodel.updateV2RayProxyEnabled()
        viewmodel.dnsFilteringUpdate()
        harness.setCatalogue([{ code: "nl3", caption: "Netherlands - Amsterdam", host: sites[0], region: "eu" }],
                             [{ id: "eu", caption: "Europe" }])
        harness.setProxyLocations([{ id: "1", caption: "None (disabled)" }])
        viewmodel.configureConnectionSettings(0)
        viewmodel.userSelectProtocolById(Constants.ProtocolType_OPENVPN128)
        viewmodel.selectPortById("UDP-53")
        harness.selectLocation("nl3")
        viewmodel.username = harness.environment("ZAVIX_SERVICE_USER")
        viewmodel.userpassword = harness.environment("ZAVIX_SERVICE_PASSWORD")
        viewmodel.updateDependedOptions()
        harness.clearLog()
        window = Qt.createComponent("qrc:/qml/main.qml").createObject(null)
        tryVerify(function() { return currentPage() !== null }, 10000, "no first page")
        window.requestActivate()
        tryVerify(function() { return window.active }, 5000)
    }

    function stateText() {
        return named("connectStateText").text
    }

    // A pixel of the connect button's ring band, at its top.
    function ringPixel() {
        var button = named("connectButton")
        var p = button.mapToItem(window.contentItem, button.width / 2, 2)
        return pixel(grab(), p.x, p.y)
    }

    function ringShows(colour) {
        var image = grab()
        var button = named("connectButton")
        var top = button.mapToItem(window.contentItem, button.width / 2, 0)
        for (var y = top.y; y < top.y + button.height * 0.05; ++y) {
            if (near(pixel(image, top.x, y), colour))
                return true
        }
        return false
    }

    function test_connect_button_states() {
        openConnectable()
        var button = named("connectButton")
        tryVerify(function() { return stateText() === "CONNECT" }, 3000, "shown: " + stateText())
        settle()
        verify(ringShows("#d4145a"), "no red ring while disconnected")

        // What Connecting shows is recorded as it changes: a fast server leaves it within a
        // few frames.
        var label = named("connectStateText")
        var texts = []
        var recordText = function() { texts.push(label.text) }
        label.textChanged.connect(recordText)
        var arc = findItem(button, function(item) { return item.getContext !== undefined })
        verify(arc !== null, "no arc")
        verify(!isShown(arc), "an arc while disconnected")
        var arcShown = false
        var turns = 0
        var recordArc = function() { arcShown = arcShown || arc.visible }
        var recordTurn = function() { ++turns }
        arc.visibleChanged.connect(recordArc)
        arc.rotationChanged.connect(recordTurn)

        var cancelHint = false
        var poll = Qt.createQmlObject("import QtQuick 2.11; Timer { interval: 10; repeat: true }",
                                      button)
        poll.triggered.connect(function() {
            cancelHint = cancelHint
                || (stateText() === "CONNECTING..." && withText("(click to cancel)") !== null)
        })
        poll.start()

        click(button)
        tryCompare(viewmodel, "visualConnectionState", Constants.ConnectState_Connected, 30000)
        poll.destroy()
        label.textChanged.disconnect(recordText)
        arc.visibleChanged.disconnect(recordArc)
        arc.rotationChanged.disconnect(recordTurn)
        verify(texts.indexOf("CONNECTING...") >= 0, "Connecting not shown: " + texts.join(", "))
        verify(arcShown, "no arc while connecting")
        verify(turns > 0, "the arc does not turn")
        verify(cancelHint, "no cancel hint while connecting")
        tryVerify(function() { return stateText() === "Connected" }, 3000, "shown: " + stateText())
        var time = named("connectedTime")
        verify(isShown(time))
        tryVerify(function() { return /^[0-9]+s$/.test(time.text) }, 3000, "no elapsed time: " + time.text)
        // The time runs: it goes on past where it was, however busy the machine (a wait for
        // the change, not a margin of time for a timer to tick).
        var first = parseInt(time.text)
        tryVerify(function() { return parseInt(time.text) >= first + 2 }, 30000,
                  "the time does not run: " + first + " then " + time.text)
        settle()
        verify(ringShows("#74c25a"), "no green ring while connected")

        click(button)
        tryVerify(function() { return stateText() === "DISCONNECTING..." || stateText() === "CONNECT" },
                  5000, "no disconnect shown: " + stateText())
        tryCompare(viewmodel, "visualConnectionState", Constants.ConnectState_Disconnected, 15000)
        tryVerify(function() { return stateText() === "CONNECT" }, 3000, "shown: " + stateText())
        verify(!isShown(time))
        settle()
        verify(ringShows("#d4145a"), "no red ring after the disconnect")
        tryVerify(function() { return harness.processCount("/openvpn") === 0 }, 10000)
        verifyNoWarnings()
    }

    // The first point of `text` (in its own coordinates) over a link, or null.
    function linkPoint(text) {
        for (var y = 1; y < text.height; y += 2) {
            for (var x = 1; x < text.width; x += 2) {
                if (text.linkAt(x, y) !== "")
                    return Qt.point(x, y)
            }
        }
        return null
    }

    // A wrong password: the server refuses the account; the toast shows the program's own
    // message with its line break and a help link that opens through the view model.
    function test_wrong_password_toast_link() {
        openConnectable()
        viewmodel.userpassword = "not-the-password"
        harness.clearOpenedUrls()
        click(named("connectButton"))
        var box = named("messageBox")
        tryVerify(function() { return box.visible }, 30000, "no toast")
        var shown = findItem(box, function(item) {
            return item.visible && item.textFormat === Text.StyledText
                && String(item.text).indexOf("AUTH_FAILED") >= 0
        })
        verify(shown !== null, "no message")
        verify(shown.text.indexOf("Wrong VPN credentials. Error 'AUTH_FAILED'.<br />Solution at <a href='") >= 0,
               shown.text)
        verify(shown.text.indexOf("&lt;") < 0 && shown.text.indexOf("&amp;") < 0, shown.text)
        // Drawn as a link: the box's text has a clickable one, not its markup as letters.
        tryVerify(function() { return linkPoint(shown) !== null }, 2000, "no link drawn")
        var at = linkPoint(shown)
        var link = shown.linkAt(at.x, at.y)
        verify(link.indexOf("/auth-failed") > 0, link)
        mouseClick(shown, at.x, at.y)
        tryVerify(function() { return harness.openedUrls().length === 1 }, 3000, "the link was not opened")
        compare(harness.openedUrls()[0], link)
        tryVerify(function() { return !box.visible }, 2000, "the toast stayed")
        tryCompare(viewmodel, "visualConnectionState", Constants.ConnectState_Disconnected, 15000)
        verifyNoWarnings()
    }
}
