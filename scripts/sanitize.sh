#!/usr/bin/env bash
# Builds everything under AddressSanitizer, UBSan and the leak checker and runs the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan
cmake --build --preset asan --parallel "$(nproc)"
# Qt's and the system libraries' own one-time allocations are not ours to report.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# TELVO_SANITIZE_EXCLUDE: a ctest regular expression of test folders left out of this run.
exclude=()
if [[ -n "${TELVO_SANITIZE_EXCLUDE:-}" ]]; then
    exclude=(-E "$TELVO_SANITIZE_EXCLUDE")
fi
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" "${exclude[@]}"
