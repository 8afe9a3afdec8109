#!/usr/bin/env bash
# Runs a command inside a fresh headless KWin (KDE Plasma's compositor, as
# a Wayland display server with layer-shell), then stops it.
#
# Usage: scripts/with-kwin.sh [--size WxH] command args...
#
# KWin runs on a session bus of its own (dbus-run-session), with a runtime
# directory and home of its own, on one virtual output of the given size
# (default 1280x800), without XWayland unless asked (below). The command
# gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS,
# GLOWHALO_COMPOSITOR=kwin, GLOWHALO_KWIN_PID (its process), GLOWHALO_KWIN_VERSION (what kwin_wayland
# --version says) and GLOWHALO_KWIN_LOG (KWin's log, where a KWin
# script's print() lines go).
# GLOWHALO_KWIN_OUTPUTS=N gives KWin N outputs of that size side by side;
# GLOWHALO_KWIN_XWAYLAND=1 starts its XWayland too, and the command gets
# its DISPLAY.
# KWin offers no virtual pointer, virtual keyboard or screencopy protocol:
# the pointer and keys go through its fake input protocol
# (tests/tools/fake_input), screenshots through org.kde.KWin.ScreenShot2
# (tests/tools/kwin_screenshot); both are open to any client of this KWin
# (KWIN_WAYLAND_NO_PERMISSION_CHECKS, KWIN_SCREENSHOT_NO_PERMISSION_CHECKS).
# Where KWin takes no screenshot on its virtual output (KWin 6 without a
# GPU; tried with a real capture), it runs in a window on an Xvfb of its
# own instead, and the command also gets GLOWHALO_KWIN_X11_DISPLAY, the
# Xvfb to take screenshots from.
# Log: $GLOWHALO_KWIN_LOG or /tmp/kwin-<pid>.log.
#
# Debian's kwin_wayland carries a file capability (cap_sys_resource) that
# a container may refuse to grant ("Operation not permitted" at exec): then
# a copy of it, under the same name in a folder of its own, runs instead.
set -euo pipefail

if [[ "${1:-}" != "--inside-bus" ]]; then
  source "$(dirname "$0")/display-common.sh"
  read_size_and_command "$@"
  command -v kwin_wayland >/dev/null || { echo "kwin_wayland is not installed (scripts/setup.sh test installs it)" >&2; exit 1; }
  require_tools "build/tests/tools/kwin_screenshot:built with the tests"
  run_inside_own_bus kwin "$size" "$0" "${cmd_args[@]}"
fi
shift
source "$(dirname "$0")/display-common.sh"

workdir="$GLOWHALO_BUS_WORKDIR"
log="${GLOWHALO_KWIN_LOG:-/tmp/kwin-$$.log}"
width="${GLOWHALO_BUS_SIZE%x*}" height="${GLOWHALO_BUS_SIZE#*x}"

kwin=$(command -v kwin_wayland)
if ! "$kwin" --version >/dev/null 2>&1; then
  # Refused at exec (the file capability): a plain copy runs.
  mkdir -p "$workdir/bin"
  cp "$kwin" "$workdir/bin/kwin_wayland"
  kwin="$workdir/bin/kwin_wayland"
  "$kwin" --version >/dev/null 2>&1 || { echo "kwin_wayland does not run here, not even a copy of it" >&2; exit 1; }
fi

pids=()
cleanup() { stop_pids 60; }
trap cleanup EXIT INT TERM

# What KWin gets on every start: the outputs, and XWayland where asked for
# (KWin starts the program given once XWayland is up: it writes down its
# DISPLAY).
extra=()
if [[ -n "${GLOWHALO_KWIN_OUTPUTS:-}" ]]; then extra+=(--output-count "$GLOWHALO_KWIN_OUTPUTS"); fi
if [[ "${GLOWHALO_KWIN_XWAYLAND:-}" == 1 ]]; then
  extra+=(--xwayland "sh -c 'echo \"\$DISPLAY\" >$workdir/xdisplay'")
