#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display with the named window manager (and
# compositing manager), then stops them all.
#
# Usage: scripts/with-wm.sh [--size WxH | --this-display] WM command args...
#   WM: metacity | mutter | xfwm4 | kwin | i3 | i3+picom | openbox |
#       openbox+picom | none
#   --this-display: no Xvfb; the window manager runs on the X server of
#   DISPLAY (scripts/with-xorg-dummy.sh --wm uses it for its monitors).
# DISPLAY is exported to the command, and GLOWHALO_TEST_WM names the window
# manager for the tests. Where the window manager composites (or picom runs),
# the command starts once the compositing manager owns _NET_WM_CM_S0.
# Logs: /tmp/with-wm-<display>-<program>.log.
set -euo pipefail
source "$(dirname "$0")/display-common.sh"

size=1280x800
this_display=0
if [[ "${1:-}" == "--size" ]]; then size="$2"; shift 2; fi
if [[ "${1:-}" == "--this-display" ]]; then this_display=1; shift; fi
[[ $# -gt 1 ]] || { echo "usage: $0 [--size WxH | --this-display] WM command args..." >&2; exit 2; }
if ((this_display)) && [[ -z "${DISPLAY:-}" ]]; then echo "$0: --this-display without DISPLAY" >&2; exit 2; fi
wm="$1"
shift

# What the window manager and the checks of this script need.
case "$wm" in
  metacity | mutter | xfwm4 | openbox) tools=("$wm:$wm") ;;
  openbox+picom) tools=(openbox:openbox picom:picom) ;;
  kwin) tools=(kwin_x11:kwin-x11) ;;
  i3) tools=(i3:i3-wm) ;;
  i3+picom) tools=(i3:i3-wm picom:picom) ;;
  *) tools=() ;;
esac
require_tools Xvfb:xvfb dbus-daemon:dbus-daemon xprop:x11-utils "${tools[@]}" \
  "build/tests/tools/selection_owner:built with the tests"

workdir=$(mktemp -d /tmp/with-wm.XXXXXX)
xvfb_pid=""
declare -a pids=()
bus_pid=""
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  if [[ -n "$bus_pid" ]]; then kill "$bus_pid" 2>/dev/null || true; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

if ((!this_display)); then start_xvfb "$size" "$workdir" +extension GLX; fi
num="${DISPLAY#:}"
export GLOWHALO_TEST_WM="$wm"

# A session bus of the run's own, and no accessibility bridge (which would
# start bus daemons that outlive the run).
bus_out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
bus_pid=$(sed -n 2p <<<"$bus_out")
export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus_out")" NO_AT_BRIDGE=1
# Settings and state of the window managers stay in the run's directory.
export XDG_CONFIG_HOME="$workdir/config" XDG_CACHE_HOME="$workdir/cache" XDG_DATA_HOME="$workdir/data"
mkdir -p "$XDG_CONFIG_HOME"

owner_tool="$(dirname "${BASH_SOURCE[0]}")/../build/tests/tools/selection_owner"

# start NAME command args... : starts a display program in the background.
start() {
  local name="$1"
  shift
  "$@" >"/tmp/with-wm-$num-$name.log" 2>&1 &
  pids+=($!)
}

# wait_for COMMAND... : polls COMMAND up to 20 s, while the last program
# started still runs.
wait_for() {
  for _ in $(seq 1 400); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# give_up WHAT : says what did not happen, with the logs' ends, and fails.
give_up() {
  echo "$1 on $DISPLAY did not happen; see /tmp/with-wm-$num-*.log" >&2
  tail -n 20 /tmp/with-wm-"$num"-*.log >&2 || true
  exit 1
}

managed() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
composited() { "$owner_tool" _NET_WM_CM_S0; }

case "$wm" in
  metacity) wm_command=(metacity --replace) ;;
  mutter) wm_command=(mutter --x11 --replace --sm-disable) ;;
  xfwm4) wm_command=(xfwm4 --replace --compositor=on --sm-client-disable) ;;
  kwin) wm_command=(env KDE_FULL_SESSION= QT_QPA_PLATFORM=xcb kwin_x11 --replace) ;;
  i3 | i3+picom)
    # Tiling as usual, without a bar and without borders.
    cat >"$workdir/i3.conf" <<'CONF'
# i3 config file (v4)
font pango:monospace 8
focus_follows_mouse no
default_border none
default_floating_border none
CONF
    wm_command=(i3 -c "$workdir/i3.conf")
    ;;
  openbox | openbox+picom) wm_command=(openbox --replace --sm-disable) ;;
  none) wm_command=() ;;
  *)
    echo "unknown window manager '$wm' (metacity, mutter, xfwm4, kwin, i3, i3+picom, openbox, openbox+picom, none)" >&2
    exit 2
    ;;
esac
if ((${#wm_command[@]})); then
  # Mutter now and then fails to open a display that has only just come up:
  # a window manager that ends before it manages the screen gets two more
  # tries.
  for attempt in 1 2 3; do
    start "${wm%+picom}" "${wm_command[@]}"
    wait_for managed && break
    kill "${pids[-1]}" 2>/dev/null || true
    ((attempt < 3)) || give_up "$wm managing the screen"
  done
fi
if [[ "$wm" == *+picom ]]; then
  # No shadows and no fading, so that screenshots show exact colours.
  start picom picom --backend xrender --no-fading-openclose --no-vsync
fi
case "$wm" in
  metacity | mutter | xfwm4 | kwin | *+picom) wait_for composited || give_up "a compositing manager" ;;
esac

set +e
"$@"
rc=$?
set -e
exit $rc
