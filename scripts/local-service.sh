#!/usr/bin/env bash
# local-service.sh COMMAND [ARG...]
# local-service.sh --hold
#
# The VPN service on this machine, in throw-away network namespaces: the
# service's documents over HTTPS under its own host names, two sites of real
# OpenVPN servers behind twelve location addresses that answer ping with
# distinct latencies, a V2Ray far end, one account, and a small "internet": the
# client's default route leads there (the home link), each site reaches it over
# a link of its own and sends its tunnels' traffic out with its own public
# address, and the external-IP document is served there, naming the address it
# sees a request come from. So the address the client shows is the home address
# without a tunnel and the site's exit address through one.
#
# COMMAND runs inside the client namespace: there the service's host names
# resolve to it (a private /etc/hosts) and a CA made for the run is the only
# trusted root (a private /etc/ssl/certs); nothing else of the network exists.
# Its exit status is the script's; a termination signal is handed on to it, and the service
# stays until it has ended. With --hold nothing is run: the values below
# are printed as KEY=VALUE lines and "READY", and everything stays up until
# standard input ends, or SIGTERM/SIGINT/SIGHUP. Without root, /dev/net/tun or a
# needed program, --hold prints "UNAVAILABLE <reason>" and COMMAND is not run
# (exit 1).
#
# Inputs (environment, optional):
#   ZAVIX_SERVICE_USER, ZAVIX_SERVICE_PASSWORD   the account (zavix-user / zavix-pass)
#   ZAVIX_BIN_DIR        the build's program folder: its V2Ray stand-in is served
#                        as the V2Ray package (otherwise that address answers 404)
#
# Values (exported to COMMAND, printed by --hold):
#   ZAVIX_SERVICE=1
#   ZAVIX_SERVICE_RUN    a program: "$ZAVIX_SERVICE_RUN" PROGRAM [ARG...] runs
#                        PROGRAM in the client namespace as COMMAND runs
#   ZAVIX_NETNS_CLIENT   the client namespace's name
#   ZAVIX_SERVICE_HOSTS, ZAVIX_SERVICE_ROOTS   what COMMAND sees as /etc/hosts and
#                        /etc/ssl/certs (for a process that enters the namespace
#                        itself); ZAVIX_SERVICE_CA the CA certificate
#   ZAVIX_SERVICE_DOCUMENTS   folder of the documents served
#   ZAVIX_SERVICE_SCENARIO    the HTTPS server's routes (https_fixture.py): rewrite
#                        it to change an answer or take the service down
#   ZAVIX_SERVICE_ACCESS_LOG  one JSON line per request
#   ZAVIX_SERVICE_USER, ZAVIX_SERVICE_PASSWORD
#   ZAVIX_SERVICE_LOCATIONS   "ADDRESS=MS ..." every location and its latency
#   ZAVIX_SERVICE_SITES  one location address per site (each site is its own set
#                        of OpenVPN servers)
#   ZAVIX_SERVICE_HOME   the client's address on the home link (its way out
#                        without a tunnel); ZAVIX_SERVICE_GATEWAY its default gateway
#   ZAVIX_SERVICE_EXITS  each site's public exit address, in the order of
#                        ZAVIX_SERVICE_SITES
#   ZAVIX_SERVICE_COUNTRIES   "HOME|SITE1|SITE2": the country that the external-IP
#                        document names for the home address and each exit address
#   ZAVIX_SERVICE_V2RAY  ADDRESS:PORT of the V2Ray far end
#   ZAVIX_SERVICE_NAMESPACES  every namespace of the run (client first)
#   ZAVIX_SERVICE_DIR    the run's work folder (logs of every server)
#
# Everything is removed on every way out; a run that was killed outright is
# cleaned by the next run of this script or of the tunnel fixture (names carry
# the owner's pid). Nothing touches the host's own interfaces, routes or DNS.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
here="$root/scripts/local-service"
source "$root/scripts/fixture/netns.sh"
source "$root/scripts/fixture/handon.sh"
source "$root/scripts/fixture/pki.sh"
source "$root/scripts/fixture/openvpn.sh"

