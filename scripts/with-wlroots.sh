#!/usr/bin/env bash
# Runs a command inside a fresh headless wlroots compositor (sway, labwc or
# wayfire: Wayland with the layer-shell protocol), then stops it.
#
# Usage: scripts/with-wlroots.sh sway|labwc|wayfire [--size WxH] [--nested] command args...
#
# The command gets WAYLAND_DISPLAY (the compositor's socket, in
# XDG_RUNTIME_DIR) and GLOWHALO_COMPOSITOR (sway, labwc or wayfire). One
# output at 0,0 with the given size (default 1280x800), rendered in
# software (WLR_RENDERER=pixman); no input devices but the virtual ones
# clients create (the virtual pointer and keyboard protocols, which all
# three offer, as they offer wlr-screencopy for grim).
#
# sway: its output is HEADLESS-1; the command also gets SWAYSOCK (for
# swaymsg) and DISPLAY (sway's XWayland, started with -ac so that any local
# X client may connect).
#
# --nested (sway): the command's sway runs inside a headless one (its
# wayland back end), so that its outputs are windows there that can be
# unplugged: `SWAYSOCK=$GLOWHALO_SWAY_PARENT swaymsg '[app_id="wlroots"]
# kill'` takes the output away, `swaymsg create_output` plugs a new one in
# (WL-1, WL-2, ..., each the given size). No XWayland there: DISPLAY is
# not set.
#
# labwc always runs so, nested in a headless sway: its output (WL-1) takes
# the size of its window there, which the outer sway gives it (labwc has no
# setting of its own for a headless output's size). wayfire runs headless,
# its output HEADLESS-1 sized by its config (from 0.10: earlier versions
# want a GPU render node, headless or nested). Neither runs XWayland.
#
# The compositors will not, or should not, run as root: then each runs as
# an unused user id (setpriv), with a runtime directory and home of its own
# owned by that id; clients running as root can still use its socket.
# Logs: $GLOWHALO_WLROOTS_LOG (or $GLOWHALO_SWAY_LOG) or
# /tmp/<compositor>-<pid>.log, and the outer sway's /tmp/sway-<pid>.outer.log.
#
# Note for tests: sway 1.7 crashes when a client asks for a relative pointer
# on a pointer that has just gone away, which GTK clients do when a pointer
# device appears and vanishes at once. Keep one virtual pointer
# (tests/tools/virtual_pointer reading stdin) for a whole run, created
# before the first GTK client.
set -euo pipefail

usage() { echo "usage: $0 sway|labwc|wayfire [--size WxH] [--nested] command args..." >&2; exit 2; }
compositor="${1:-}"
case "$compositor" in
  sway | labwc | wayfire) shift ;;
  *) usage ;;
esac
size=1280x800 nested=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --nested) nested=1; shift ;;
    *) break ;;
  esac
done
[[ $# -gt 0 ]] || usage
[[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "--size wants WxH, got '$size'" >&2; exit 2; }
# labwc always runs inside a headless sway, wayfire never (see above).
case "$compositor" in
  labwc) nested=1 ;;
  wayfire) nested="" ;;
esac
source "$(dirname "$0")/display-common.sh"
case "$compositor" in
  sway) require_tools sway:sway swaymsg:sway setpriv:util-linux ;;
  labwc) require_tools labwc:labwc sway:sway swaymsg:sway setpriv:util-linux ;;
  wayfire) require_tools wayfire:wayfire setpriv:util-linux ;;
esac
[[ -n "$nested" || "$compositor" != sway ]] || require_tools Xwayland:xwayland

workdir=$(mktemp -d "/tmp/with-$compositor.XXXXXX")
chmod 755 "$workdir"
log="${GLOWHALO_WLROOTS_LOG:-${GLOWHALO_SWAY_LOG:-/tmp/$compositor-$$.log}}"

as_user=() uid="" uid_lock=""
if [[ $(id -u) -eq 0 ]]; then
  # An id no account and no running process uses. Chosen under a lock held
  # until the first compositor runs with it: two runs starting at once
  # would otherwise take the same id, and the first to end would stop the
  # other's compositors with its own (the clean-up below).
  exec {uid_lock}>/tmp/glowhalo-compositor-uid.lock
  flock -w 60 "$uid_lock" || true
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
  # XWayland, swaybg and anything else a compositor spawned run as its
  # user: end what is left of them.
  if [[ -n "$uid" ]]; then pkill -KILL -U "$uid" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

# start_in NAME LOGFILE COMMAND... : starts a compositor as the
# compositors' user, with its own runtime directory and home
# ($workdir/NAME/...) and the environment given before COMMAND (NAME=VALUE
# words); sets runtime_dir and started_pid.
start_in() {
  local name="$1" logfile="$2"; shift 2
  local dir="$workdir/$name" envs=()
  while [[ "${1:-}" == *=* ]]; do envs+=("$1"); shift; done
  mkdir -p "$dir"
  mkdir -m 700 "$dir/runtime" "$dir/home"
  if [[ -n "$uid" ]]; then chown "$uid:$uid" "$dir/runtime" "$dir/home"; fi
  chmod -R a+rX "$dir"
  chmod 700 "$dir/runtime" "$dir/home"
  local command=(env -i PATH="$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" WLR_RENDERER=pixman
    WLR_LIBINPUT_NO_DEVICES=1 "${envs[@]}" "${as_user[@]}" "$@")
  if [[ -n "$uid_lock" ]]; then
    "${command[@]}" >"$logfile" 2>&1 {uid_lock}>&- &  # (the compositor would hold the lock)
  else
    "${command[@]}" >"$logfile" 2>&1 &
  fi
  started_pid=$!
  pids+=("$started_pid")
  runtime_dir="$dir/runtime"
  if [[ -n "$uid_lock" ]]; then
    # The id is taken once a process runs with it.
    for _ in $(seq 1 100); do
      pgrep -U "$uid" >/dev/null && break
      kill -0 "$started_pid" 2>/dev/null || break
      sleep 0.02
    done
    exec {uid_lock}>&-
    uid_lock=""
  fi
}

