#!/usr/bin/env bash
# tunnel-fixture.sh COMMAND [ARG...]
# tunnel-fixture.sh --hold
#
# Runs COMMAND inside a throw-away client network namespace that reaches two
# real OpenVPN servers (UDP and TCP) living in a second throw-away namespace,
# joined by a veth pair. The client templates route half the address space
# through the tunnel, so nothing of this may touch the host's own namespace.
#
# The command sees:
#   ZAVIX_NETNS_FIXTURE    "1", or "unavailable" (not root / no TUN: the
#                          command runs as it is, skips what needs the
#                          fixture and reports itself skipped, exit 77)
#   ZAVIX_TUNNEL_DIR       folder with ca.crt and tc.key (the run's own PKI)
#   ZAVIX_TUNNEL_SERVER    server address on the veth link
#   ZAVIX_TUNNEL_UDP_PORT, ZAVIX_TUNNEL_TCP_PORT
#   ZAVIX_TUNNEL_ECHO_PORT a UDP server whose pushed options spell a state word
#                          and a prompt (see server-echo below)
#   ZAVIX_TUNNEL_USER, ZAVIX_TUNNEL_PASSWORD   the one account the servers accept
#
# With --hold nothing is run: the values above are printed as KEY=VALUE lines
# (plus ZAVIX_NETNS_CLIENT, the client namespace's name) and "READY", and the
# fixture stays up until its standard input ends (for a process that enters
# the client namespace itself, such as the benchmark).
#
# Namespaces, servers and files are removed on every way out; a run that was
# killed outright is cleaned by the next run (names carry the owner's pid).
set -euo pipefail
fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/fixture" && pwd)"
source "$fixtures/netns.sh"
source "$fixtures/pki.sh"
source "$fixtures/openvpn.sh"

hold=0
[ "${1:-}" = "--hold" ] && hold=1

if [ "$(id -u)" -ne 0 ] || ! [ -c /dev/net/tun ] || ! command -v openvpn >/dev/null; then
    if [ "$hold" = 1 ]; then
        echo "UNAVAILABLE"
        exit 0
    fi
    ZAVIX_NETNS_FIXTURE=unavailable exec "$@"
fi

fixture_begin tunnel
work="$FIXTURE_WORK"
srv="${FIXTURE_TAG}s"
cli="${FIXTURE_TAG}c"

# --- PKI made for this run only ---------------------------------------------
pki_authority "$work" ca zavix-test-ca
pki_server "$work" ca server zavix-test-server
openvpn --genkey tls-crypt "$work/tc.key"

user="zavix-user"
# A quote, a backslash and a blank: the management protocol must carry them whole.
password='p"a ss\w0rd'
ovpn_account "$work" "$user" "$password"

# --- namespaces ---------------------------------------------------------------
ns_add "$srv"
ns_add "$cli"
ns_link "$srv" veth0 10.231.0.1/24 "$cli" veth0 10.231.0.2/24

crypto=("$work/server.crt" "$work/server.key" "$work/ca.crt" "$work/tc.key" 10.231.0.1)
ovpn_server "$srv" server-udp udp 1194 10.8.0.0 "${crypto[@]}"
ovpn_server "$srv" server-tcp tcp-server 1443 10.9.0.0 "${crypto[@]}"
# A server whose pushed options spell a state word and a prompt ("CONNECTED," and
# "PASSWORD:Verification Failed"): the client's log shows them as it receives them, which must
# change nothing. (The log hides what "echo" carries, so other options carry the words.)
OVPN_SERVER_EXTRA=$'push "dhcp-option DOMAIN CONNECTED"\npush "setenv-safe NOTE \'PASSWORD:Verification Failed\'"' \
    ovpn_server "$srv" server-echo udp 1195 10.10.0.0 "${crypto[@]}"
ovpn_wait server-udp server-tcp server-echo

export ZAVIX_NETNS_FIXTURE=1
export ZAVIX_TUNNEL_DIR="$work"
export ZAVIX_TUNNEL_SERVER=10.231.0.1
export ZAVIX_TUNNEL_UDP_PORT=1194
export ZAVIX_TUNNEL_TCP_PORT=1443
export ZAVIX_TUNNEL_ECHO_PORT=1195
export ZAVIX_TUNNEL_USER="$user"
export ZAVIX_TUNNEL_PASSWORD="$password"

if [ "$hold" = 1 ]; then
    mapfile -t values < <(env | grep -E '^ZAVIX_(NETNS_FIXTURE|TUNNEL_)' || true)
    fixture_hold "${values[@]}" "ZAVIX_NETNS_CLIENT=$cli"
    exit 0
fi
# Not exec: the trap must outlive the command, also when it crashes.
status=0
ip netns exec "$cli" "$@" || status=$?
exit "$status"
