// Favourite locations: read from the setting "favorite" after a catalogue, toggled by the user
// and written back, protocol names with "/" included.
import QtQuick 2.15
import QtTest 1.2

TestCase {
    name: "ModelFavorites"

    readonly property var regions: [{ id: "eu", caption: "Europe" }, { id: "as", caption: "Asia" }]
    readonly property var catalogue: [
        { code: "de1", caption: "Germany - Frankfurt", region: "eu" },
        { code: "jp1", caption: "Japan - Tokyo", region: "as" },
        { code: "nl3", caption: "Netherlands - Amsterdam", region: "eu" },
        { code: "ike-nl", caption: "Netherlands IKEv2", region: "eu", type: "ike" }
    ]

    function startWith(favorite) {
        var settings = {}
        if (favorite !== undefined)
            settings.favorite = favorite
        harness.rebuild({ settings: settings })
        viewmodel.dnsFilteringUpdate()
        harness.setCatalogue(catalogue, regions)
        harness.clearLog()
        viewmodel.configureConnectionSettings(0)
        harness.loadFavorites()
    }

    function location(code) {
        var list = viewmodel.locations
        for (var i = 0; i < list.count; ++i) {
            var item = list.data(list.index(i, 0), 1)
            if (item.code === code)
                return item
        }
        return null
    }

    function favorites() {
        var codes = []
        var list = viewmodel.favoriteModel
        for (var i = 0; i < list.rowCount(); ++i)
            codes.push(list.data(list.index(i, 0), 1).code)
        return codes
    }

    function test_load_data() {
        return [
            { tag: "missing", favorite: undefined, marks: {}, stored: "", warnings: 0 },
            { tag: "empty", favorite: "", marks: {}, stored: "", warnings: 0 },
            { tag: "protocol and port, then a code alone", favorite: "de1|OpenVPN XOR|TCP-443/nl3",
              marks: { de1: [5, "TCP-443"], nl3: [0, ""] }, warnings: 0 },
            { tag: "unknown protocol name", favorite: "jp1|WireGuard|UDP-1",
              marks: { jp1: [0, "UDP-1"] }, warnings: 0 },
            { tag: "protocol names with a slash", favorite: "ike-nl|IKEv2%2FIPsec|Auto/de1|L2TP%2FIPSec|Auto",
              marks: { "ike-nl": [2, "Auto"], de1: [3, "Auto"] }, warnings: 0 },
            { tag: "code not in the catalogue", favorite: "xx9/de1",
              marks: { de1: [0, ""] }, warnings: 1, warning: "Location not founded" },
            { tag: "entry without a code", favorite: "|OpenVPN ECC|UDP-4431/nl3",
              marks: { nl3: [0, ""] }, warnings: 1, warning: "Can't parce string" }
        ]
    }

    function test_load(data) {
        startWith(data.favorite)
        var codes = Object.keys(data.marks)
        for (var i = 0; i < catalogue.length; ++i) {
            var item = location(catalogue[i].code)
            var mark = data.marks[item.code]
            compare(item.favorite, mark !== undefined, item.code)
            if (mark) {
                compare(item.favoriteProtocolType, mark[0], item.code)
                compare(item.favoritePortId, mark[1], item.code)
            }
        }
        compare(favorites().sort(), codes.sort())
        if (data.stored !== undefined)
            compare(harness.settingsFile().favorite, data.stored)
        compare(harness.logCount("Location not founded") + harness.logCount("Can't parce string"),
                data.warnings)
        if (data.warning)
            compare(harness.logCount(data.warning), 1)
    }

    function test_toggleWritesEveryFavouriteInListOrder() {
        startWith("nl3/de1|OpenVPN XOR|TCP-443")
        compare(viewmodel.selectedProtocolRaw.name, "OpenVPN ECC")
        compare(viewmodel.selectedPortRaw.id, "UDP-4431")
        viewmodel.invertLocationFavorite("jp1")
        compare(harness.settingsFile().favorite,
                "de1|OpenVPN XOR|TCP-443/jp1|OpenVPN ECC|UDP-4431/nl3")
        compare(favorites(), ["de1", "jp1", "nl3"])

        viewmodel.invertLocationFavorite("de1")
        compare(location("de1").favoriteProtocolType, 0)
        compare(location("de1").favoritePortId, "")
        compare(harness.settingsFile().favorite, "jp1|OpenVPN ECC|UDP-4431/nl3")
        compare(favorites(), ["jp1", "nl3"])

        viewmodel.invertLocationFavorite("xx9")
        compare(harness.logCount("location not founded"), 1)
    }

    // A favourite marked under a protocol whose name holds "/" comes back whole.
    function test_roundTrip_data() {
        return [
            { tag: "IKEv2/IPsec", protocol: 2, code: "ike-nl", port: "Auto" },
            { tag: "L2TP/IPSec", protocol: 3, code: "nl3", port: "Auto" },
            { tag: "OpenVPN 128-bit", protocol: 6, code: "de1", port: "TCP-88" }
        ]
    }

    function test_roundTrip(data) {
        startWith("")
        viewmodel.userSelectProtocolById(data.protocol)
        viewmodel.selectPortById(data.port)
        viewmodel.invertLocationFavorite(data.code)
        var stored = harness.settingsFile().favorite
        verify(stored.length > 0)

        startWith(stored)
        var item = location(data.code)
        compare(item.favorite, true)
        compare(item.favoriteProtocolType, data.protocol)
        compare(item.favoritePortId, data.port)
        compare(favorites(), [data.code])
        compare(harness.logCount("Location not founded") + harness.logCount("Can't parce string"), 0)
    }

    function test_toggleWithoutProtocolKeepsThePreviousOne() {
        harness.rebuild({ settings: { favorite: "" } })
        harness.setCatalogue(catalogue, regions)
        harness.loadFavorites()
        // No catalogue applied to the selection yet: no protocol is selected.
        compare(viewmodel.selectedProtocolRaw, null)
        viewmodel.invertLocationFavorite("de1")
        compare(location("de1").favorite, true)
        compare(location("de1").favoriteProtocolType, 0)
        compare(harness.settingsFile().favorite, "de1")
    }

    function test_loadingNeverClearsAMark() {
        startWith("de1")
        harness.setSetting("favorite", "nl3")
        harness.loadFavorites()
        compare(favorites().sort(), ["de1", "nl3"])
    }
}
