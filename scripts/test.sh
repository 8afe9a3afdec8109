#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests
# (also once built with AddressSanitizer + UndefinedBehaviorSanitizer), the
# page tests in WebKitGTK (MiniBrowser through WebKitWebDriver), and the
# end-to-end tests of the real binary (and of its Debian package) on Xvfb
# with metacity, on a two-monitor dummy Xorg, on Xvfb under six window
# managers (with and without a compositing manager) and none, and on
# headless sway and KWin (Wayland with layer-shell) and headless mutter (GNOME's
# Wayland session, through XWayland); then, in a Debian 13 root of their own
# (scripts/with-debian13.sh), the unit tests and the end-to-end tests on
# X11, sway, mutter and KWin again, on that release's libraries and
# desktops. Ends with the failed tests of each layer (names and first lines)
# and how many tests passed and failed. A layer whose tools
# or servers are missing fails, naming them.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test || exit 1
npm ci --no-audit --no-fund --loglevel=error || { echo "npm ci failed" >&2; exit 1; }
scripts/build.sh || { echo "build failed" >&2; exit 1; }

mkdir -p build/test-logs
declare -a names passed failed skipped logs
node_test=(node --test --test-concurrency=1 --test-reporter=spec)

# run_layer NAME LOG COMMAND... : runs one layer, records its counts.
run_layer() {
  local name="$1" log="build/test-logs/$2"; shift 2
  echo
  echo "=== $name"
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]} p f s
  if grep -q '^ℹ tests ' "$log"; then
    p=$(sed -n 's/^ℹ pass \([0-9]*\)$/\1/p' "$log" | tail -1)
    f=$(sed -n 's/^ℹ fail \([0-9]*\)$/\1/p' "$log" | tail -1)
    s=$(sed -n 's/^ℹ skipped \([0-9]*\)$/\1/p' "$log" | tail -1)
  else
    p=$(sed -n 's/^.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\2-\1/p' "$log" | tail -1)
    f=$(sed -n 's/^.* tests passed, \([0-9]*\) tests failed out of .*$/\1/p' "$log" | tail -1)
    [[ -n "$p" ]] && p=$((p))
    s=0
  fi
  p=${p:-0} f=${f:-0} s=${s:-0}
  # A layer that crashed before reporting counts as one failure.
  if [[ $rc -ne 0 && $f -eq 0 ]]; then f=1; fi
  names+=("$name") passed+=("$p") failed+=("$f") skipped+=("$s") logs+=("$log")
}

# what_failed LOG : the names of the failed tests in a layer's log, with the
# first lines of each failure, so the end of the output says what broke.
what_failed() {
  local log="$1"
  if grep -q '^✖ failing tests:' "$log"; then
    sed -n '/^✖ failing tests:/,$p' "$log" | grep -v -e '^ℹ ' -e '^ *at .*(node:' | head -60
  elif grep -q 'The following tests FAILED:' "$log"; then
    sed -n '/The following tests FAILED:/,$p' "$log" | head -30
  else
    tail -15 "$log"
  fi
}

# The unit tests again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ (the test programs and what
# they link, not the app): any memory error, leak or undefined behaviour
# fails the test it happens in. The programs link GTK and WebKit but never
# start them, so leak checking needs no suppressions.
sanitized_unit_tests() {
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  local log=build/test-logs/unit-asan-build.log
  # LeakSanitizer stops the process with ptrace to scan it; a sandbox that
  # forbids ptrace makes every program fail at exit. There, leaks go
  # unchecked (said below) and everything else still is.
  mkdir -p build-asan
  if echo 'int main() { return 0; }' | g++ -fsanitize=address -x c++ - -o build-asan/leak-probe &&
     ! build-asan/leak-probe >/dev/null 2>&1; then
    echo "LeakSanitizer cannot run here (ptrace is refused): leaks are not checked"
    ASAN_OPTIONS=${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}
  fi
  echo "building build-asan/ (log: $log)"
  if ! { cmake -S . -B build-asan -DGLOWHALO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug &&
         cmake --build build-asan -j"$(nproc)" --target core_test desktop_test kwin_capture_test appkit_hook_test macos_test icons_test; } \
       >"$log" 2>&1; then
    tail -40 "$log"
    echo "the sanitizer build of the unit tests failed"
    return 1
  fi
  ctest --test-dir build-asan -j"$(nproc)" --output-on-failure --no-tests=error
}

