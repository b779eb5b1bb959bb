#!/usr/bin/env bash
# run.sh [--real-service] [ZAVIX-ARGUMENT...]
#
# Installs what is missing, builds, and starts the client from a program folder
# of its own (build/run/local, or build/run/real), where it keeps its settings,
# log and stand-in system state from one run to the next.
#
# By default the client runs inside the local service (scripts/local-service.sh):
# its documents, OpenVPN servers and V2Ray far end in throw-away network
# namespaces, the client in the service's client namespace. Ending the client
# removes the service; nothing is left over.
#
# --real-service: against the service's real hosts. The client still runs in a
# network namespace made for it (a real OpenVPN puts its TUN device and routes
# there, never into this machine's own network); slirp4netns gives that
# namespace its way out as an ordinary user-space program, so this machine's
# interfaces, routes, DNS and firewall stay untouched.
#
# Without a display the client runs on a virtual X server (Xvfb); the script
# prints how to take a screenshot of it. Needs root for the namespaces: a plain
# user's run builds first and then goes on through sudo, keeping the display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZAVIX_BUILD_DIR:-$root/build}"

mode=local
if [ "${1:-}" = "--real-service" ]; then
    mode=real
    shift
fi

modeArg=()
[ "$mode" = real ] && modeArg=(--real-service)
if [ -z "${ZAVIX_RUN_BUILT:-}" ]; then
    bash "$root/scripts/build.sh"
fi
if [ "$(id -u)" -ne 0 ]; then
    # The user's X server lets root in with the user's cookie.
    if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
        export XAUTHORITY="$HOME/.Xauthority"
    fi
    exec sudo ZAVIX_RUN_BUILT=1 ZAVIX_BUILD_DIR="$build" DISPLAY="${DISPLAY:-}" \
        XAUTHORITY="${XAUTHORITY:-}" bash "${BASH_SOURCE[0]}" "${modeArg[@]}" "$@"
fi

# --- the display -------------------------------------------------------------------
if [ -z "${DISPLAY:-}" ]; then
    # The rest of this script again, on a private virtual X server that ends with it.
    exec env ZAVIX_RUN_BUILT=1 ZAVIX_BUILD_DIR="$build" ZAVIX_RUN_OWN_DISPLAY=1 bash "$root/scripts/xserver.sh" \
        bash "${BASH_SOURCE[0]}" "${modeArg[@]}" "$@"
fi
if [ -n "${ZAVIX_RUN_OWN_DISPLAY:-}" ]; then
    unset ZAVIX_RUN_OWN_DISPLAY
    # The graphical effects draw with Mesa's software OpenGL only.
    export LIBGL_ALWAYS_SOFTWARE=1
    echo "run: no display; zavix runs on the virtual X server $DISPLAY. A screenshot:"
    echo "       DISPLAY=$DISPLAY import -window root zavix.png    (or: xwd -root -display $DISPLAY)"
fi

# --- the program folder -----------------------------------------------------------
folder="$build/run/$mode"
mkdir -p "$folder/winsim" "$folder/home" "$folder/xdg" "$folder/libressl" "$folder/Tap"
mkdir -p -m 700 "$folder/run"
# Hard links (copies across file systems): the client finds its OpenVPN by the
# program's path, and the program's own folder is where it keeps its files; a
# symbolic link would name the build's folder instead.
for program in zavix openvpn-openssl.exe libressl/openvpn-libressl.exe v2ray.exe \
    Tap/tap-windows-9.21.2.exe Tap/tap-windows-xp.exe; do
    ln -f "$build/bin/$program" "$folder/$program" 2>/dev/null \
        || cp -f "$build/bin/$program" "$folder/$program"
done
if [ ! -f "$folder/zavix.conf" ]; then
    # Closing the window ends the run (and with it the local service) instead of
    # hiding the client in a tray that a virtual X server does not show; the
    # default protocol (ECC) needs the LibreSSL option on Debian's OpenSSL.
    printf '[General]\nminimizeOnClose2=false\nuseOpenVPNInsteadOpenSSL=true\n' >"$folder/zavix.conf"
    chmod 600 "$folder/zavix.conf"
fi
export ZAVIX_WINSIM_DIR="$folder/winsim"
export HOME="$folder/home" XDG_CONFIG_HOME="$folder/xdg" XDG_RUNTIME_DIR="$folder/run"
export ZAVIX_BIN_DIR="$build/bin"
export QT_QPA_PLATFORM=xcb
unset QT_QUICK_BACKEND

echo "run: program folder $folder (settings, log.txt, stand-in state winsim/)"

# --- the service -------------------------------------------------------------------
if [ "$mode" = local ]; then
    echo "run: local service; account zavix-user / zavix-pass; close the window to end"
    status=0
    bash "$root/scripts/local-service.sh" "$folder/zavix" "$@" || status=$?
    exit "$status"
fi

command -v slirp4netns >/dev/null || {
    echo "run: --real-service needs slirp4netns (bash scripts/setup.sh installs it)" >&2
    exit 1
}
source "$root/scripts/fixture/netns.sh"
fixture_begin run
slirp_pid=""
trap 'fixture_cleanup; [ -n "$slirp_pid" ] && kill "$slirp_pid" 2>/dev/null' EXIT
ns="${FIXTURE_TAG}r"
ns_add "$ns"
# User-space network for the namespace only: its own addresses (10.0.2.0/24),
# its own resolver (10.0.2.3), no way to this machine's loopback services.
slirp4netns --configure --mtu=65520 --disable-host-loopback --netns-type=path \
    "/run/netns/$ns" tap0 >"$FIXTURE_WORK/slirp4netns.log" 2>&1 &
slirp_pid=$!
for _ in $(seq 50); do
    ip -n "$ns" route show default | grep -q . && break
    sleep 0.1
done
echo "nameserver 10.0.2.3" >"$FIXTURE_WORK/resolv.conf"
echo "run: the service's real hosts, from network namespace $ns; close the window to end"
status=0
ip netns exec "$ns" sh -c 'mount --bind "$0" /etc/resolv.conf && exec "$@"' \
    "$FIXTURE_WORK/resolv.conf" "$folder/zavix" "$@" || status=$?
exit "$status"
