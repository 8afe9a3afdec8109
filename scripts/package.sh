#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# build/package/glowhalo_<version>_<arch>.deb; prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
scripts/build.sh
log=build/package/cpack.log
mkdir -p build/package
(cd build && cpack -G DEB) >"$log" 2>&1 || { cat "$log" >&2; echo "cpack failed" >&2; exit 1; }
ls -t "$PWD"/build/package/*.deb | head -1
