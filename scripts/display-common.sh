# Shared by the scripts/with-*.sh (sourced, not run). Fills xvfb_pid,
# wm_pid and bus_pid for the caller's clean-up.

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
