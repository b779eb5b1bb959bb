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
# ip and openvpn live in sbin, which a plain user's PATH (as in CI) may lack.
export PATH="/usr/sbin:/sbin:$PATH"

hold=0
[ "${1:-}" = "--hold" ] && hold=1

if [ "$(id -u)" -ne 0 ] || ! [ -c /dev/net/tun ] || ! command -v openvpn >/dev/null; then
    if [ "$hold" = 1 ]; then
        echo "UNAVAILABLE"
        exit 0
    fi
    ZAVIX_NETNS_FIXTURE=unavailable exec "$@"
fi

tag="zvx$$"
srv="${tag}s"
cli="${tag}c"
work="$(mktemp -d "/tmp/zavix-tunnel-$$.XXXXXX")"

kill_ns_processes() {
    local ns="$1" sig="$2"
    ip netns pids "$ns" 2>/dev/null | xargs -r kill "-$sig" 2>/dev/null || true
}

remove_ns() {
    local ns="$1"
    ip netns list | awk '{print $1}' | grep -qx "$ns" || return 0
    kill_ns_processes "$ns" TERM
    for _ in $(seq 30); do
        [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break
        sleep 0.1
    done
    kill_ns_processes "$ns" KILL
    ip netns del "$ns" 2>/dev/null || true
}

cleanup() {
    set +e
    remove_ns "$cli"
    remove_ns "$srv"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Left-overs of runs that were killed before their trap could run.
for ns in $(ip netns list | awk '{print $1}' | grep -E '^zvx[0-9]+[sc]$' || true); do
    owner="${ns#zvx}"
    owner="${owner%?}"
    kill -0 "$owner" 2>/dev/null || remove_ns "$ns"
done
for dir in /tmp/zavix-tunnel-*.*; do
    [ -d "$dir" ] || continue
    owner="${dir#/tmp/zavix-tunnel-}"
    owner="${owner%%.*}"
    kill -0 "$owner" 2>/dev/null || rm -rf "$dir"
done

# --- PKI made for this run only ---------------------------------------------
cd "$work"
ossl() { openssl "$@" >/dev/null 2>&1; }
ossl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
    -out ca.crt -days 2 -subj "/CN=zavix-test-ca"
ossl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
    -out server.csr -subj "/CN=zavix-test-server"
printf 'extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature,keyAgreement\n' >ext.cnf
ossl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt \
    -days 2 -extfile ext.cnf
openvpn --genkey tls-crypt tc.key

user="zavix-user"
# A quote, a backslash and a blank: the management protocol must carry them whole.
password='p"a ss\w0rd'
printf '%s\n%s\n' "$user" "$password" >creds
cat >checkpw.sh <<EOF
#!/bin/sh
# OpenVPN hands the user name and password over in a file, one per line.
exec cmp -s "\$1" "$work/creds"
EOF
chmod 700 checkpw.sh

server_conf() { # proto port subnet
    cat <<EOF
mode server
tls-server
proto $1
local 10.231.0.1
port $2
dev tun
topology subnet
server $3 255.255.255.0
ca $work/ca.crt
cert $work/server.crt
key $work/server.key
dh none
tls-crypt $work/tc.key
verify-client-cert none
username-as-common-name
script-security 2
auth-user-pass-verify $work/checkpw.sh via-file
keepalive 2 10
disable-dco
verb 3
EOF
}
server_conf udp 1194 10.8.0.0 >server-udp.conf
server_conf tcp-server 1443 10.9.0.0 >server-tcp.conf

# --- namespaces ---------------------------------------------------------------
ip netns add "$srv"
ip netns add "$cli"
ip link add "${tag}a" type veth peer name "${tag}b"
ip link set "${tag}a" netns "$srv"
ip link set "${tag}b" netns "$cli"
ip -n "$srv" addr add 10.231.0.1/24 dev "${tag}a"
ip -n "$cli" addr add 10.231.0.2/24 dev "${tag}b"
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "${tag}a" up
ip -n "$cli" link set "${tag}b" up

for p in udp tcp; do
    ip netns exec "$srv" openvpn --config "server-$p.conf" --log "server-$p.log" \
        --writepid "server-$p.pid" --daemon "zavix-test-server-$p"
done
for _ in $(seq 100); do
    if grep -q 'Initialization Sequence Completed' server-udp.log 2>/dev/null \
        && grep -q 'Initialization Sequence Completed' server-tcp.log 2>/dev/null; then
        break
    fi
    sleep 0.1
done

export ZAVIX_NETNS_FIXTURE=1
export ZAVIX_TUNNEL_DIR="$work"
export ZAVIX_TUNNEL_SERVER=10.231.0.1
export ZAVIX_TUNNEL_UDP_PORT=1194
export ZAVIX_TUNNEL_TCP_PORT=1443
export ZAVIX_TUNNEL_USER="$user"
export ZAVIX_TUNNEL_PASSWORD="$password"

cd - >/dev/null
if [ "$hold" = 1 ]; then
    env | grep -E '^ZAVIX_(NETNS_FIXTURE|TUNNEL_)' || true
    echo "ZAVIX_NETNS_CLIENT=$cli"
    echo "READY"
    read -r _ || true
    exit 0
fi
# Not exec: the trap must outlive the command, also when it crashes.
status=0
ip netns exec "$cli" "$@" || status=$?
exit "$status"
