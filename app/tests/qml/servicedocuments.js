// The service's documents as the background refresh tests serve them, and the routes of the
// local HTTPS fixture that serve them under the service's own host names.
.pragma library

var api = "api.zavix.net/api/"

var desktop = [
    { l: "Berlin", h: "127.0.0.1", c: "Germany", n: "de1", z: "Europe" },
    { l: "Amsterdam", h: "127.0.0.2", c: "Netherlands", n: "nl3", z: "Europe" },
    { l: "Tokyo", h: "127.0.0.3", c: "Japan", n: "jp1", z: "Asia" }
]
var ike = { VPNs: [{ l: "Paris", c: "France", r: "fr.ike", h: "127.0.0.10", z: "Europe", n: "frike" }] }
var codes = ["de1", "frike", "jp1", "nl3"]

var news = [1, 2, 3, 4, 5, 6, 7].map(function (id) {
    return { id: String(id), title: "News " + id, date: id + "/1/2024", url: "https://www.zavix.net/news/" + id }
})

var proxies = [
    { n: "cf-de-proxy", c: "Cloudflare DE", address: "127.0.0.1", port: "443",
      userid: "b831381d-6324-4d53-ad4f-8cda48b30811", alterid: "0", path: "/p" },
    { n: "nl-v2", c: "Netherlands V2Ray", address: "127.0.0.2", port: "8443",
      userid: "b831381d-6324-4d53-ad4f-8cda48b30812", alterid: "0", path: "" }
]

function ok(document) {
    return { body: typeof document === "string" ? document : JSON.stringify(document) }
}

// Every document the client fetches at start, answered on the first API base.
function goodRoutes() {
    var routes = {}
    routes[api + "locations-desktop.json"] = ok(desktop)
    routes[api + "ike-winmac.json"] = ok(ike)
    routes[api + "latest-news.json"] = ok(news)
    routes[api + "v2rayconf.json"] = ok(proxies)
    routes[api + "version.json"] = ok([{ version: "4.5" }])
    routes["geo.zavix.net/geo/"] = ok({ ip: "203.0.113.7", country_name: "Testland" })
    return routes
}

// The rows of a list model (role 1 is the item itself).
function items(model) {
    var result = []
    for (var i = 0; i < model.rowCount(); ++i)
        result.push(model.data(model.index(i, 0), 1))
    return result
}

function ids(model, field) {
    return items(model).map(function (item) { return item[field || "id"] })
}
