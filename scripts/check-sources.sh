#!/usr/bin/env bash
# Rules the compiler cannot hold by itself. Each check prints the offending lines and fails.
#   layers  a relative include ("../core/…") that leaves its layer (the layer libraries only keep
#           out includes through the layer roots)
#   swaps   a test that swaps an app-wide object by hand instead of through ScopedInstance
#   globals an app-wide object reached through instance() in app/ui outside its start-up wiring
#           (app/ui/desktop); below ui/, more such calls in a layer than scripts/globals-baseline
#           allows (start-up, app/shell, aside), or a baseline raised against the base branch
#           (TELVO_GLOBALS_BASE, default main); and a makeAppWide() that builds an object on first
#           use instead of stopping the run (start-up builds and installs every app-wide object)
#   format  a file changed against the base branch (TELVO_FORMAT_BASE, default main) that
#           clang-format would change
#   awaits  a member coroutine in app/ (or the files given in TELVO_AWAITS_FILES) that touches a
#           member after a co_await before checking that its owner still lives (scripts/await-guard.awk);
#           the classes in scripts/await-owners.txt live for the whole run and are left out
#   texts   a Chinese, Japanese or Korean string literal in app/ (or the files given in
#           TELVO_TEXTS_FILES) that a user could read outside the message table: log lines, comments
#           and what scripts/user-texts-allowed.txt (or TELVO_TEXTS_ALLOWED) names are left out
#           (scripts/user-texts.awk)
#   paints  a painter call in app/ui (or the files given in TELVO_PAINTS_FILES) that draws a text
#           outside the kit's cut report (ui/kit/PaintedText.h), unless scripts/painted-texts-allowed.txt
#           (or TELVO_PAINTS_ALLOWED) names it with the reason
# With no argument it runs layers, swaps, globals, awaits, texts and paints.
set -uo pipefail
cd "$(dirname "$0")/.."

