#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display with the metacity window manager,
# then stops both. Usage: scripts/with-display.sh [--size WxH] command args...
# Xvfb picks a free display number itself; DISPLAY is exported to the command.
set -euo pipefail
source "$(dirname "$0")/display-common.sh"

size=1280x800
if [[ "${1:-}" == "--size" ]]; then size="$2"; shift 2; fi
[[ $# -gt 0 ]] || { echo "usage: $0 [--size WxH] command args..." >&2; exit 2; }

require_tools Xvfb:xvfb metacity:metacity dbus-daemon:dbus-daemon xprop:x11-utils

workdir=$(mktemp -d /tmp/with-display.XXXXXX)
xvfb_pid="" wm_pid="" bus_pid=""
cleanup() {
  stop_display_processes
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

start_xvfb "$size" "$workdir"
start_metacity

set +e
"$@"
rc=$?
set -e
exit $rc
