#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests
# (also once built with AddressSanitizer + UndefinedBehaviorSanitizer), the
# page tests in WebKitGTK (MiniBrowser through WebKitWebDriver), and the
# end-to-end tests of the real binary (and of its Debian package) on Xvfb
# with metacity, on a two-monitor dummy Xorg, on Xvfb under six window
# managers (with and without a compositing manager) and none, and on
# headless sway and KWin (Wayland with layer-shell) and headless mutter (GNOME's
# Wayland session, through XWayland), and labwc and wayfire where this
# release has versions that start headless; then, in a Debian 13 and a
# Debian unstable root of their own (scripts/with-debian.sh), the unit
# tests and the end-to-end tests on X11, sway, mutter, KWin, labwc and
# wayfire again, on those releases' libraries and desktops. Ends with the
# failed tests of each layer (names and first lines) and how many tests
# passed and failed. A layer whose tools or servers are missing fails,
# naming them.
#
# Time: from a fresh clone, with no root built yet, on two cores (taskset
# -c 0,1 on a shared machine) the whole run took 25 minutes. The two roots
# are built in the background from the start (mostly download and dpkg:
# 8.5 and 9.5 minutes each there, then 5 to 6 minutes for the build of
# the checkout in each, at a lower priority), and were ready when the
# machine's own layers ended, after 17 minutes; the Debian 13 layers then
# took 4.5 minutes, the unstable ones 4.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test || exit 1
mkdir -p build/test-logs

# The Debian roots: built (or reused) and this checkout built in them, in
# the background while the machine's own layers run; each one's layers
# wait for it (wait_for_root).
declare -A root_pids
for release in 13 unstable; do
  scripts/with-debian.sh "$release" --prepare >"build/test-logs/debian-$release-prepare.log" 2>&1 &
  root_pids[$release]=$!
done
# A run that ends early stops them (they unmount what they mounted).
stop_roots() {
  local pid
  for pid in "${root_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
}
trap stop_roots EXIT

npm ci --no-audit --no-fund --loglevel=error || { echo "npm ci failed" >&2; exit 1; }
scripts/build.sh || { echo "build failed" >&2; exit 1; }
declare -a names passed failed skipped logs seconds
node_test=(node --test --test-concurrency=1 --test-reporter=spec)

# run_layer NAME LOG COMMAND... : runs one layer, records its counts.
run_layer() {
  local name="$1" log="build/test-logs/$2" started=$SECONDS; shift 2
  echo
  echo "=== $name"
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]} p f s
  seconds+=($((SECONDS - started)))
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
# labwc and wayfire, where scripts/setup.sh installs them here (versions
# that start without a GPU).
host_packages=$(scripts/setup.sh --list test)
for wlroots in labwc wayfire; do
  if grep -qx "$wlroots" <<<"$host_packages"; then
    run_layer "end-to-end tests, Wayland (headless $wlroots)" "e2e-$wlroots.log" \
      scripts/with-wlroots.sh "$wlroots" "${node_test[@]}" tests/e2e/wayland-wlroots.test.mjs
  fi
done

# wait_for_root RELEASE: the root's preparation, started at the beginning,
# counted as a layer once it ends (its log shown then).
wait_for_root() {
  local release="$1" log="build/test-logs/debian-$1-prepare.log"
  echo
  echo "=== waiting for the Debian $release root (log: $log)"
  local started=$SECONDS
  wait "${root_pids[$release]}"
  local rc=$?
  unset "root_pids[$release]"
  tail -n 5 "$log"
  names+=("Debian $release: the root, and the build in it") passed+=(0) skipped+=(0) logs+=("$log")
  seconds+=($((SECONDS - started)))  # the wait, not the whole build
  if [[ $rc -eq 0 ]]; then failed+=(0); else failed+=(1); fi
  return $rc
}

