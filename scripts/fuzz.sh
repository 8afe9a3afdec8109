#!/usr/bin/env bash
# Fuzzes the parsers that read outside input (tests/fuzz/fuzz_*.cpp) with
# libFuzzer, one target after another.
#   scripts/fuzz.sh [seconds-per-target] [target...]
# Builds them with clang into build-fuzz/, runs each for the given time
# (default 600 s) on a working copy of its seed corpus
# (build-fuzz/corpus/<target>/; tests/fuzz/corpus/ is only read), and prints
# per target its runs, execs/s, coverage and whether it crashed. Inputs that
# crash are kept in build-fuzz/crashes/; rerun one with
#   build-fuzz/tests/fuzz/<target> build-fuzz/crashes/<file>
# Exits non-zero when a target crashed or could not be built.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=600
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
((seconds > 0)) || { echo "usage: scripts/fuzz.sh [seconds-per-target] [target...]" >&2; exit 2; }

all=()
for src in tests/fuzz/fuzz_*.cpp; do all+=("$(basename "$src" .cpp)"); done
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "fuzz: no target '$t' (there are: ${all[*]})" >&2; exit 2; }
done

scripts/setup.sh fuzz || exit 1
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DGLOWHALO_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null ||
  { echo "fuzz: configuring build-fuzz failed" >&2; exit 1; }
nice -n 10 cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}" ||
  { echo "fuzz: building the fuzz targets failed" >&2; exit 1; }

mkdir -p build-fuzz/crashes build-fuzz/logs
declare -a rows
crashed=0
for t in "${targets[@]}"; do
  work="build-fuzz/corpus/$t"
  log="build-fuzz/logs/$t.log"
  mkdir -p "$work"
  # Seeds join what earlier runs found; the repository's copy stays as it is.
  [[ -d "tests/fuzz/corpus/$t" ]] && cp -n "tests/fuzz/corpus/$t"/* "$work"/ 2>/dev/null
  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="build-fuzz/crashes/$t-")
  [[ -f "tests/fuzz/$t.dict" ]] && args+=(-dict="tests/fuzz/$t.dict")
  echo "=== $t: ${seconds}s (log: $log)"
  before=$(ls build-fuzz/crashes | grep -c "^$t-" || true)
  nice -n 10 "build-fuzz/tests/fuzz/$t" "${args[@]}" "$work" >"$log" 2>&1
  rc=$?
  after=$(ls build-fuzz/crashes | grep -c "^$t-" || true)

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  if [[ $rc -ne 0 || $after -gt $before ]]; then
    crashed=1
    verdict="CRASHED (exit $rc; $(ls -t build-fuzz/crashes | grep "^$t-" | head -1 | sed 's|^|build-fuzz/crashes/|'))"
    grep -m1 -E '^==[0-9]+==ERROR|runtime error|deadly signal|Timeout|out-of-memory' "$log" | sed 's/^/    /'
  else
    verdict="no crash"
  fi
  rows+=("$(printf '%-20s %12s runs %9s exec/s   cov %6s   ft %7s   corpus %6s   %s' \
    "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$verdict")")
done

echo
echo "=== fuzzing summary (${seconds}s per target)"
printf '%s\n' "${rows[@]}"
exit $crashed
