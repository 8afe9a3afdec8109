# Shared by the scripts/with-*.sh (sourced, not run). Fills xvfb_pid,
# wm_pid and bus_pid for the caller's clean-up, or ends the caller's pids.

# require_tools COMMAND:PACKAGE... : fails, naming every command that is
# missing and the Debian package that has it, unless all are there. A
# COMMAND with a slash is a file in the checkout that must be executable (a
# built tool).
require_tools() {
  local entry cmd missing=() repo
  repo="$(dirname "${BASH_SOURCE[0]}")/.."
  for entry in "$@"; do
    cmd="${entry%%:*}"
    if [[ "$cmd" == */* ]]; then
      [[ -x "$repo/$cmd" ]] || missing+=("$cmd (${entry#*:})")
    else
      command -v "$cmd" >/dev/null 2>&1 || missing+=("$cmd (${entry#*:})")
    fi
  done
  if ((${#missing[@]})); then
    echo "$(basename "$0"): missing: ${missing[*]}; scripts/setup.sh test installs the packages, scripts/build.sh builds the tools" >&2
    exit 1
  fi
}

# start_xvfb SIZE WORKDIR [Xvfb options...]: starts Xvfb on a free display
# number of its choosing, at SIZE (WxH, 24-bit), with Composite and SHAPE,
# logging to WORKDIR/xvfb.log, and exports DISPLAY once it is up.
start_xvfb() {
  local size="$1" workdir="$2" num=""
  shift 2
  mkfifo "$workdir/displayfd"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp +extension Composite +extension SHAPE "$@" \
    3>"$workdir/displayfd" >"$workdir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r -t 30 num <"$workdir/displayfd" || true
  if [[ -z "$num" ]]; then
    echo "Xvfb did not start:" >&2
    cat "$workdir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$num"
}

# Expects DISPLAY set.

# Starts metacity on $DISPLAY with a session bus of its own that ends with
# it, and no accessibility bridge (which would start bus daemons that
# outlive the run). metacity composites by itself and carries a window's
# input shape over to its frame, which click-through depends on.
start_metacity() {
  local num="${DISPLAY#:}" bus_out
  bus_out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  bus_pid=$(sed -n 2p <<<"$bus_out")
  DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus_out")" NO_AT_BRIDGE=1 \
    metacity --replace >"/tmp/metacity-$num.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.05
  done
  if ! kill -0 "$wm_pid" 2>/dev/null; then
    echo "metacity did not start on $DISPLAY; see /tmp/metacity-$num.log" >&2
    return 1
  fi
  # Wait until the compositing manager owns its selection, so that GTK
  # offers windows with an alpha channel (tests/tools/selection_owner, once
  # built).
  local owner_tool
  owner_tool="$(dirname "${BASH_SOURCE[0]}")/../build/tests/tools/selection_owner"
  if [[ -x "$owner_tool" ]]; then
    for _ in $(seq 1 100); do
      "$owner_tool" _NET_WM_CM_S0 >/dev/null 2>&1 && return 0
      sleep 0.05
    done
    echo "warning: no compositing manager on $DISPLAY" >&2
  else
    sleep 0.5
  fi
}

stop_display_processes() {
  if [[ -n "${wm_pid:-}" ]]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [[ -n "${bus_pid:-}" ]]; then kill "$bus_pid" 2>/dev/null || true; fi
}

# stop_pids STEPS: ends the processes in the caller's pids array, the last
# started first: TERM, then KILL if one is still there after STEPS x 0.05 s;
# then waits for all children.
stop_pids() {
  local steps="$1" pid i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -0 "$pid" 2>/dev/null || continue
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 "$steps"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}

# For a compositor that runs on a session bus of its own (with-kwin.sh,
# with-mutter.sh): the script runs twice, first outside the bus, then inside.
#
# read_size_and_command ARGS...: reads the script's `[--size WxH] command
# args...` into size (default 1280x800) and cmd_args (the command and its
# arguments); exits 2 with a usage line where there is no command or the
# size is not WxH.
read_size_and_command() {
  size=1280x800
  if [[ "${1:-}" == "--size" ]]; then size="$2"; shift 2; fi
  [[ $# -gt 0 ]] || { echo "usage: $0 [--size WxH] command args..." >&2; exit 2; }
  [[ "$size" =~ ^[0-9]+x[0-9]+$ ]] || { echo "--size wants WxH, got '$size'" >&2; exit 2; }
  cmd_args=("$@")
}

# run_inside_own_bus NAME SIZE SCRIPT ARGS...: runs `SCRIPT --inside-bus
# ARGS...` under dbus-run-session, with a runtime directory and home of
# its own (a new folder /tmp/with-NAME.*, removed afterwards) and none of
# the caller's display or bus; it gets the caller's HOME in
# GLOWHALO_BUS_HOME, SIZE in GLOWHALO_BUS_SIZE and the folder in
# GLOWHALO_BUS_WORKDIR. Exits with SCRIPT's status.
run_inside_own_bus() {
  local name="$1" size="$2" script="$3" workdir rc
  shift 3
  workdir=$(mktemp -d "/tmp/with-$name.XXXXXX")
  mkdir -m 700 "$workdir/runtime" "$workdir/home"
  set +e
  # A bus of its own for the compositor and the command: it ends with them.
  env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$workdir/home" XDG_RUNTIME_DIR="$workdir/runtime" XDG_CONFIG_HOME="$workdir/home/config" \
    XDG_DATA_HOME="$workdir/home/data" XDG_CACHE_HOME="$workdir/home/cache" \
    GLOWHALO_BUS_HOME="$HOME" GLOWHALO_BUS_SIZE="$size" GLOWHALO_BUS_WORKDIR="$workdir" \
    dbus-run-session -- "$script" --inside-bus "$@"
  rc=$?
  set -e
  # A FUSE mount left in the runtime folder goes first: KWin 6 starts the
  # desktop portal on its bus, and with it the document portal, whose
  # mount (runtime/doc) outlives it.
  local device mnt rest
  while read -r device mnt rest; do
    if [[ "$mnt" == "$workdir"/* ]]; then umount -l "$mnt" 2>/dev/null || fusermount -u -z "$mnt" 2>/dev/null || true; fi
  done </proc/self/mounts
  rm -rf "$workdir" || echo "with-$name: could not remove $workdir" >&2
  exit $rc
}

# run_on_own_bus COMMAND ARGS...: inside the bus, runs the command with the
# caller's HOME back and no accessibility bus (it would start daemons that
# outlive the run); exits with its status.
run_on_own_bus() {
  local rc
  export NO_AT_BRIDGE=1
  export HOME="$GLOWHALO_BUS_HOME"
  unset GLOWHALO_BUS_HOME GLOWHALO_BUS_SIZE GLOWHALO_BUS_WORKDIR
  set +e
  "$@"
  rc=$?
  set -e
  exit $rc
}
