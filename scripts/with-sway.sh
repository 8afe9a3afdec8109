#!/usr/bin/env bash
# Runs a command inside a fresh headless sway (a wlroots Wayland compositor
# with the layer-shell protocol), then stops it.
#
# Usage: scripts/with-sway.sh [--size WxH] [--nested] command args...
#
# The command gets WAYLAND_DISPLAY (sway's socket, in XDG_RUNTIME_DIR),
# SWAYSOCK (for swaymsg), DISPLAY (sway's XWayland, started with -ac so that
# any local X client may connect) and GLOWHALO_COMPOSITOR=sway. One output,
# HEADLESS-1, at 0,0 with the given size (default 1280x800), rendered in
# software; no input devices but the virtual ones clients create.
#
# --nested: the command's sway runs inside the headless one (its wayland
# back end), so that its outputs are windows there that can be unplugged:
# `SWAYSOCK=$GLOWHALO_SWAY_PARENT swaymsg '[app_id="wlroots"] kill'` takes
# the output away, `swaymsg create_output` plugs a new one in (WL-1, WL-2,
# ..., each the given size). No XWayland there: DISPLAY is not set.
#
# sway will not run as root: then it runs as an unused user id (setpriv),
# with a runtime directory and home of its own owned by that id; clients
# running as root can still use its socket. Logs: $GLOWHALO_SWAY_LOG or
# /tmp/sway-<pid>.log (and .nested.log).
#
# Note for tests: sway 1.7 crashes when a client asks for a relative pointer
# on a pointer that has just gone away, which GTK clients do when a pointer
# device appears and vanishes at once. Keep one virtual pointer
# (tests/tools/virtual_pointer reading stdin) for a whole run, created
# before the first GTK client.
set -euo pipefail

size=1280x800 nested=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --nested) nested=1; shift ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--size WxH] [--nested] command args..." >&2; exit 2; }
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "--size wants WxH, got '$size'" >&2; exit 2; }
source "$(dirname "$0")/display-common.sh"
require_tools sway:sway swaymsg:sway setpriv:util-linux
[[ -n "$nested" ]] || require_tools Xwayland:xwayland

workdir=$(mktemp -d /tmp/with-sway.XXXXXX)
chmod 755 "$workdir"
log="${GLOWHALO_SWAY_LOG:-/tmp/sway-$$.log}"

as_user=() uid=""
if [[ $(id -u) -eq 0 ]]; then
  # An id no account and no running process uses.
  uid=61000
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null || pgrep -U "$uid" >/dev/null; do
    uid=$((uid + 1))
  done
  as_user=(setpriv "--reuid=$uid" "--regid=$uid" --clear-groups)
fi

# sway's XWayland, with access control off: the X clients of the tests run
# as another user than the server.
cat >"$workdir/xwayland" <<'WRAP'
#!/bin/sh
exec /usr/bin/Xwayland "$@" -ac
WRAP
chmod 755 "$workdir/xwayland"

pids=()
cleanup() {
  stop_pids 40
  # XWayland, swaybg and anything else sway spawned run as the sway user:
  # end what is left of them.
  if [[ -n "$uid" ]]; then pkill -KILL -U "$uid" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

# start_sway NAME LOGFILE ENV... : starts one sway with its own runtime
# directory, home and config ($workdir/NAME/...), the given environment
# added; waits until it answers on its IPC socket. Sets sway_runtime and
# sway_sock.
start_sway() {
  local name="$1" logfile="$2"; shift 2
  local dir="$workdir/$name"
  mkdir -p "$dir"
  mkdir -m 700 "$dir/runtime" "$dir/home"
  if [[ -n "$uid" ]]; then chown "$uid:$uid" "$dir/runtime" "$dir/home"; fi
  chmod 755 "$dir"
  cat >"$dir/config"
  chmod 644 "$dir/config"
  env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" WLR_RENDERER=pixman \
    WLR_LIBINPUT_NO_DEVICES=1 "$@" \
    "${as_user[@]}" sway --config "$dir/config" >"$logfile" 2>&1 &
  local pid=$!
  pids+=("$pid")
  sway_runtime="$dir/runtime" sway_sock=""
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sway_sock=$(ls "$sway_runtime"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
    if [[ -n "$sway_sock" ]] && SWAYSOCK="$sway_sock" swaymsg -t get_outputs >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "sway ($name) did not start; its log ($logfile):" >&2
  tail -30 "$logfile" >&2
  exit 1
}

start_sway headless "$log" WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 WLR_XWAYLAND="$workdir/xwayland" <<CONF
output HEADLESS-1 resolution $size position 0 0 background #000000 solid_color
default_border none
default_floating_border none
focus_follows_mouse no
xwayland force
CONF
export XDG_RUNTIME_DIR="$sway_runtime" SWAYSOCK="$sway_sock"
export WAYLAND_DISPLAY
WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep -E '^wayland-[0-9]+$' | head -1)
unset DISPLAY

if [[ -z "$nested" ]]; then
  # XWayland (started at once: "xwayland force") is known to sway's own
  # children: ask one for the DISPLAY it got.
  swaymsg exec 'echo "$DISPLAY" >"$HOME/display"' >/dev/null
  for _ in $(seq 1 100); do
    [[ -s "$workdir/headless/home/display" ]] && break
    sleep 0.05
  done
  num=$(cat "$workdir/headless/home/display" 2>/dev/null || true)
  if [[ -n "$num" ]]; then export DISPLAY="$num"; else echo "warning: sway's XWayland did not start" >&2; fi
else
  export GLOWHALO_SWAY_PARENT="$SWAYSOCK"
  parent_socket="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  outputs=""
  for n in $(seq 1 16); do outputs+="output WL-$n resolution $size position 0 0 background #000000 solid_color"$'\n'; done
  start_sway nested "${log%.log}.nested.log" WLR_BACKENDS=wayland WAYLAND_DISPLAY="$parent_socket" <<CONF
$outputs
default_border none
default_floating_border none
focus_follows_mouse no
xwayland disable
CONF
  export XDG_RUNTIME_DIR="$sway_runtime" SWAYSOCK="$sway_sock"
  WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep -E '^wayland-[0-9]+$' | head -1)
fi
export GLOWHALO_COMPOSITOR=sway

set +e
"$@"
rc=$?
set -e
exit $rc
