#!/usr/bin/env bash
# Installs what is missing, builds, and starts GlowHalo on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
scripts/build.sh
exec build/shell/glowhalo
