#!/usr/bin/env bash
# Runs a command inside a fresh headless sway (a wlroots Wayland compositor
# with the layer-shell protocol), then stops it.
#
# Usage: scripts/with-sway.sh [--size WxH] command args...
#
# The command gets WAYLAND_DISPLAY (sway's socket, in XDG_RUNTIME_DIR),
# SWAYSOCK (for swaymsg), DISPLAY (sway's XWayland, started with -ac so that
# any local X client may connect) and GLOWHALO_COMPOSITOR=sway. One output,
# HEADLESS-1, at 0,0 with the given size (default 1280x800), rendered in
# software; no input devices but the virtual ones clients create.
#
# sway will not run as root: then it runs as an unused user id (setpriv),
# with a runtime directory and home of its own owned by that id; clients
# running as root can still use its socket. Logs: $GLOWHALO_SWAY_LOG or
# /tmp/sway-<pid>.log.
set -euo pipefail

size=1280x800
if [[ "${1:-}" == "--size" ]]; then size="$2"; shift 2; fi
[[ $# -gt 0 ]] || { echo "usage: $0 [--size WxH] command args..." >&2; exit 2; }
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "--size wants WxH, got '$size'" >&2; exit 2; }
command -v sway >/dev/null || { echo "sway is not installed (scripts/setup.sh test installs it)" >&2; exit 1; }

workdir=$(mktemp -d /tmp/with-sway.XXXXXX)
chmod 755 "$workdir"
runtime="$workdir/runtime"
home="$workdir/home"
log="${GLOWHALO_SWAY_LOG:-/tmp/sway-$$.log}"
mkdir -m 700 "$runtime" "$home"

as_user=()
if [[ $(id -u) -eq 0 ]]; then
  # An id no account and no running process uses.
  uid=61000
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || pgrep -U "$uid" >/dev/null; do
    uid=$((uid + 1))
  done
  chown "$uid:$uid" "$runtime" "$home"
  as_user=(setpriv "--reuid=$uid" "--regid=$uid" --clear-groups)
fi

# sway's XWayland, with access control off: the X clients of the tests run
# as another user than the server.
cat >"$workdir/xwayland" <<'WRAP'
#!/bin/sh
exec /usr/bin/Xwayland "$@" -ac
WRAP
chmod 755 "$workdir/xwayland"

cat >"$workdir/config" <<CONF
output HEADLESS-1 resolution $size position 0 0 background #000000 solid_color
default_border none
default_floating_border none
focus_follows_mouse no
xwayland force
CONF
chmod 644 "$workdir/config"

sway_pid=""
cleanup() {
  if [[ -n "$sway_pid" ]] && kill -0 "$sway_pid" 2>/dev/null; then
    kill -TERM "$sway_pid" 2>/dev/null || true
    for _ in $(seq 1 40); do kill -0 "$sway_pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$sway_pid" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  # XWayland and any client sway spawned run as the sway user: end what is left.
  if [[ -n "${uid:-}" ]]; then pkill -KILL -U "$uid" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
  WLR_XWAYLAND="$workdir/xwayland" \
  "${as_user[@]}" sway --config "$workdir/config" >"$log" 2>&1 &
sway_pid=$!

export XDG_RUNTIME_DIR="$runtime"
ready=""
for _ in $(seq 1 200); do
  kill -0 "$sway_pid" 2>/dev/null || break
  sock=$(ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
  if [[ -n "$sock" ]] && SWAYSOCK="$sock" swaymsg -t get_outputs >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.05
done
if [[ -z "$ready" ]]; then
  echo "sway did not start; its log ($log):" >&2
  tail -30 "$log" >&2
  exit 1
fi
export SWAYSOCK="$sock"
wl=$(ls "$runtime" | grep -E '^wayland-[0-9]+$' | head -1)
export WAYLAND_DISPLAY="$wl"
export GLOWHALO_COMPOSITOR=sway
unset DISPLAY
# XWayland (started at once: "xwayland force") is known to sway's own
# children: ask one for the DISPLAY it got.
swaymsg exec 'echo "$DISPLAY" >"$HOME/display"' >/dev/null
for _ in $(seq 1 100); do
  [[ -s "$home/display" ]] && break
  sleep 0.05
done
num=$(cat "$home/display" 2>/dev/null || true)
if [[ -n "$num" ]]; then export DISPLAY="$num"; else echo "warning: sway's XWayland did not start" >&2; fi
set +e
"$@"
rc=$?
set -e
exit $rc