hold=0
if [ "${1:-}" = "--hold" ]; then
    hold=1
elif [ "$#" -eq 0 ]; then
    sed -n '2,3p' "${BASH_SOURCE[0]}" | sed 's/^# /usage: /' >&2
    exit 2
fi

unavailable() {
    if [ "$hold" = 1 ]; then
        echo "UNAVAILABLE $1"
        exit 0
    fi
    echo "local-service: $1" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || unavailable "needs root (network namespaces)"
[ -c /dev/net/tun ] || unavailable "needs /dev/net/tun"
for program in ip openvpn nft v2ray python3 openssl; do
    command -v "$program" >/dev/null || unavailable "needs $program (scripts/setup.sh installs it)"
done

user="${ZAVIX_SERVICE_USER:-zavix-user}"
password="${ZAVIX_SERVICE_PASSWORD:-zavix-pass}"

# code|city|country|region|site|latency in ms; location n answers at 198.18.n.1.
mapfile -t LOCATIONS < <(grep -Ev '^(#|$)' "$root/scripts/fixture/locations.txt")
[ "${#LOCATIONS[@]}" -gt 0 ] || { echo "local-service: no locations" >&2; exit 1; }
SITES=(1 2)

# The "internet": the home link 203.0.113.0/24 (the client .45, the gateway .1),
# and per site s the link 192.0.2.4s/30 (the internet .4s+1, the site's exit
# address .4s+2). The external-IP service lies in the lower half of the address
# space, which the client's OpenVPN configuration sends into the tunnel
# ("route 0.0.0.0 128.0.0.0"); the location addresses (198.18.0.0/15) are not in
# it, so a tunnel never carries its own server's traffic.
HOME_ADDRESS=203.0.113.45
HOME_GATEWAY=203.0.113.1
GEO_ADDRESS=100.64.0.80
HOME_COUNTRY="Local network"
exit_address() { echo "192.0.2.$((4 * $1 + 2))"; }
# A site's country: the country of its first location.
site_country() {
    local entry country site
    for entry in "${LOCATIONS[@]}"; do
        IFS='|' read -r _ _ country _ site _ <<<"$entry"
        [ "$site" = "$1" ] && { echo "$country"; return; }
    done
}

# The client's OpenVPN ports (the program's own protocol and port catalogue), by
# the server kind that answers them: the templates of 128-bit and 256-bit share one
# tls-crypt key, ECC and XOR have one each. name|template|udp ports|tcp ports
declare -A TEMPLATES=([standard]=udp-128.ovpn [ecc]=ecc-udp-128.ovpn [xor]=xor-udp-128.ovpn)
catalogue="$(python3 "$root/scripts/fixture/ports.py" "$root/app/model.cpp")"
KINDS=()
while IFS='|' read -r name udp tcp; do
    KINDS+=("$name|${TEMPLATES[$name]}|$udp|$tcp")
done <<<"$catalogue"
V2RAY_PORT=10443
V2RAY_USER_ID="6f1d2c8e-4b7a-4e59-9c3d-0a8b5e7f2d14"
V2RAY_PATH="/zavix-ws"

fixture_begin service
work="$FIXTURE_WORK"
cli="${FIXTURE_TAG}c"
docs="$work/documents"
mkdir -p "$docs" "$work/https" "$work/v2ray"

# --- documents ----------------------------------------------------------------
package=()
if [ -x "${ZAVIX_BIN_DIR:-}/v2ray.exe" ]; then
    package=("$work/v2ray-win.zip")
    python3 - "${package[0]}" "$ZAVIX_BIN_DIR/v2ray.exe" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[2], "v2ray.exe")