run_layer "unit tests (ctest)" unit.log ctest --test-dir build --output-on-failure --no-tests=error
run_layer "unit tests under AddressSanitizer + UndefinedBehaviorSanitizer (ctest)" unit-asan.log \
  sanitized_unit_tests
run_layer "page tests (WebKitGTK MiniBrowser)" page.log scripts/with-display.sh "${node_test[@]}" tests/page/
run_layer "end-to-end tests (Xvfb + metacity)" e2e.log scripts/with-display.sh "${node_test[@]}" tests/e2e/
run_layer "end-to-end tests, two monitors (dummy Xorg + metacity)" e2e-monitors.log \
  scripts/with-xorg-dummy.sh "${node_test[@]}" tests/e2e/multimonitor.test.mjs
# The ring moved between two monitors of different sizes, the smaller one
# on each side of the primary one: NAME LOG-SUFFIX with-xorg-dummy.sh's
# options. Moving onto a smaller monitor right of or below a larger one is
# where metacity pushed a window still of the larger size back over the edge.
monitor_layouts=(
  "side by side, the smaller on the left|beside|--layout 800x600+0+0,*1024x768+800+0"
  "side by side, the smaller on the right|beside-right|--layout *1024x768+0+0,800x600+1024+0"
  "one above the other, the smaller above|above|--layout 800x600+0+0,*1024x768+0+600"
  "one above the other, the smaller below|below|--layout *1024x768+0+0,800x600+0+768"
  "side by side, the smaller on the right, under xfwm4|beside-right-xfwm4|--wm xfwm4 --layout *1024x768+0+0,800x600+1024+0"
)
for entry in "${monitor_layouts[@]}"; do
  IFS='|' read -r what suffix options <<<"$entry"
  read -r -a options <<<"$options"
  run_layer "end-to-end tests, the ring moved between monitors $what (dummy Xorg)" "e2e-monitors-$suffix.log" \
    scripts/with-xorg-dummy.sh "${options[@]}" "${node_test[@]}" tests/e2e/monitors.test.mjs
done
run_layer "end-to-end tests, a mode change (dummy Xorg + metacity)" e2e-modechange.log \
  scripts/with-xorg-dummy.sh --layout '*1280x800+0+0' --max 1920x1200 "${node_test[@]}" tests/e2e/modechange.test.mjs
# The ring under the window managers people run, each on a fresh Xvfb: over
# a focused full-screen window where a compositing manager runs, and alone
# (the rest of the screen as it is) where none does.
for wm in metacity mutter xfwm4 kwin i3 i3+picom openbox openbox+picom none; do
  run_layer "end-to-end tests under $wm (Xvfb)" "e2e-wm-${wm/+/-}.log" \
    scripts/with-wm.sh "$wm" "${node_test[@]}" tests/e2e/wm.test.mjs
done
run_layer "end-to-end tests, Wayland (headless sway)" e2e-sway.log \
  scripts/with-sway.sh --nested "${node_test[@]}" tests/e2e/wayland-sway.test.mjs
run_layer "end-to-end tests, Wayland, the ring moved between two outputs (headless sway)" e2e-sway-monitors.log \
  scripts/with-sway.sh "${node_test[@]}" tests/e2e/wayland-monitors.test.mjs
run_layer "end-to-end tests, Wayland, the compositor going away (headless sway)" e2e-sway-lost.log \
  scripts/with-sway.sh "${node_test[@]}" tests/e2e/wayland-lost.test.mjs
run_layer "end-to-end tests, KDE Plasma's compositor (headless KWin)" e2e-kwin.log \
  scripts/with-kwin.sh "${node_test[@]}" tests/e2e/wayland-kwin.test.mjs tests/e2e/kwin-capture.test.mjs
