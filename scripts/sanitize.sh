#!/usr/bin/env bash
# Builds everything under AddressSanitizer, UBSan and the leak checker and runs the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan
cmake --build --preset asan --parallel "$(nproc)"
# Qt's and the system libraries' own one-time allocations are not ours to report.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
# Every process writes its reports to a file of its own, so a report of a child the tests start
# (the app in the journeys, the stand-in core, the demo panel) fails the run even when the test
# that started it looks only at what the child did.
reports="$PWD/build-asan/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
# The sanitizers print their own stacks; the test library's crash handler would attach a debugger
# to every halted test for minutes.
export QTEST_DISABLE_STACK_DUMP=1
# TELVO_SANITIZE_EXCLUDE: names of test folders left out of this run, separated by spaces or commas
# (e.g. "webview" for a suite that cannot run under the address sanitizer).
exclude=()
names=()
IFS=', ' read -r -a listed <<< "${TELVO_SANITIZE_EXCLUDE:-}"
for name in "${listed[@]}"; do
    [[ -z "$name" ]] && continue
    if [[ ! "$name" =~ ^[A-Za-z0-9_-]+$ ]]; then
        echo "TELVO_SANITIZE_EXCLUDE: not a test folder name: $name" >&2
        exit 2
    fi
    names+=("$name")
done
if ((${#names[@]})); then
    joined=$(IFS='|'; echo "${names[*]}")
    exclude=(-E "^(${joined})\$")
fi
status=0
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" "${exclude[@]}" ||
    status=$?
shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]})); then
    echo "sanitizer reports (${#found[@]}):"
    for report in "${found[@]}"; do
        echo "== $report"
        cat "$report"
    done
    status=1
fi
exit "$status"