EOF
fi
[ "${#package[@]}" = 0 ] || package=(--package "${package[0]}")
version="$(sed -n 's/^project(Zavix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
external=("$HOME_ADDRESS|$HOME_COUNTRY")
countries=("$HOME_COUNTRY")
for site in "${SITES[@]}"; do
    external+=("$(exit_address "$site")|$(site_country "$site")")
    countries+=("$(site_country "$site")")
done
n=0
for entry in "${LOCATIONS[@]}"; do
    n=$((n + 1))
    IFS='|' read -r code city country region _ _ <<<"$entry"
    echo "$code|$city|$country|$region|198.18.$n.1"
done | python3 "$here/documents.py" "$docs" "$version" 127.0.0.1 "$V2RAY_PORT" \
    "$V2RAY_USER_ID" "$V2RAY_PATH" "$GEO_ADDRESS" "${external[@]}" "${package[@]}"
mapfile -t hostnames <"$docs/hostnames"

# --- what the client namespace trusts and resolves ------------------------------
sans=(IP:127.0.0.1 IP:198.51.100.20)
for name in "${hostnames[@]}"; do sans+=("DNS:$name"); done
pki_authority "$work/https" ca "Zavix local service CA"
pki_server "$work/https" ca server "${hostnames[0]}" "${sans[@]}"
pki_trust_store "$work/roots" "$work/https/ca.crt"
{
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
    cat "$docs/hosts"
} >"$work/hosts"

# --- OpenVPN identity: the one the client's templates trust ---------------------
templates="$root/connection/ovpnconfs"
block() { sed -n "/^<$1>/,/^<\/$1>/p" "$2" | sed '1d;$d'; }
block ca "$templates/udp-128.ovpn" >"$work/openvpn-ca.crt"
for kind in "${KINDS[@]}"; do
    IFS='|' read -r name template _ _ <<<"$kind"
    block tls-crypt "$templates/$template" >"$work/tc-$name.key"
done
cp "$here/openvpn-server.crt" "$here/openvpn-server.key" "$work/"
chmod 600 "$work"/tc-*.key "$work/openvpn-server.key"
ovpn_account "$work" "$user" "$password"

# --- namespaces: the client, the internet, one per site, a veth pair per location
net="${FIXTURE_TAG}i"
ns_add "$cli"
# The plain address of the alternative API list, served by the HTTPS server.
ip -n "$cli" addr add 198.51.100.20/32 dev lo
ns_add "$net"
ip netns exec "$net" sysctl -q -w net.ipv4.ip_forward=1
ip -n "$net" addr add "$GEO_ADDRESS/32" dev lo
ns_link "$net" home "$HOME_GATEWAY/24" "$cli" home "$HOME_ADDRESS/24"
ip -n "$cli" route add default via "$HOME_GATEWAY"
for site in "${SITES[@]}"; do
    ns="${FIXTURE_TAG}s$site"
    ns_add "$ns"
    # Echo requests are answered by icmp_echo.py, after the location's latency.
    ip netns exec "$ns" sysctl -q -w net.ipv4.icmp_echo_ignore_all=1
    # The tunnels' traffic goes on to the internet.
    ip netns exec "$ns" sysctl -q -w net.ipv4.ip_forward=1
    exit_ip="$(exit_address "$site")"
    ns_link "$net" "s$site" "192.0.2.$((4 * site + 1))/30" "$ns" wan "$exit_ip/30"
    ip -n "$ns" route add default via "192.0.2.$((4 * site + 1))"
done
n=0
locations_out=()
declare -A site_addresses site_echo
for entry in "${LOCATIONS[@]}"; do
    n=$((n + 1))
    IFS='|' read -r _ _ _ _ site latency <<<"$entry"
    address="198.18.$n.1"
    ns_link "${FIXTURE_TAG}s$site" "l$n" "$address/24" "$cli" "l$n" "198.18.$n.2/24"
    # Also over the internet: a route to the server through the client's gateway
    # (the kill switch's) reaches it.
    ip -n "$net" route add "198.18.$n.0/24" via "$(exit_address "$site")"
    locations_out+=("$address=$latency")
    site_addresses[$site]="${site_addresses[$site]:-} $address"
    site_echo[$site]="${site_echo[$site]:-} $address=$latency"
