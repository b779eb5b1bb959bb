#!/usr/bin/env python3
"""Writes the local service's documents and the scenario that serves them.

Usage: documents.py OUTDIR VERSION V2RAY-ADDRESS V2RAY-PORT V2RAY-USER-ID V2RAY-PATH [ZIP]
Standard input: one location per line, "code|city|country|region|address".

OUTDIR gets the documents (locations-desktop.json, ike-winmac.json,
latest-news.json, v2rayconf.json, version.json, geo.json), scenario.json for
https_fixture.py, which answers every address at which the client looks for a
document (each API base, both sets of bases) with the same file, and
"hostnames", the host names of those addresses, one a line. ZIP, when given, is
served as the V2Ray package.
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
    path = os.path.join(outdir, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1)
    return path


def main():
    outdir, version, v2_address, v2_port, v2_user, v2_path = sys.argv[1:7]
    package = sys.argv[7] if len(sys.argv) > 7 else ""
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
    routes[GEO] = {"body_file": write(outdir, "geo.json",
                                      {"ip": "203.0.113.45", "countryName": "Local network"})}
    if package:
        routes[V2RAY_PACKAGE] = {"body_file": package,
                                 "headers": {"Content-Type": "application/zip"}}
    write(outdir, "scenario.json", {"routes": routes, "default": {"status": 404}})
    names = sorted({key.split("/")[0] for key in routes} - {"198.51.100.20"})
    with open(os.path.join(outdir, "hostnames"), "w", encoding="utf-8") as f:
        f.write("".join(name + "\n" for name in names))


if __name__ == "__main__":
    main()
