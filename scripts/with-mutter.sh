#!/usr/bin/env bash
# Runs a command inside a fresh headless mutter (GNOME's compositor, as a
# Wayland display server with XWayland and no layer-shell), then stops it.
#
# Usage: scripts/with-mutter.sh [--size WxH] command args...
#
# mutter runs on a session bus of its own (dbus-run-session), with a runtime
# directory and home of its own, and one virtual monitor of the given size
# (default 1280x800). The command gets WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
# DBUS_SESSION_BUS_ADDRESS (where org.gnome.Mutter.RemoteDesktop takes input,
# see tests/tools/remote_input.c), DISPLAY and XAUTHORITY of mutter's
# XWayland, and GLOWHALO_COMPOSITOR=mutter. Log: $GLOWHALO_MUTTER_LOG or
# /tmp/mutter-<pid>.log.
set -euo pipefail

if [[ "${1:-}" != "--inside-bus" ]]; then
  source "$(dirname "$0")/display-common.sh"
  read_size_and_command "$@"
  require_tools mutter:mutter dbus-run-session:dbus-daemon gdbus:libglib2.0-bin
  run_inside_own_bus mutter "$size" "$0" "${cmd_args[@]}"
fi
shift
source "$(dirname "$0")/display-common.sh"

log="${GLOWHALO_MUTTER_LOG:-/tmp/mutter-$$.log}"
name="glowhalo-mutter-$$"
# The flags this mutter has: 50 and later have no session manager to keep
# away (no --sm-disable), and would refuse to start when given it.
flags=(--headless --wayland --wayland-display="$name" --virtual-monitor "$GLOWHALO_BUS_SIZE")
if mutter --help 2>&1 | grep -q -- '--sm-disable'; then flags+=(--sm-disable); fi
NO_AT_BRIDGE=1 mutter "${flags[@]}" >"$log" 2>&1 &
mutter_pid=$!
pids=("$mutter_pid")
cleanup() { stop_pids 60; }
trap cleanup EXIT INT TERM

ready=""
for _ in $(seq 1 300); do
  kill -0 "$mutter_pid" 2>/dev/null || break
  if [[ -S "$XDG_RUNTIME_DIR/$name" ]] && grep -q 'Using public X11 display' "$log" &&
    gdbus introspect --session -d org.gnome.Mutter.RemoteDesktop -o /org/gnome/Mutter/RemoteDesktop >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
if [[ -z "$ready" ]]; then
  echo "mutter did not start; its log ($log):" >&2
  tail -30 "$log" >&2
  exit 1
fi

export WAYLAND_DISPLAY="$name"
DISPLAY=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log" | head -1)
export DISPLAY
auth=$(ls "$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.* 2>/dev/null | head -1 || true)
if [[ -n "$auth" ]]; then export XAUTHORITY="$auth"; fi
export GLOWHALO_COMPOSITOR=mutter
run_on_own_bus "$@"