done

# --- OpenVPN servers: every kind over UDP and TCP at every site -----------------
servers=()
for site in "${SITES[@]}"; do
    ns="${FIXTURE_TAG}s$site"
    rules=""
    k=0
    for kind in "${KINDS[@]}"; do
        IFS='|' read -r name _ udp tcp <<<"$kind"
        k=$((k + 1))
        # Each kind listens on two ports of its own; the client's ports reach them
        # through a redirect inside the site's namespace.
        udp_port=$((1193 + k)) tcp_port=$((1442 + k))
        crypto=("$work/openvpn-server.crt" "$work/openvpn-server.key" "$work/openvpn-ca.crt"
            "$work/tc-$name.key")
        ovpn_server "$ns" "s$site-$name-udp" udp "$udp_port" "10.1$site$k.0.0" "${crypto[@]}"
        ovpn_server "$ns" "s$site-$name-tcp" tcp-server "$tcp_port" "10.1$site$k.1.0" "${crypto[@]}"
        servers+=("s$site-$name-udp" "s$site-$name-tcp")
        rules+="udp dport { $udp } redirect to :$udp_port"$'\n'
        rules+="tcp dport { $tcp } redirect to :$tcp_port"$'\n'
    done
    # Only what is sent to the site's own location addresses: the tunnels' traffic
    # to the internet (port 443 too) passes, and leaves with the exit address.
    # shellcheck disable=SC2001,SC2086 # one address per word, as an nft set
    addresses="$(echo ${site_addresses[$site]} | sed 's/ /, /g')"
    ip netns exec "$ns" nft -f - <<EOF
table ip zavix {
    chain ports {
        type nat hook prerouting priority dstnat;
        ip daddr != { $addresses } accept
$rules
    }
    chain out {
        type nat hook postrouting priority srcnat;
        oifname "wan" ip saddr 10.0.0.0/8 masquerade
    }
}
EOF
done

# --- the V2Ray far end, on the client namespace's loopback -----------------------
ip netns exec "$cli" bash "$root/scripts/fixture/v2ray-farend.sh" "$work/v2ray" "$V2RAY_PORT" \
    "$V2RAY_USER_ID" "$V2RAY_PATH" >"$work/v2ray/farend.log" 2>&1 &

# --- the helpers that end with this script ---------------------------------------
# They read a FIFO that only this script holds open: when it is gone, however it
# ended, they see the end of their input and stop.
mkfifo "$work/alive"
exec 7<>"$work/alive"
for site in "${SITES[@]}"; do
    # shellcheck disable=SC2086 # one argument per location
    ip netns exec "${FIXTURE_TAG}s$site" python3 "$root/scripts/fixture/icmp_echo.py" \
        ${site_echo[$site]} <"$work/alive" >"$work/echo-s$site.log" 2>&1 7>&- &
done
ip netns exec "$cli" python3 "$root/services/tests/support/https_fixture.py" --bind 0.0.0.0 \
    --https-port 443 --http-port 80 --cert "$work/https/server.crt" \
    --key "$work/https/server.key" --scenario "$docs/scenario.json" \
    --log "$work/access.jsonl" --lifetime 315360000 <"$work/alive" >"$work/https.log" 2>&1 7>&- &
# The external-IP service, in the internet (the same routes: a scenario that
# takes the service down takes it down too).
ip netns exec "$net" python3 "$root/services/tests/support/https_fixture.py" \
    --bind "$GEO_ADDRESS" --https-port 443 --http-port 80 --cert "$work/https/server.crt" \
    --key "$work/https/server.key" --scenario "$docs/scenario.json" \
    --log "$work/access.jsonl" --lifetime 315360000 <"$work/alive" >"$work/geo.log" 2>&1 7>&- &

