#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# build/package/glowhalo_<version>_<arch>.deb; prints its path, and on
# standard error whatever lintian finds in it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
scripts/build.sh
log=build/package/cpack.log
mkdir -p build/package
(cd build && cpack -G DEB) >"$log" 2>&1 || { cat "$log" >&2; echo "cpack failed" >&2; exit 1; }
deb=$(ls -t "$PWD"/build/package/*.deb | head -1)
# lintian warns when run as root; that line says nothing about the package.
lintian "$deb" 2> >(grep -v '^running with root privileges' >&2) >&2 || true
echo "$deb"
