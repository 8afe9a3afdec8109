#!/usr/bin/env bash
# What the running ring light costs: idle CPU against two references, the
# poll's round trip, pass-through latency, memory over time and start-up,
# measured in one run on the real binary under Xvfb with metacity, printed
# as one table.
#
# Usage: bench/run.sh [--quick] [--only=cpu,rtt,pass,mem,start]
#   --quick  shorter runs for development (10 s of CPU, 30 s of circling,
#            fewer calls, trials and starts); the figures to quote come
#            from a full run (about 10 minutes).
#   --only   the named parts of the table only (idle CPU, round trip,
#            pass-through, memory, start-up).
#
# Builds what is missing or stale: the app in build/ (with the X tools),
# two more copies of it in bench/out/ whose embedded page is changed in one
# place each (bench/pages.mjs: without the poll; with the poll's calls
# timed), and the X helper bench/out/xbench. GLOWHALO_BENCH_PORT (default
# 47811) is the local port the timed page reports to.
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

export GLOWHALO_BENCH_PORT=$port
exec "$repo/scripts/with-display.sh" node "$here/bench.mjs" "$@"
