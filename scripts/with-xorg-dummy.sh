#!/usr/bin/env bash
# Runs a command on a fresh Xorg server with the dummy video driver, laid out
# as several monitors, with the metacity window manager (or --wm's); then stops them.
# Unlike Xvfb this gives real RandR outputs, so a program sees several
# monitors, and the primary one need not start at the screen's origin.
#
# Usage: scripts/with-xorg-dummy.sh [--layout LAYOUT] [--max WxH] [--wm WM] command args...
#   LAYOUT is a comma-separated list of WxH+X+Y monitors, the primary marked
#   with a leading '*'. Default: 800x600+0+0,*1024x768+800+0 (an 800 x 600
#   monitor on the left, the primary 1024 x 768 to its right).
#   --max: the largest screen xrandr may make of it later (mode changes while
#   the command runs); default: the layout's own size.
#   --wm: another window manager than metacity, one of scripts/with-wm.sh's,
#   started by it on this server.
# DISPLAY is exported to the command, and GLOWHALO_XORG_DUMMY=1 tells tests
# that they run here. Needs root (or an Xorg the user may start) and the
# packages xserver-xorg-core, xserver-xorg-video-dummy, metacity, dbus and
# x11-xserver-utils. Logs, for display :N: /tmp/xorg-dummy-N.log (copied at
# the end) and /tmp/metacity-N.log.
set -euo pipefail
source "$(dirname "$0")/display-common.sh"

