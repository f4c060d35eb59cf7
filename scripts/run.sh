#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the client with the demo settings and runs it
# with the stand-in core and the demo panel on loopback. Arguments go to the demo panel
# (--ppanel or --sspanel for the other panel families).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset demo
cmake --build --preset demo --parallel "$(nproc)"
bin=build-demo/bin
panel_pid=""
if [ -x "$bin/telvo-demo-panel" ]; then
    "$bin/telvo-demo-panel" --port 18080 "$@" &
    panel_pid=$!
fi
cleanup() { [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # No desktop session: run inside a virtual display.
    xvfb-run -a "$bin/Telvo"
else
    "$bin/Telvo"
fi
