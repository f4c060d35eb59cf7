#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time over its seed corpus.
# A crash, leak or sanitizer report fails the run; the input that caused it is kept in
# build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${TELVO_FUZZ_SECONDS:-20}"
if [ -z "${TELVO_FUZZ_SKIP_BUILD:-}" ]; then
    scripts/deps.sh clang libclang-rt-14-dev
    cmake --preset fuzz
    cmake --build --preset fuzz --parallel "$(nproc)" --target fuzz_all
fi

fixtures=tests/fixtures
declare -A seeds=(
    [ShareLinks]="$fixtures/fuzz/links.txt"
    [Base64Body]="$fixtures/fuzz/links.txt"
    [SubscriptionReply]="$fixtures/fuzz/links.txt $fixtures/coreconfig/passthrough-in.yaml"
    [ClashYaml]="$fixtures/coreconfig/*.yaml $fixtures/fuzz/aliases.yaml"
    [YamlRoundTrip]="$fixtures/coreconfig/*.yaml $fixtures/fuzz/aliases.yaml"
    [AppConfig]="$fixtures/fuzz/appconfig.json"
    [Frames]=""
    [LogReader]=""
    [MethodCodec]="$fixtures/fuzz/codec-call.bin"
    [CoreConfig]="$fixtures/coreconfig/*.yaml $fixtures/fuzz/aliases.yaml"
    [HttpHead]="$fixtures/fuzz/*.http"
    [Handoff]=""
)
artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"
failed=0
# TELVO_FUZZ_SEED fixes libFuzzer's mutation sequence (CI sets it, so a run repeats what was tried
# before); unset, every run explores from a fresh seed.
seed_option=()
if [[ -n "${TELVO_FUZZ_SEED:-}" ]]; then
    seed_option=(-seed="$TELVO_FUZZ_SEED")
fi
for target in "${!seeds[@]}"; do
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    for seed in ${seeds[$target]}; do
        cp "$seed" "$corpus/"
    done
    echo "== fuzz_$target for ${seconds}s"
    if ! ASAN_OPTIONS=detect_leaks=1 QT_QPA_PLATFORM=offscreen build-fuzz/bin/fuzz_$target \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${seed_option[@]}" \
        -artifact_prefix="$artifacts/$target-" "$corpus" > "build-fuzz/$target.log" 2>&1; then
        echo "fuzz_$target failed; input kept in $artifacts:"
        tail -40 "build-fuzz/$target.log"
        failed=1
    else
        grep -E "stat::number_of_executed_units" "build-fuzz/$target.log" || true
    fi
done
exit "$failed"