layout='800x600+0+0,*1024x768+800+0'
max=""
wm=metacity
while [[ "${1:-}" == "--layout" || "${1:-}" == "--max" || "${1:-}" == "--wm" ]]; do
  case "$1" in
    --layout) layout="$2" ;;
    --max) max="$2" ;;
    --wm) wm="$2" ;;
  esac
  shift 2
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--layout LAYOUT] [--max WxH] [--wm WM] command args..." >&2; exit 2; }
require_tools Xorg:xserver-xorg-core metacity:metacity dbus-daemon:dbus-daemon xrandr:x11-xserver-utils xprop:x11-utils
dummy_driver=$(ls /usr/lib/xorg/modules/drivers/dummy_drv.so /usr/lib/*/xorg/modules/drivers/dummy_drv.so 2>/dev/null | head -1 || true)
[[ -n "$dummy_driver" ]] || { echo "$(basename "$0"): missing: Xorg's dummy driver (xserver-xorg-video-dummy)" >&2; exit 1; }

# Parse the layout and find the screen size that holds it.
declare -a mw mh mx my
primary=-1 screen_w=0 screen_h=0
IFS=',' read -r -a specs <<<"$layout"
for i in "${!specs[@]}"; do
  spec="${specs[$i]}"
  if [[ "$spec" == \** ]]; then primary=$i; spec="${spec#\*}"; fi
  if [[ ! "$spec" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]]; then
    echo "bad monitor '${specs[$i]}' in layout '$layout' (want WxH+X+Y, the primary marked with *)" >&2
    exit 2
  fi
  mw[i]=${BASH_REMATCH[1]} mh[i]=${BASH_REMATCH[2]} mx[i]=${BASH_REMATCH[3]} my[i]=${BASH_REMATCH[4]}
  if (( mx[i] + mw[i] > screen_w )); then screen_w=$(( mx[i] + mw[i] )); fi
  if (( my[i] + mh[i] > screen_h )); then screen_h=$(( my[i] + mh[i] )); fi
done
(( primary >= 0 )) || primary=0
virtual_w=$screen_w virtual_h=$screen_h
if [[ -n "$max" ]]; then
  [[ "$max" =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "bad --max '$max' (want WxH)" >&2; exit 2; }
  if (( BASH_REMATCH[1] > virtual_w )); then virtual_w=${BASH_REMATCH[1]}; fi
  if (( BASH_REMATCH[2] > virtual_h )); then virtual_h=${BASH_REMATCH[2]}; fi
fi
(( ${#specs[@]} <= 16 )) || { echo "the dummy driver has 16 outputs; the layout has ${#specs[@]}" >&2; exit 2; }

workdir=$(mktemp -d /tmp/xorg-dummy.XXXXXX)
log="$workdir/xorg.log"

# Enough video memory for the whole screen at 32 bits per pixel, with room.
video_kb=$(( virtual_w * virtual_h * 4 / 1024 * 2 + 16384 ))
cat >"$workdir/xorg.conf" <<CONF
Section "ServerFlags"
  # No hot-plugged input devices (there is no udev here); xdotool drives the
  # server through XTEST, which needs none.
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
  Option "BlankTime" "0"
  Option "StandbyTime" "0"
  Option "SuspendTime" "0"
  Option "OffTime" "0"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam $video_kb
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual $virtual_w $virtual_h
  EndSubSection
EndSection
CONF

# The server picks a free display number itself and writes it to the pipe
# once it accepts connections (-displayfd), so runs side by side never share
# a display. -sharevts/-novtswitch: run beside whatever owns the console
# instead of taking a virtual terminal of its own.
mkfifo "$workdir/displayfd"
Xorg -displayfd 3 -config "$workdir/xorg.conf" -configdir "$workdir" -noreset -nolisten tcp \
  -logfile "$log" -sharevts -novtswitch +extension Composite +extension RANDR \
  3>"$workdir/displayfd" >"$workdir/stdout" 2>&1 &
xorg_pid=$!
wm_pid=""
bus_pid=""
keep_log=/tmp/xorg-dummy-failed.log
cleanup() {
  stop_display_processes
  kill "$xorg_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  cp "$log" "$keep_log" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

num=""
read -r -t 30 num <"$workdir/displayfd" || true
if [[ -z "$num" ]]; then
  echo "Xorg with the dummy driver did not start (log: $keep_log):" >&2
  tail -20 "$log" "$workdir/stdout" >&2 2>/dev/null || true
  exit 1
fi
export DISPLAY=":$num"
keep_log=/tmp/xorg-dummy-$num.log

# Lay the monitors out on the outputs DUMMY0, DUMMY1, ... A size the driver
# does not list gets a mode of its own.
args=(--fb "${screen_w}x${screen_h}")
for i in "${!specs[@]}"; do
  out="DUMMY$i"
  mode="${mw[i]}x${mh[i]}"
  if ! xrandr --query | awk -v out="$out" '$1 == out { on = 1; next } /^[^ ]/ { on = 0 } on { print $1 }' |
      grep -qx "$mode"; then
    mode="glowhalo-$mode"
    xrandr --newmode "$mode" $(( mw[i] * mh[i] * 60 / 1000000 + 1 )) \
      "${mw[i]}" $(( mw[i] + 8 )) $(( mw[i] + 16 )) $(( mw[i] + 24 )) \
      "${mh[i]}" $(( mh[i] + 1 )) $(( mh[i] + 2 )) $(( mh[i] + 3 )) 2>/dev/null || true
    xrandr --addmode "$out" "$mode"
  else
    xrandr --addmode "$out" "$mode" 2>/dev/null || true
  fi
  args+=(--output "$out" --mode "$mode" --pos "${mx[i]}x${my[i]}")
  if (( i == primary )); then args+=(--primary); fi
done
if ! xrandr "${args[@]}"; then
  echo "xrandr could not lay out '$layout' on :$num: xrandr ${args[*]}" >&2
  exit 1
fi

# A client that connected first right after the layout above was now and
# then told of the first output alone (GDK saw one 800 x 600 monitor); a
# query of the outputs before any client connects settles it.
xrandr --query >/dev/null

export GLOWHALO_XORG_DUMMY=1
set +e
if [[ "$wm" == metacity ]]; then
  start_metacity || exit 1
  "$@"
else
  "$(dirname "$0")/with-wm.sh" --this-display "$wm" "$@"
fi
rc=$?
set -e
exit $rc
