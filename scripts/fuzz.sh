#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time over its
# generated seeds and the corpus files, with its dictionary. Fails when a
# target finds a fault; the input that shows it is left in the artifacts.
#   scripts/fuzz.sh [seconds per target, default 60] [kind...]   (kinds: wav mod player ...)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${JX_BUILD_DIR:-$root/build}/fuzz
seconds=${1:-60}
shift || true
corpus=${JX_CORPUS_DIR:-$root/../shared/corpus}
jobs=$(nproc)
if [ $# -gt 0 ]; then
    kinds=("$@")
else
    kinds=()
    for source in "$root"/fuzz/*_fuzz.cpp; do
        name=$(basename "$source" .cpp)
        kinds+=("${name%_fuzz}")
    done
fi

"$root/scripts/install-deps.sh"
targets=(jx_fuzz_seeds)
for kind in "${kinds[@]}"; do targets+=("jx_${kind}_fuzz"); done
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DJX_SANITIZE=address,undefined -DJX_BUILD_FUZZ=ON -DJX_BUILD_BENCH=OFF -DJX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
rm -rf "$build/seeds"
"$build/fuzz/jx_fuzz_seeds" "$build/seeds"

# The player reads every format: its dictionary is all of theirs.
cat "$root"/fuzz/*.dict > "$build/all.dict"

status=0
for kind in "${kinds[@]}"; do
    case $kind in
        player) folders=("$corpus/wav" "$corpus/mod" "$corpus/it" "$corpus/xm" "$corpus/s3m"); dict=$build/all.dict ;;
        *) folders=("$corpus/$kind"); dict=$root/fuzz/$kind.dict ;;
    esac
    [ -f "$dict" ] || dict=$build/all.dict
    existing=()
    for f in "${folders[@]}"; do [ -d "$f" ] && existing+=("$f"); done
    work=$build/work/$kind
    mkdir -p "$work" "$build/artifacts"
    log=$build/$kind.log
    echo "== $kind: ${seconds}s"
    # A unit may take seconds under the sanitizers: a module's load plays its
    # song once, ticks only, for up to an hour of song time, to learn its
    # length; the timeout flags hangs, not that bounded work.
    if ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" UBSAN_OPTIONS="print_stacktrace=1" \
        "$build/fuzz/jx_${kind}_fuzz" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -max_len="${JX_FUZZ_MAX_LEN:-65536}" \
        -dict="$dict" -print_final_stats=1 -artifact_prefix="$build/artifacts/$kind-" \
        "$work" "$build/seeds/$kind" "${existing[@]}" >"$log" 2>&1; then
        # One line per target: executions, seconds, edges reached of the
        # instrumented ones, features, corpus entries.
        last=$(grep -E "^#[0-9]+.*cov:" "$log" | tail -1)
        total=$(sed -nE 's/.*\(([0-9]+) inline 8-bit counters\).*/\1/p' "$log" | head -1)
        runs=$(grep -oE "stat::number_of_executed_units: *[0-9]+" "$log" | grep -oE "[0-9]+$")
        echo "$kind: $runs executions in ${seconds} s, cov $(echo "$last" | grep -oE "cov: [0-9]+" | cut -d' ' -f2) of $total edges," \
             "ft $(echo "$last" | grep -oE "ft: [0-9]+" | cut -d' ' -f2), corpus $(echo "$last" | grep -oE "corp: [0-9]+" | cut -d' ' -f2)"
    else
        status=1
        tail -60 "$log"
        echo "== $kind found a fault; its input is in $build/artifacts/"
    fi
done
exit $status