# --- ready? ---------------------------------------------------------------------
ovpn_wait "${servers[@]}"
helpers_ready() {
    local log
    for log in "$work/https.log" "$work/geo.log" "$work"/echo-s*.log; do
        grep -q READY "$log" 2>/dev/null || return 1
    done
    ip netns exec "$cli" bash -c "echo >/dev/tcp/127.0.0.1/$V2RAY_PORT" 2>/dev/null
}
for _ in $(seq 100); do
    helpers_ready && break
    sleep 0.1
done
if ! helpers_ready; then
    cat "$work/https.log" "$work/geo.log" "$work"/echo-s*.log "$work/v2ray/farend.log" >&2
    echo "local-service: a helper did not start" >&2
    exit 1
fi

cat >"$work/run-in-client" <<EOF
#!/bin/sh
# Runs a program in the local service's client namespace. "ip netns exec" gives
# it a mount namespace of its own, so the service's hosts file and trusted roots
# are seen by this program and its children only.
exec $(command -v ip) netns exec $cli sh -c \\
    'mount --bind "\$0" /etc/hosts && mount --bind "\$1" /etc/ssl/certs && shift && exec "\$@"' \\
    "$work/hosts" "$work/roots" "\$@"
EOF
chmod 755 "$work/run-in-client"

export ZAVIX_SERVICE=1
export ZAVIX_SERVICE_RUN="$work/run-in-client"
export ZAVIX_NETNS_CLIENT="$cli"
export ZAVIX_SERVICE_HOSTS="$work/hosts"
export ZAVIX_SERVICE_ROOTS="$work/roots"
export ZAVIX_SERVICE_CA="$work/https/ca.crt"
export ZAVIX_SERVICE_DOCUMENTS="$docs"
export ZAVIX_SERVICE_SCENARIO="$docs/scenario.json"
export ZAVIX_SERVICE_ACCESS_LOG="$work/access.jsonl"
export ZAVIX_SERVICE_USER="$user"
export ZAVIX_SERVICE_PASSWORD="$password"
export ZAVIX_SERVICE_LOCATIONS="${locations_out[*]}"
sites=()
for site in "${SITES[@]}"; do
    read -r first _ <<<"${site_addresses[$site]}"
    sites+=("$first")
done
export ZAVIX_SERVICE_SITES="${sites[*]}"
exits=()
for site in "${SITES[@]}"; do exits+=("$(exit_address "$site")"); done
export ZAVIX_SERVICE_HOME="$HOME_ADDRESS"
export ZAVIX_SERVICE_GATEWAY="$HOME_GATEWAY"
export ZAVIX_SERVICE_EXITS="${exits[*]}"
ZAVIX_SERVICE_COUNTRIES="$(IFS='|'; echo "${countries[*]}")"
export ZAVIX_SERVICE_COUNTRIES
export ZAVIX_SERVICE_V2RAY="127.0.0.1:$V2RAY_PORT"
export ZAVIX_SERVICE_NAMESPACES="${FIXTURE_NAMESPACES[*]}"
export ZAVIX_SERVICE_DIR="$work"

if [ "$hold" = 1 ]; then
    mapfile -t values < <(env | grep -E '^ZAVIX_(SERVICE|NETNS_CLIENT)' | sort)
    fixture_hold "${values[@]}"
    exit 0
fi
# Not exec: the clean-up must outlive the command, also when it crashes. Nor before the command
# has ended: a termination signal (TERM, INT or HUP, to this script or to its whole process
# group, once or again) is handed on to the command as TERM, and the service stays until the
# command has ended in its own order (a client's disconnect and the protection it puts back
# need the service's network).
handon_start "$work/run-in-client" "$@" 7>&-
handon_wait
exit "$handon_status"
