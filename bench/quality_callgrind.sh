#!/usr/bin/env bash
# Instruction counts of the mixer per voice and output frame, for each
# interpolation mode and render options of the quality benchmark
# (bench/quality_bench.cpp), under valgrind's callgrind: the count of
# everything Mixer::Render runs (the voices' kernels, the mixer's own work
# per output frame), over one tick of 882 frames, divided by the voices and
# frames. Unlike wall-clock figures it does not move with the load of a
# shared machine.
#
# usage: bench/quality_callgrind.sh [VOICES...]   (default: 1 8 32 128)
#   JX_BUILD_DIR  build folder (default build); uses its plain/ build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${JX_BUILD_DIR:-$root/build}/plain/bench/jx_bench
voices=("$@")
[ ${#voices[@]} -gt 0 ] || voices=(1 8 32 128)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# mode/options as the benchmark names them: linear plain (the reference),
# linear ramped, cubic, cubic ramped, sinc, sinc ramped, sinc with exact
# pitch, ramps and headroom.
cases=("2/options:0" "2/options:2" "3/options:0" "3/options:2" "4/options:0" "4/options:2" "4/options:11")
printf '%-8s %-22s %s\n' voices mode/options instructions_per_voice_frame
for v in "${voices[@]}"; do
    for c in "${cases[@]}"; do
        valgrind --tool=callgrind --callgrind-out-file="$work/out" --toggle-collect='jx::audio::Mixer::Render*' \
            "$bench" --benchmark_filter="BM_VoicesByMode/mode:$c/voices:$v\$" --benchmark_min_time=0.0001 \
            >"$work/log" 2>&1
        # The iterations follow the second time (real, then CPU) and its unit.
        iterations=$(awk '/^BM_/ { n = 0; for (i = 2; i < NF; i++) if ($i ~ /^(ns|us|ms|s)$/ && ++n == 2) { print $(i + 1); exit } }' "$work/log")
        collected=$(awk '/Collected/ {print $4}' "$work/log")
        awk -v v="$v" -v c="$c" -v i="$iterations" -v n="$collected" \
            'BEGIN {printf "%-8s %-22s %.2f\n", v, c, n / (i * 882 * v)}'
    done
done
