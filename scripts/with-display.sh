#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display with the metacity window manager,
# then stops both. Usage: scripts/with-display.sh [--size WxH] command args...
# Xvfb picks a free display number itself; DISPLAY is exported to the command.
set -euo pipefail
source "$(dirname "$0")/display-common.sh"

size=1280x800
if [[ "${1:-}" == "--size" ]]; then size="$2"; shift 2; fi
[[ $# -gt 0 ]] || { echo "usage: $0 [--size WxH] command args..." >&2; exit 2; }

workdir=$(mktemp -d /tmp/with-display.XXXXXX)
mkfifo "$workdir/displayfd"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp +extension Composite +extension SHAPE \
  3>"$workdir/displayfd" >"$workdir/xvfb.log" 2>&1 &
xvfb_pid=$!
wm_pid="" bus_pid=""
cleanup() {
  stop_display_processes
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT INT TERM

num=""
read -r -t 30 num <"$workdir/displayfd" || true
if [[ -z "$num" ]]; then
  echo "Xvfb did not start:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$num"
start_metacity

set +e
"$@"
rc=$?
set -e
exit $rc
