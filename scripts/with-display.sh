#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display with the metacity window manager,
# then stops both. Usage: scripts/with-display.sh [--size WxH] command args...
# The display number is picked free; DISPLAY is exported to the command.
set -euo pipefail

size=1280x800
if [[ "${1:-}" == "--size" ]]; then size="$2"; shift 2; fi

pick_display() {
  local n
  for n in $(seq 90 199); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then echo "$n"; return 0; fi
  done
  echo "no free X display number between :90 and :199" >&2
  return 1
}

num=$(pick_display)
Xvfb ":$num" -screen 0 "${size}x24" -nolisten tcp +extension Composite +extension SHAPE >/tmp/xvfb-$num.log 2>&1 &
xvfb_pid=$!
wm_pid=""
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

export DISPLAY=":$num"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb on :$num exited; see /tmp/xvfb-$num.log" >&2; exit 1; }
  sleep 0.05
done
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb on :$num did not come up" >&2; exit 1; }

# metacity composites by itself and carries a window's input shape over to
# its frame, which pass-through depends on.
dbus-run-session -- metacity --replace >/tmp/metacity-$num.log 2>&1 &
wm_pid=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
# Wait until the compositing manager owns the selection, so GTK sees RGBA.
for _ in $(seq 1 100); do
  xprop -root 2>/dev/null | grep -q '_NET_WM_CM_S0\|_NET_SUPPORTING' && break
  sleep 0.05
done

set +e
"$@"
rc=$?
set -e
exit $rc