# The folder a file's relative includes must stay in: its layer, or its part of ui/ (the state
# library and the widget library are apart).
unit_of() {
    local f=$1 layer part
    layer=${f#app/}
    layer=${layer%%/*}
    if [[ $layer == ui ]]; then
        part=${f#app/ui/}
        part=${part%%/*}
        case $part in
        state | theme | common | kit | nav | screens | tray | desktop | web) echo "app/ui/$part" ;;
        *) echo "app/ui" ;;
        esac
    else
        echo "app/$layer"
    fi
}

check_layers() {
    local bad=0 f line n path dir target unit root
    root=$(pwd -P)
    while IFS=: read -r f n line; do
        path=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
        dir=$(dirname "$f")
        target=$(realpath -m --relative-to="$root" "$dir/$path")
        unit=$(unit_of "$f")
        if [[ $target != "$unit"/* ]]; then
            echo "$f:$n: relative include leaves $unit: $path (include it through its layer: \"${target#app/}\")"
            bad=1
        fi
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' app --include='*.h' --include='*.cpp' || true)
    return $bad
}

check_swaps() {
    local hits
    hits=$(grep -rnE '\bsetInstance[[:space:]]*\(' tests bench --include='*.h' --include='*.cpp' |
        grep -v '^tests/support/ScopedInstance.h:' || true)
    if [[ -n $hits ]]; then
        echo "$hits"
        echo "tests swap an app-wide object through ScopedInstance (tests/support/ScopedInstance.h)"
        return 1
    fi
}

check_globals() {
    local bad=0 f n line cls
    while IFS=: read -r f n line; do
        [[ $f == app/ui/desktop/* ]] && continue
        for cls in $(grep -oE '\b[A-Z][A-Za-z0-9_]*::instance\(\)' <<<"$line" | sed 's/::instance()//'); do
            case $cls in
            QCoreApplication | QGuiApplication | QApplication | QAbstractEventDispatcher) continue ;;
            esac
            echo "$f:$n: $cls::instance() in the UI (take it from the services record or the constructor)"
            bad=1
        done
    done < <(grep -rnE '\b[A-Z][A-Za-z0-9_]*::instance\(\)' app/ui --include='*.h' --include='*.cpp' || true)
    return $bad
}

# The instance() calls of app-wide objects in a folder, one line each (comments aside).
count_instance_calls() {
    grep -rhE '\b[A-Z][A-Za-z0-9_]*::instance\(\)' "$1" --include='*.h' --include='*.cpp' |
        grep -vE '^[[:space:]]*//' |
        grep -oE '\b[A-Z][A-Za-z0-9_]*::instance\(\)' |
        grep -cvE '^(QCoreApplication|QGuiApplication|QApplication|QAbstractEventDispatcher)::' || true
}

check_globals_below_ui() {
    local bad=0 layer allowed count dir base_file=scripts/globals-baseline base main_allowed
    declare -A baseline
    while read -r layer allowed; do
        [[ -z $layer || $layer == \#* ]] && continue
        baseline[$layer]=$allowed
    done <"$base_file"
    for dir in app/*/; do
        layer=$(basename "$dir")
        [[ $layer == ui || $layer == shell ]] && continue
        count=$(count_instance_calls "$dir")
        allowed=${baseline[$layer]:-0}
        if ((count > allowed)); then
            echo "app/$layer: $count instance() calls, $allowed allowed by $base_file (hand the object in at construction from start-up)"
            bad=1
        elif ((count < allowed)); then
            echo "app/$layer: $count instance() calls, fewer than the $allowed of $base_file: lower it to $count"
        fi
    done
    # The baseline only goes down.
    base=${TELVO_GLOBALS_BASE:-main}
    if git rev-parse -q --verify "$base" >/dev/null 2>&1 && git cat-file -e "$base:$base_file" 2>/dev/null; then
        while read -r layer main_allowed; do
            [[ -z $layer || $layer == \#* ]] && continue
            if ((${baseline[$layer]:-0} > main_allowed)); then
                echo "$base_file: $layer raised from $main_allowed to ${baseline[$layer]:-0} (it only goes down)"
                bad=1
            fi
        done < <(git show "$base:$base_file")
    fi
    return $bad
}

# An app-wide object start-up installs names itself in kInstalledByStartup, and AppWide stops the
# run when it is reached before that; a class's own makeAppWide() would be built over whatever
# happens to be in place, in no order start-up chose.
check_first_use() {
    local hits
    hits=$(grep -rnE '::makeAppWide\(\)|static std::unique_ptr<[A-Za-z0-9_]+> makeAppWide\(' app \
        --include='*.cpp' --include='*.h' || true)
    [[ -z "$hits" ]] && return 0
    echo "$hits" | sed 's/$/: an app-wide object of its own making (name it in kInstalledByStartup; start-up builds and installs it)/'
    return 1
}

check_format() {
    local base=${TELVO_FORMAT_BASE:-main} files bad=0 f
    files=$(git diff --name-only --diff-filter=ACMR "$(git merge-base "$base" HEAD)" -- \
        '*.h' '*.cpp' '*.hpp' '*.cc' || true)
    for f in $files; do
        [[ -f $f ]] || continue
        if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
            echo "$f: not formatted (clang-format -i $f)"
            bad=1
        fi
    done
    return $bad
}

check_awaits() {
    local files owners hits
    if [[ -n ${TELVO_AWAITS_FILES:-} ]]; then
        files=$TELVO_AWAITS_FILES
    else
        files=$(grep -rlE 'co_await' app --include='*.cpp' || true)
    fi
    [[ -z $files ]] && return 0
    owners=$(sed -E 's/#.*//' scripts/await-owners.txt | tr -s ' \t\n' ' ')
    # shellcheck disable=SC2086
    hits=$(awk -v owners="$owners" -f scripts/await-guard.awk $files)
    if [[ -n $hits ]]; then
        echo "$hits"
        echo "a member touched after co_await before the owner is checked (a QPointer self, the owner guard, a generation), or taken into a local before the await"
        return 1
    fi
}

check_texts() {
    local files hits allowed=${TELVO_TEXTS_ALLOWED:-scripts/user-texts-allowed.txt}
    if [[ -n ${TELVO_TEXTS_FILES:-} ]]; then
        files=$TELVO_TEXTS_FILES
    else
        files=$(find app \( -name '*.h' -o -name '*.cpp' \) | sort)
    fi
    [[ -z $files ]] && return 0
    # shellcheck disable=SC2086
    hits=$(LC_ALL=C awk -v allowed="$allowed" -f scripts/user-texts.awk $files)
    if [[ -n $hits ]]; then
        echo "$hits"
        echo "a text the user reads belongs in the message table (app/l10n/messages), in every locale; the words of a peer or the core go in $allowed with the reason"
        return 1
    fi
}

check_paints() {
    local bad=0 f n line path pattern reason allowed=${TELVO_PAINTS_ALLOWED:-scripts/painted-texts-allowed.txt}
    local -a paths=() patterns=()
    while IFS=$'\t' read -r path pattern reason; do
        [[ -z $path || $path == \#* ]] && continue
        paths+=("$path")
        patterns+=("$pattern")
    done <"$allowed"
    local -a files
    if [[ -n ${TELVO_PAINTS_FILES:-} ]]; then
        read -r -a files <<<"$TELVO_PAINTS_FILES"
    else
        files=(app/ui)
    fi
    while IFS=: read -r f n line; do
        [[ $f == app/ui/kit/PaintedText.cpp ]] && continue
        local i ok=0
        for i in "${!paths[@]}"; do
            if [[ $f == "${paths[$i]}" ]] && grep -qE -- "${patterns[$i]}" <<<"$line"; then
                ok=1
                break
            fi
        done
        if ((!ok)); then
            echo "$f:$n: ${line#"${line%%[![:space:]]*}"}"
            bad=1
        fi
    done < <(grep -rnHE '(\.|->)draw(Static)?Text\(' "${files[@]}" --include='*.h' --include='*.cpp' || true)
    if ((bad)); then
        echo "a painted text goes through the kit's cut report (PaintedTexts::draw, drawPaintedText in ui/kit/PaintedText.h), or into $allowed with the reason"
    fi
    return $bad
}

status=0
for check in "${@:-layers swaps globals awaits texts paints}"; do
    for c in $check; do
        case $c in
        layers) check_layers || status=1 ;;
        swaps) check_swaps || status=1 ;;
        globals)
            check_globals || status=1
            check_globals_below_ui || status=1
            check_first_use || status=1
            ;;
        format) check_format || status=1 ;;
        awaits) check_awaits || status=1 ;;
        texts) check_texts || status=1 ;;
        paints) check_paints || status=1 ;;
        *)
            echo "unknown check: $c"
            status=2
            ;;
        esac
    done
done
exit $status
