#!/usr/bin/env python3
"""Writes the local service's documents and the scenario that serves them.

Usage: documents.py OUTDIR VERSION V2RAY-ADDRESS V2RAY-PORT V2RAY-USER-ID V2RAY-PATH
                    GEO-ADDRESS EXTERNAL-IP... [--package ZIP]
Standard input: one location per line, "code|city|country|region|address".
EXTERNAL-IP: "ADDRESS|COUNTRY", an address from which the external-IP service
sees requests come and the country it names for it.

OUTDIR gets the documents (locations-desktop.json, ike-winmac.json,
latest-news.json, v2rayconf.json, version.json, one geo-ADDRESS.json per
external address), scenario.json for https_fixture.py, which answers every
address at which the client looks for a document (each API base, both sets of
bases) with the same file and the external-IP document with the one of the
address that asks, "hostnames", the host names of those addresses, one a line,
and "hosts", the lines of a hosts file that send them to the loopback, except
the external-IP service's host name, which goes to GEO-ADDRESS. ZIP, when given,
is served as the V2Ray package.
"""
import json
import os
import sys

# Where the client looks (core/settings.cpp: the API bases of both settings of
# "useAlternativeAPIServer", the external-IP service and the V2Ray package).
API_BASES = [
    "api.zavix.net/api",
    "objects.zavix-cdn.net/zavix-mirror/api",
    "198.51.100.20/api",
    "zavix-mirror.storage2.zavix-cdn.net",
    "objects.zavix-cdn.net/zavix-mirror/china",
]
GEO = "geo.zavix.net/geo/"
V2RAY_PACKAGE = "api.zavix.net/mirror/v2ray-win.zip"


def write(outdir, name, value):
    # Whole or not at all: the HTTPS fixture, and tests that change the scenario, read these
    # files while the service starts.
    path = os.path.join(outdir, name)
    draft = path + ".part"
    with open(draft, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1)
    os.replace(draft, path)
    return path


def main():
    args = sys.argv[1:]
    package = ""
    if "--package" in args:
        package = args[args.index("--package") + 1]
        del args[args.index("--package"):args.index("--package") + 2]
    outdir, version, v2_address, v2_port, v2_user, v2_path, geo_address = args[:7]
    external = [entry.split("|", 1) for entry in args[7:]]
    locations = []
    for line in sys.stdin:
        if line.strip():
            code, city, country, region, address = line.strip().split("|")
            locations.append({"l": city, "h": address, "c": country, "n": code, "z": region})

    # IKEv2 entries for the first location of each region (the remote-access
    # stand-in dials nothing, so their addresses only need to answer ping).
    ike, seen = [], set()
    for loc in locations:
        if loc["z"] in seen:
            continue
        seen.add(loc["z"])
        ike.append({"l": loc["l"], "c": loc["c"], "r": loc["n"][:2] + ".ike.zavix.net",
                    "n": loc["n"][:2] + "9", "h": loc["h"], "z": loc["z"]})

    proxy = {"address": v2_address, "port": v2_port, "userid": v2_user, "alterid": "0",
             "path": v2_path}
    documents = {
        "locations-desktop.json": locations,
        "ike-winmac.json": {"VPNs": ike},
        "latest-news.json": [
            {"id": "3", "title": "The local service runs on this machine", "date": "12/12/2026",
             "url": "https://www.zavix.net/news/local-service"},
            {"id": "2", "title": "Three regions, twelve locations", "date": "01/12/2026",
             "url": "https://www.zavix.net/news/locations"},
            {"id": "1", "title": "Welcome to Zavix", "date": "15/11/2026",
             "url": "https://www.zavix.net/news/welcome"},
        ],
        "v2rayconf.json": [
            dict(proxy, n="cfproxy", c="Cloudflare"),
            dict(proxy, n="v2local", c="Local V2Ray"),
        ],
        "version.json": [{"version": version, "url": "https://www.zavix.net/download"}],
    }
    routes = {}
    for name, value in documents.items():
        path = write(outdir, name, value)
        for base in API_BASES:
            routes[base + "/" + name] = {"body_file": path}
    # The address that asks is the answer: who asks from elsewhere is not known.
    routes[GEO] = {"status": 404, "by_client": {
        address: {"body_file": write(outdir, "geo-%s.json" % address,
                                     {"ip": address, "countryName": country})}
        for address, country in external}}
    if package:
        routes[V2RAY_PACKAGE] = {"body_file": package,
                                 "headers": {"Content-Type": "application/zip"}}
    write(outdir, "scenario.json", {"routes": routes, "default": {"status": 404}})
    names = sorted({key.split("/")[0] for key in routes} - {"198.51.100.20"})
    with open(os.path.join(outdir, "hostnames"), "w", encoding="utf-8") as f:
        f.write("".join(name + "\n" for name in names))
    geo_host = GEO.split("/")[0]
    with open(os.path.join(outdir, "hosts"), "w", encoding="utf-8") as f:
        f.write("".join("%s %s\n" % (geo_address if name == geo_host else "127.0.0.1", name)
                        for name in names))


if __name__ == "__main__":
    main()
