#!/usr/bin/env bash
# Runs a command inside a fresh headless sway, then stops it: the same as
# scripts/with-wlroots.sh sway (see there).
#
# Usage: scripts/with-sway.sh [--size WxH] [--nested] command args...
exec "$BASH" "$(dirname "$0")/with-wlroots.sh" sway "$@"