run_layer "end-to-end tests, KDE Plasma's compositor going away (headless KWin)" e2e-kwin-lost.log \
  scripts/with-kwin.sh "${node_test[@]}" tests/e2e/wayland-lost.test.mjs
run_layer "end-to-end tests, GNOME's Wayland session (headless mutter)" e2e-mutter.log \
  scripts/with-mutter.sh "${node_test[@]}" tests/e2e/wayland-mutter.test.mjs

# The same on Debian 13: a root built with debootstrap (reused while the
# packages of scripts/setup.sh test stay the same), this checkout copied in
# and built there. X11 (a share of the suites, for time): the package, the
# shell's probe, the page on screen, the overlay, the command line and the
# tray over D-Bus, the data folder, the scripts' own checks, and the window
# manager's handling; then each Wayland desktop.
d13=(scripts/with-debian13.sh)
run_layer "Debian 13: the root, and the build in it" d13-prepare.log "${d13[@]}" --prepare
if [[ ${failed[-1]} -eq 0 ]]; then
  run_layer "Debian 13: unit tests (ctest)" d13-unit.log "${d13[@]}" ctest --test-dir build --output-on-failure --no-tests=error
  run_layer "Debian 13: end-to-end tests (Xvfb + metacity)" d13-e2e.log \
    "${d13[@]}" scripts/with-display.sh "${node_test[@]}" tests/e2e/scripts.test.mjs tests/e2e/package.test.mjs tests/e2e/shell.test.mjs \
    tests/e2e/page.test.mjs tests/e2e/overlay.test.mjs tests/e2e/remote.test.mjs tests/e2e/tray.test.mjs \
    tests/e2e/datafolder.test.mjs
  run_layer "Debian 13: end-to-end tests under metacity (Xvfb)" d13-e2e-wm.log \
    "${d13[@]}" scripts/with-wm.sh metacity "${node_test[@]}" tests/e2e/wm.test.mjs
  run_layer "Debian 13: end-to-end tests, Wayland (headless sway)" d13-e2e-sway.log \
    "${d13[@]}" scripts/with-sway.sh --nested "${node_test[@]}" tests/e2e/wayland-sway.test.mjs
  run_layer "Debian 13: end-to-end tests, Wayland, the compositor going away (headless sway)" d13-e2e-sway-lost.log \
    "${d13[@]}" scripts/with-sway.sh "${node_test[@]}" tests/e2e/wayland-lost.test.mjs
  run_layer "Debian 13: end-to-end tests, GNOME's Wayland session (headless mutter)" d13-e2e-mutter.log \
    "${d13[@]}" scripts/with-mutter.sh "${node_test[@]}" tests/e2e/wayland-mutter.test.mjs
  run_layer "Debian 13: end-to-end tests, KDE Plasma's compositor (headless KWin)" d13-e2e-kwin.log \
    "${d13[@]}" scripts/with-kwin.sh "${node_test[@]}" tests/e2e/wayland-kwin.test.mjs tests/e2e/kwin-capture.test.mjs
  run_layer "Debian 13: end-to-end tests, KDE Plasma's compositor going away (headless KWin)" d13-e2e-kwin-lost.log \
    "${d13[@]}" scripts/with-kwin.sh "${node_test[@]}" tests/e2e/wayland-lost.test.mjs
fi

for i in "${!names[@]}"; do
  if [[ ${failed[$i]} -ne 0 ]]; then
    echo
    echo "=== failed in: ${names[$i]} (log: ${logs[$i]})"
    what_failed "${logs[$i]}"
  fi
done

total_p=0 total_f=0 total_s=0
echo
echo "=== summary"
for i in "${!names[@]}"; do
  printf '%-74s %4d passed, %3d failed, %3d skipped\n' "${names[$i]}" "${passed[$i]}" "${failed[$i]}" "${skipped[$i]}"
  total_p=$((total_p + passed[i])) total_f=$((total_f + failed[i])) total_s=$((total_s + skipped[i]))
done
echo "TOTAL: $total_p passed, $total_f failed, $total_s skipped"
[[ $total_f -eq 0 ]]
