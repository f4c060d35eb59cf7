#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time over its seed corpus.
# A crash, a leak or any sanitizer report fails the run; the input that caused it is kept in
# build-fuzz/artifacts/.
# TELVO_FUZZ_TARGETS: names of the targets to run, separated by spaces or commas (all when unset).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${TELVO_FUZZ_SECONDS:-20}"
if [ -z "${TELVO_FUZZ_SKIP_BUILD:-}" ]; then
    scripts/deps.sh clang libclang-rt-14-dev
    cmake --preset fuzz
    cmake --build --preset fuzz --parallel "$(nproc)" --target fuzz_all
fi

fixtures=tests/fixtures
# Seeds beyond fuzz/seeds/<target>/, which every target with one also reads.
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
    [PanelRecords]=""
    [PpanelReplies]=""
    [SspanelReplies]=""
    [SspanelTicketPage]="$fixtures/sspanel/*.html"
    [ChatFrames]=""
    [Links]="$fixtures/fuzz/links.txt"
    [NoticeText]=""
    [LogRedaction]=""
    [ControllerReplies]=""
)
# The dictionaries of fuzz/dicts/ each target's format has keywords in, joined into one.
declare -A dicts=(
    [ShareLinks]="links"
    [Base64Body]="links"
    [SubscriptionReply]="links yaml"
    [ClashYaml]="yaml"
    [YamlRoundTrip]="yaml"
    [CoreConfig]="yaml"
    [AppConfig]="json"
    [PanelRecords]="json panel"
    [PpanelReplies]="json panel"
    [SspanelReplies]="json panel html"
    [SspanelTicketPage]="html"
    [ChatFrames]="json chat"
    [Links]="links"
    [NoticeText]="markdown html"
    [LogRedaction]="redaction json"
    [ControllerReplies]="json controller"
)
targets=("${!seeds[@]}")
if [[ -n "${TELVO_FUZZ_TARGETS:-}" ]]; then
    IFS=', ' read -r -a targets <<< "$TELVO_FUZZ_TARGETS"
fi
artifacts=build-fuzz/artifacts
mkdir -p "$artifacts" build-fuzz/dicts
failed=0
# TELVO_FUZZ_SEED fixes libFuzzer's mutation sequence (CI sets it, so a run repeats what was tried
# before); unset, every run explores from a fresh seed.
seed_option=()
if [[ -n "${TELVO_FUZZ_SEED:-}" ]]; then
    seed_option=(-seed="$TELVO_FUZZ_SEED")
fi
# Every report stops the target: UBSan's as well, which would otherwise print and go on.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for target in "${targets[@]}"; do
    [[ -z "$target" ]] && continue
    if [[ ! -v "seeds[$target]" ]]; then
        echo "no fuzz target named $target" >&2
        exit 2
    fi
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    for seed in ${seeds[$target]} fuzz/seeds/"$target"/*; do
        [[ -f "$seed" ]] && cp "$seed" "$corpus/"
    done
    dict_option=()
    if [[ -n "${dicts[$target]:-}" ]]; then
        dict="build-fuzz/dicts/$target.dict"
        : > "$dict"
        for name in ${dicts[$target]}; do
            cat "fuzz/dicts/$name.dict" >> "$dict"
        done
        dict_option=(-dict="$dict")
    fi
    echo "== fuzz_$target for ${seconds}s"
    log="build-fuzz/$target.log"
    status=0
    QT_QPA_PLATFORM=offscreen build-fuzz/bin/fuzz_$target \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${seed_option[@]}" \
        "${dict_option[@]}" -artifact_prefix="$artifacts/$target-" "$corpus" > "$log" 2>&1 || status=$?
    # A report from code built without the abort flag still prints "runtime error:".
    if ((status != 0)) || grep -qE "runtime error:|ERROR: [A-Za-z]+Sanitizer" "$log"; then
        echo "fuzz_$target failed; input kept in $artifacts:"
        tail -40 "$log"
        failed=1
    else
        grep -E "stat::number_of_executed_units" "$log" || true
    fi
done
exit "$failed"
