#!/usr/bin/env bash
# What the running ring light costs, measured on the real binary and printed
# as one table: idle CPU of the app (pass-through by the window's input
# region) against the floor (no pass-through at all) and the poll path (a
# reference build that polls the pointer as the page does where the shell
# cannot shape input), on X11 (Xvfb with metacity) and on Wayland (headless
# sway) and in GNOME's Wayland session (headless mutter, XWayland); CPU
# while the ring is dragged; the time from a ring move to the
# input shape following it; the poll's round trip and pass-through latency
# (poll reference build); memory over time, over many resizes and over a
# session of use (the soak); start-up, memory, threads and idle CPU against
# two floors (a bare WebKitGTK view of the same page, and the ring drawn
# natively: bench/bareview.c, bench/nativering.c).
#
# Usage: bench/run.sh [--quick] [--only=cpu,rtt,pass,mem,start,footprint,soak,drag,lag,resize-mem,hidden,camhidden,waycpu,waydrag,wayhidden,waystart,wayfootprint,waysoak,gnomecpu,kwincpu,monitors]
#   --quick  shorter runs for development (10 s of CPU, 5 s of dragging,
#            30 s of circling, fewer calls, trials, moves and starts); the
#            figures to quote come from a full run (about an hour).
#   --only   the named parts of the table only: on X11 idle CPU, round
#            trip, pass-through, memory, start-up, drag CPU, input region
#            lag, memory over resizes; on Wayland idle CPU and drag CPU;
#            in GNOME's Wayland session (headless mutter) idle CPU; on KWin
#            (headless, layer surface) idle CPU; on two monitors (dummy
#            Xorg) idle CPU and input region lag after M sent the ring to
#            the second one.
#
# Builds what is missing or stale: the app in build/ (with the test tools,
# among them the virtual pointer for sway), three more copies of it in
# bench/out/ whose embedded page is changed in one or two places
# (bench/pages.mjs: no pass-through; the poll path; the poll path with its
# calls timed), the X helper bench/out/xbench, and the two floors. GLOWHALO_BENCH_PORT
# (default 47811) is the local port the timed page reports to.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
out="$here/out"
port=${GLOWHALO_BENCH_PORT:-47811}
mkdir -p "$out"

# The builds run niced (the machine is shared); the measurements do not, so
# that their figures are not those of a process that yields to every other.
quiet() {
  local log="$out/build.log"
  if ! nice -n 10 "$@" >>"$log" 2>&1; then
    echo "bench: '$*' failed; see $log" >&2
    tail -20 "$log" >&2
    exit 1
  fi
}
: >"$out/build.log"

echo "bench: building" >&2
if [[ ! -f "$repo/build/CMakeCache.txt" ]]; then quiet cmake -S "$repo" -B "$repo/build"; fi
quiet cmake --build "$repo/build" -j2

node "$here/pages.mjs" "$out/pages" "$port"
for variant in nopoll poll probe; do
  dir="$out/build-$variant"
  if [[ ! -f "$dir/CMakeCache.txt" ]]; then
    quiet cmake -S "$repo" -B "$dir" -DBUILD_TESTING=OFF -DGLOWHALO_PAGE_DIR="$out/pages/$variant"
  fi
  quiet cmake --build "$dir" -j2 --target glowhalo
done

if [[ ! -x "$out/xbench" || "$here/xbench.c" -nt "$out/xbench" ]]; then
  quiet cc -O2 -Wall -Wextra -o "$out/xbench" "$here/xbench.c" -lX11 -lXext -lXtst -lm
fi
# The two floors: a bare WebKitGTK view of the page, and the ring drawn natively.
if [[ ! -x "$out/bareview" || "$here/bareview.c" -nt "$out/bareview" || "$here/floor_window.h" -nt "$out/bareview" ]]; then
  # shellcheck disable=SC2046 # pkg-config's flags are words
  quiet cc -O2 -Wall -Wextra -o "$out/bareview" "$here/bareview.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk-layer-shell-0)
fi
if [[ ! -x "$out/nativering" || "$here/nativering.c" -nt "$out/nativering" || "$here/floor_window.h" -nt "$out/nativering" ]]; then
  # shellcheck disable=SC2046
  quiet cc -O2 -Wall -Wextra -o "$out/nativering" "$here/nativering.c" $(pkg-config --cflags --libs gtk+-3.0 gtk-layer-shell-0) -lm
fi

export GLOWHALO_BENCH_PORT=$port

# The X11 sections run on Xvfb with metacity, the Wayland ones (waycpu,
# waydrag) on headless sway, gnomecpu on headless mutter, kwincpu on
# headless KWin; each run prints its part of the table.
only=""
for arg in "$@"; do [[ "$arg" == --only=* ]] && only="${arg#--only=}"; done
wants() { # wants x11|wayland: whether the sections asked for include one of that display
  [[ -z "$only" ]] && return 0
  local name names
  IFS=, read -ra names <<<"$only"
  for name in "${names[@]}"; do
    case "$name" in
      waycpu | waydrag | wayhidden | waystart | wayfootprint | waysoak) [[ "$1" == wayland ]] && return 0 ;;
      gnomecpu) [[ "$1" == gnome ]] && return 0 ;;
      kwincpu) [[ "$1" == kwin ]] && return 0 ;;
      monitors) [[ "$1" == monitors ]] && return 0 ;;
      *) [[ "$1" == x11 ]] && return 0 ;;
    esac
  done
  return 1
}
status=0
args=("$@")
# run_on SESSION COMPOSITOR TOOL WRAPPER...: the SESSION sections asked for,
# run under WRAPPER (a scripts/with-*.sh), where COMPOSITOR and the test
# tool TOOL (build/tests/tools) are there.
run_on() {
  local session="$1" compositor="$2" tool="$3"
  shift 3
  wants "$session" || return 0
  if ! command -v "$compositor" >/dev/null || [[ -n "$tool" && ! -x "$repo/build/tests/tools/$tool" ]]; then
    echo "bench: the $session sections need $compositor${tool:+ and build/tests/tools/$tool} (scripts/setup.sh test installs what they need)" >&2
    status=1
    return 0
  fi
  "$@" node "$here/bench.mjs" --session="$session" "${args[@]}" || status=1
}
run_on x11 Xvfb "" "$repo/scripts/with-display.sh"
run_on wayland sway virtual_pointer "$repo/scripts/with-sway.sh"
run_on gnome mutter remote_input "$repo/scripts/with-mutter.sh"
run_on kwin kwin_wayland fake_input "$repo/scripts/with-kwin.sh"
run_on monitors Xorg "" "$repo/scripts/with-xorg-dummy.sh" --layout '*1280x800+0+0,1280x800+1280+0'
exit $status
