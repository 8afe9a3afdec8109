#!/usr/bin/env bash
# Builds draw_icons and redraws the application icons in shell/icons/.
# Run it after changing the design in shell/build-tools/draw_icons.cpp, and
# commit the icons with it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target draw_icons -j"$(nproc)"
draw_icons=build/shell/draw_icons
if [[ ! -x $draw_icons ]]; then
  echo "draw-icons.sh: $draw_icons was not built (is shell/build-tools/icons.cmake included from shell/CMakeLists.txt?)" >&2
  exit 1
fi
"$draw_icons" shell/icons
echo "Icons drawn into shell/icons/:"
ls -l shell/icons/