# The same on other Debian releases: a root each, built with debootstrap
# (reused while the packages scripts/setup.sh test names there stay the
# same), this checkout copied in and built there. X11 (a share of the
# suites, for time): the package, the shell's probe, the page on screen,
# the overlay, the command line and the tray over D-Bus, the data folder,
# the scripts' own checks, and the window manager's handling; then each
# Wayland desktop, labwc and wayfire where the release has versions that
# start headless.
x11_share=(tests/e2e/scripts.test.mjs tests/e2e/package.test.mjs tests/e2e/shell.test.mjs
  tests/e2e/page.test.mjs tests/e2e/overlay.test.mjs tests/e2e/remote.test.mjs tests/e2e/tray.test.mjs
  tests/e2e/datafolder.test.mjs)
for release in 13 unstable; do
  wait_for_root "$release" || continue
  in=(scripts/with-debian.sh "$release")
  name="Debian $release" log="debian-$release"
  run_layer "$name: unit tests (ctest)" "$log-unit.log" "${in[@]}" ctest --test-dir build --output-on-failure --no-tests=error
  run_layer "$name: end-to-end tests (Xvfb + metacity)" "$log-e2e.log" \
    "${in[@]}" scripts/with-display.sh "${node_test[@]}" "${x11_share[@]}"
  run_layer "$name: end-to-end tests under metacity (Xvfb)" "$log-e2e-wm.log" \
    "${in[@]}" scripts/with-wm.sh metacity "${node_test[@]}" tests/e2e/wm.test.mjs
  run_layer "$name: end-to-end tests, Wayland (headless sway)" "$log-e2e-sway.log" \
    "${in[@]}" scripts/with-wlroots.sh sway --nested "${node_test[@]}" tests/e2e/wayland-sway.test.mjs
  run_layer "$name: end-to-end tests, Wayland, the compositor going away (headless sway)" "$log-e2e-sway-lost.log" \
    "${in[@]}" scripts/with-wlroots.sh sway "${node_test[@]}" tests/e2e/wayland-lost.test.mjs
  run_layer "$name: end-to-end tests, GNOME's Wayland session (headless mutter)" "$log-e2e-mutter.log" \
    "${in[@]}" scripts/with-mutter.sh "${node_test[@]}" tests/e2e/wayland-mutter.test.mjs
  run_layer "$name: end-to-end tests, KDE Plasma's compositor (headless KWin)" "$log-e2e-kwin.log" \
    "${in[@]}" scripts/with-kwin.sh "${node_test[@]}" tests/e2e/wayland-kwin.test.mjs
  # Apart from the shared cases, which want one output: two outputs (the
  # ring's turned off under it) and XWayland (a window rule).
  run_layer "$name: end-to-end tests, KWin keeping the ring out of capture" "$log-e2e-kwin-capture.log" \
    "${in[@]}" env GLOWHALO_KWIN_OUTPUTS=2 GLOWHALO_KWIN_XWAYLAND=1 scripts/with-kwin.sh "${node_test[@]}" tests/e2e/kwin-capture.test.mjs
  run_layer "$name: end-to-end tests, KDE Plasma's compositor going away (headless KWin)" "$log-e2e-kwin-lost.log" \
    "${in[@]}" scripts/with-kwin.sh "${node_test[@]}" tests/e2e/wayland-lost.test.mjs
  root_packages=$("${in[@]}" bash scripts/setup.sh --list test)
  for wlroots in labwc wayfire; do
    if grep -qx "$wlroots" <<<"$root_packages"; then
      run_layer "$name: end-to-end tests, Wayland (headless $wlroots)" "$log-e2e-$wlroots.log" \
        "${in[@]}" scripts/with-wlroots.sh "$wlroots" "${node_test[@]}" tests/e2e/wayland-wlroots.test.mjs
    fi
  done
done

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
  printf '%-74s %4d passed, %3d failed, %3d skipped, %4d s\n' "${names[$i]}" "${passed[$i]}" "${failed[$i]}" "${skipped[$i]}" "${seconds[$i]}"
  total_p=$((total_p + passed[i])) total_f=$((total_f + failed[i])) total_s=$((total_s + skipped[i]))
done
echo "TOTAL: $total_p passed, $total_f failed, $total_s skipped, in $((SECONDS / 60)) min $((SECONDS % 60)) s"
[[ $total_f -eq 0 ]]
