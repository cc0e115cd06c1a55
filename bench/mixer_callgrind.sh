#!/usr/bin/env bash
# Instruction counts of the mixer benchmarks (bench/mixer_bench.cpp) under
# valgrind's callgrind, which do not move with the load of a shared
# machine: each AVX2 kernel per 4096 frames (BM_Kernel, what the kernel
# functions run), and the whole mixer per voice and output frame
# (BM_RenderVoices, BM_RenderShortLoops: what Mixer::Render runs, divided by
# the voices and frames of one iteration).
#
# usage: bench/mixer_callgrind.sh [JX_BENCH]   (default build/plain/bench/jx_bench)
#   KERNELS=0  leaves the kernels out
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/plain/bench/jx_bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "iterations instructions" of one benchmark, counting what the
# functions matching toggle run.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect="$2" \
        "$bench" --benchmark_filter="$1\$" --benchmark_min_time=0.0001 >"$work/log" 2>&1
    awk '/^BM_/ {i = $6} /Collected/ {n = $4} END {print i, n}' "$work/log"
}

if [ "${KERNELS:-1}" != 0 ]; then
    for interp in 1 2; do for ch in 1 2; do for bits in 8 16; do for step in 1000 1500; do
        name="BM_Kernel/interp:$interp/channels:$ch/bits:$bits/portable:0/step:$step/manual_time"
        count "$name" '*MixKernel*' | awk -v n="$name" '{printf "%-72s %8.0f per 4096 frames\n", n, $2 / $1}'
    done; done; done; done
fi
for args in 1/block_ms:100 8/block_ms:100 32/block_ms:100 128/block_ms:100 32/block_ms:200 32/block_ms:50 \
    32/block_ms:20 32/block_ms:10; do
    voices=${args%%/*}
    ms=${args##*:}
    name="BM_RenderVoices/voices:$voices/block_ms:$ms/manual_time"
    # An iteration renders at least 4410 frames in blocks of the buffer's length.
    count "$name" 'jx::audio::Mixer::Render*' | awk -v n="$name" -v v="$voices" -v ms="$ms" \
        '{f = int(44100 * ms / 1000); b = int((4410 + f - 1) / f); printf "%-72s %8.3f per voice-frame\n", n, $2 / ($1 * f * b * v)}'
done
for loop in 16 32 64 1024; do
    name="BM_RenderShortLoops/loop:$loop/manual_time"
    # Four voices, blocks of 882 frames, five of them an iteration.
    count "$name" 'jx::audio::Mixer::Render*' | awk -v n="$name" \
        '{printf "%-72s %8.3f per voice-frame\n", n, $2 / ($1 * 882 * 5 * 4)}'
done