# gave_up WHAT PID LOGFILE: says the compositor did not start, with its
# log's end, and fails.
gave_up() {
  echo "$1 did not start; its log ($3):" >&2
  tail -30 "$3" >&2
  exit 1
}

# start_sway NAME LOGFILE ENV... : starts one sway with the config on
# stdin; waits until it answers on its IPC socket. Sets sway_runtime and
# sway_sock.
start_sway() {
  local name="$1" logfile="$2"; shift 2
  mkdir -p "$workdir/$name"
  cat >"$workdir/$name/config"
  start_in "$name" "$logfile" "$@" sway --config "$workdir/$name/config"
  local pid=$started_pid
  sway_runtime="$runtime_dir" sway_sock=""
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sway_sock=$(ls "$sway_runtime"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
    if [[ -n "$sway_sock" ]] && SWAYSOCK="$sway_sock" swaymsg -t get_outputs >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  gave_up "sway ($name)" "$pid" "$logfile"
}

# wayland_socket DIR: the name of the Wayland socket in a runtime directory.
wayland_socket() { ls "$1" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -1 || true; }

# wait_for_output PID LOGFILE: waits until a client of the compositor in
# $runtime_dir sees its first output at the size asked for (virtual_pointer
# says that output's size), then exports its XDG_RUNTIME_DIR and
# WAYLAND_DISPLAY.
wait_for_output() {
  local pid="$1" logfile="$2" socket=""
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    socket=$(wayland_socket "$runtime_dir")
    if [[ -n "$socket" ]] &&
       XDG_RUNTIME_DIR="$runtime_dir" WAYLAND_DISPLAY="$socket" timeout 5 "$pointer_tool" move 0 0 2>/dev/null |
         grep -q "\"width\":${size%x*},\"height\":${size#*x}"; then
      export XDG_RUNTIME_DIR="$runtime_dir" WAYLAND_DISPLAY="$socket"
      return 0
    fi
    sleep 0.05
  done
  gave_up "$compositor" "$pid" "$logfile"
}
pointer_tool="$(dirname "$0")/../build/tests/tools/virtual_pointer"
[[ "$compositor" == sway ]] || require_tools "build/tests/tools/virtual_pointer:built with the tests"

if [[ "$compositor" == wayfire ]]; then
  mkdir -p "$workdir/wayfire"
  # Its core and no plugins but the one that places windows; no
  # background, no panel, no XWayland.
  cat >"$workdir/wayfire/wayfire.ini" <<CONF
[core]
plugins = place
xwayland = false
preferred_decoration_mode = client

[output:HEADLESS-1]
mode = $size
position = 0,0
CONF
  start_in wayfire "$log" WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 wayfire -c "$workdir/wayfire/wayfire.ini"
  wait_for_output "$started_pid" "$log"
  export GLOWHALO_COMPOSITOR=wayfire
  set +e
  "$@"
  rc=$?
  set -e
  exit $rc
fi

# The outer (or only) sway.
outer_log="$log"
[[ -z "$nested" ]] || outer_log="/tmp/sway-$$.outer.log"
start_sway headless "$outer_log" WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 WLR_XWAYLAND="$workdir/xwayland" <<CONF
output HEADLESS-1 resolution $size position 0 0 background #000000 solid_color
default_border none
default_floating_border none
focus_follows_mouse no
xwayland $([[ -n "$nested" ]] && echo disable || echo force)
CONF
export XDG_RUNTIME_DIR="$sway_runtime" SWAYSOCK="$sway_sock"
export WAYLAND_DISPLAY
WAYLAND_DISPLAY=$(wayland_socket "$XDG_RUNTIME_DIR")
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
elif [[ "$compositor" == sway ]]; then
  export GLOWHALO_SWAY_PARENT="$SWAYSOCK"
  parent_socket="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  outputs=""
  for n in $(seq 1 16); do outputs+="output WL-$n resolution $size position 0 0 background #000000 solid_color"$'\n'; done
  start_sway nested "$log" WLR_BACKENDS=wayland WAYLAND_DISPLAY="$parent_socket" <<CONF
$outputs
default_border none
default_floating_border none
focus_follows_mouse no
xwayland disable
CONF
  export XDG_RUNTIME_DIR="$sway_runtime" SWAYSOCK="$sway_sock"
  WAYLAND_DISPLAY=$(wayland_socket "$XDG_RUNTIME_DIR")
else
  # labwc in a window of the outer sway, which tiles it over the output.
  parent_socket="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  mkdir -p "$workdir/labwc/config"
  # No autostart, no title bars drawn by labwc (a maximized window fills
  # the output), focus by click.
  cat >"$workdir/labwc/config/rc.xml" <<'CONF'
<?xml version="1.0"?>
<labwc_config>
  <core><decoration>client</decoration></core>
  <focus><followMouse>no</followMouse></focus>
  <windowRules><windowRule identifier="*" serverDecoration="no"/></windowRules>
</labwc_config>
CONF
  : >"$workdir/labwc/config/autostart"
  start_in labwc "$log" WLR_BACKENDS=wayland WAYLAND_DISPLAY="$parent_socket" \
    labwc --config-dir "$workdir/labwc/config"
  wait_for_output "$started_pid" "$log"
  unset SWAYSOCK
fi
export GLOWHALO_COMPOSITOR="$compositor"

set +e
"$@"
rc=$?
set -e
exit $rc
