#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs the tests offscreen.
# TELVO_WERROR=ON makes warnings errors (CI sets it); unset, the build directory keeps its choice.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default ${TELVO_WERROR:+"-DTELVO_WERROR=$TELVO_WERROR"}
cmake --build --preset default --parallel "$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --parallel "$(nproc)"