fi

# start_kwin SOCKET OPTIONS...: starts KWin with the given back end options
# and waits until it serves its socket and its D-Bus interface (and, where
# asked for, XWayland).
start_kwin() {
  local socket="$1"; shift
  rm -f "$workdir/xdisplay"
  KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 NO_AT_BRIDGE=1 \
    "$kwin" "$@" --width "$width" --height "$height" "${extra[@]}" --no-lockscreen --socket "$socket" >>"$log" 2>&1 &
  kwin_pid=$!
  pids+=("$kwin_pid")
  for _ in $(seq 1 400); do
    kill -0 "$kwin_pid" 2>/dev/null || break
    if [[ -S "$XDG_RUNTIME_DIR/$socket" ]] && gdbus introspect --session -d org.kde.KWin -o /KWin >/dev/null 2>&1 &&
      [[ "${GLOWHALO_KWIN_XWAYLAND:-}" != 1 || -s "$workdir/xdisplay" ]]; then
      return 0
    fi
    sleep 0.05
  done
  echo "KWin did not start; its log ($log):" >&2
  tail -30 "$log" >&2
  exit 1
}

# Whether KWin takes screenshots: a real one, of a corner of the screen
# (KWin 6.7 offers the interface on a virtual output without a GPU, and
# cancels every capture). The effect behind the interface loads with the
# compositor, soon after it.
takes_screenshots() {
  local shot
  shot="$(dirname "$0")/../build/tests/tools/kwin_screenshot"
  for _ in $(seq 1 60); do
    gdbus introspect --session -d org.kde.KWin -o /org/kde/KWin/ScreenShot2 >/dev/null 2>&1 && break
    sleep 0.05
  done
  for _ in 1 2 3; do
    if env -u GLOWHALO_KWIN_X11_DISPLAY "$shot" 0 0 16 16 >"$workdir/probe.ppm" 2>>"$log" &&
       [[ "$(head -c 2 "$workdir/probe.ppm")" == P6 ]]; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

: >"$log"
name="glowhalo-kwin-$$"
start_kwin "$name" --virtual
if ! takes_screenshots; then
  # KWin 6 paints its virtual output with QPainter where there is no GPU
  # render node, and takes screenshots only when it paints with OpenGL
  # (6.3 offers no interface for them, 6.7 one that cancels each): then
  # KWin runs in a window on an X server of its own instead, whose screen
  # kwin_screenshot reads (GLOWHALO_KWIN_X11_DISPLAY).
  kill -TERM "$kwin_pid"
  wait "$kwin_pid" 2>/dev/null || true
  mkfifo "$workdir/displayfd"
  Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$workdir/displayfd" >>"$log" 2>&1 &
  pids+=("$!")
  num=""
  read -r -t 30 num <"$workdir/displayfd" || true
  [[ -n "$num" ]] || { echo "Xvfb did not start; see $log" >&2; exit 1; }
  name="glowhalo-kwin-$$-x11"
  start_kwin "$name" --x11-display ":$num"
  export GLOWHALO_KWIN_X11_DISPLAY=":$num"
fi

export WAYLAND_DISPLAY="$name"
if [[ "${GLOWHALO_KWIN_XWAYLAND:-}" == 1 ]]; then
  DISPLAY=$(cat "$workdir/xdisplay")
  export DISPLAY
fi
export GLOWHALO_COMPOSITOR=kwin
export GLOWHALO_KWIN_PID="$kwin_pid"  # for a test that ends the compositor
export GLOWHALO_KWIN_LOG="$log"  # where the print() lines of a KWin script go
GLOWHALO_KWIN_VERSION=$("$kwin" --version 2>/dev/null | head -1)  # "kwin 5.27.5"
export GLOWHALO_KWIN_VERSION
run_on_own_bus "$@"
