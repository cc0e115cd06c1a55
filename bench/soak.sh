#!/usr/bin/env bash
# Soak test of the player on a desktop's sound path, under load: sound
# servers of the script's own (two PulseAudio servers, or one PipeWire with
# its pulse server) with a null sink per player that plays by its own clock,
# ALSA's default routed to it by the pulse plugin, and every core kept busy
# (one busy loop per core, ended with the run). Per run, jx
# (bench/soak/jxsoak.cpp) and, at the same time on the other sink, Debian's
# xmp play a MOD for SECONDS; each sink's monitor is recorded and compared
# with the offline render of what was played. Prints, per player, holes in
# the music, underruns the server logged, CPU and wakeups per second, and
# jx's Play-to-sound latency.
#
# usage: bench/soak.sh [pulseaudio|pipewire] [BUFFER_MS] [SECONDS] [RUNS]
#   JX_SOAK_MOD   the module (default: the corpus' mon-lapin_reg-zbb.mod)
#   JX_SOAK_LOAD  0 for no busy loops (default 1)
#   JX_SOAK_STREAM  a file that jx also streams, JX_SOAK_STREAMS times at once (default 8)
#   JX_BUILD_DIR  build folder (default build); uses its plain/ build
#   JX_SOAK_KEEP  a folder to keep each run's logs and recordings in
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
server=${1:-pulseaudio}
buffer=${2:-100}
seconds=${3:-60}
runs=${4:-1}
mod=${JX_SOAK_MOD:-$root/../shared/corpus/mod/tecnoballz-data__mon-lapin_reg-zbb.mod}
load=${JX_SOAK_LOAD:-1}
build=${JX_BUILD_DIR:-$root/build}/plain

case $server in
pulseaudio) need=(pulseaudio pulseaudio-utils xmp python3) ;;
pipewire) need=(pipewire pipewire-pulse wireplumber pulseaudio-utils dbus xmp python3) ;;
*) echo "usage: $0 [pulseaudio|pipewire] [BUFFER_MS] [SECONDS] [RUNS]" >&2; exit 2 ;;
esac
# The bench's own needs, beyond scripts/install-deps.sh.
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
[ -f "$mod" ] || { echo "no module $mod" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DJX_WERROR=ON >/dev/null
cmake --build "$build" -j6 --target jx_soak >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/jx-soak-XXXXXX")
pids=()
# Everything started here is stopped by its process id.
stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    sleep 0.5
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Waits up to $2 seconds for the file $1 to hold the text $3.
wait_for() {
    local i
    for ((i = 0; i < $2 * 20; i++)); do
        grep -q "$3" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

# Starts the server(s) of run folder $1 and sets jx_server and xmp_server to
# the addresses of the ones holding the sinks "jx" and "xmp". PulseAudio
# runs one server per player, so that its logged underruns say whose they
# are; PipeWire's pulse server names the client in each line.
start_servers() {
    local dir=$1 who
    mkdir -p "$dir/home"
    export HOME=$dir/home XDG_CONFIG_HOME=$dir/home/config XDG_STATE_HOME=$dir/home/state
    echo "autospawn = no" >"$dir/client.conf"
    export PULSE_CLIENTCONFIG=$dir/client.conf
    if [ "$server" = pulseaudio ]; then
        for who in jx xmp; do
            mkdir -p "$dir/$who-runtime"
            chmod 700 "$dir/$who-runtime"
            cat >"$dir/$who.pa" <<PA
load-module module-null-sink sink_name=$who rate=44100 channels=2 format=s16le
load-module module-native-protocol-unix auth-anonymous=1
PA
            # At its desktop defaults otherwise; debug level for the underrun lines.
            XDG_RUNTIME_DIR=$dir/$who-runtime PULSE_RUNTIME_PATH=$dir/$who-runtime/pulse \
                pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=false --log-target=stderr \
                -vvvv -F "$dir/$who.pa" >"$dir/$who-server.log" 2>&1 &
            pids+=($!)
        done
        jx_server=unix:$dir/jx-runtime/pulse/native
        xmp_server=unix:$dir/xmp-runtime/pulse/native
    else
        mkdir -p "$dir/runtime"
        chmod 700 "$dir/runtime"
        export XDG_RUNTIME_DIR=$dir/runtime
        # A session bus of its own for the session manager.
        dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/runtime/bus" \
            >"$dir/dbus.log" 2>&1 &
        pids+=($!)
        export DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/runtime/bus
        sleep 0.3
        # The graph at the sinks' rate: nothing is resampled on the way.
        mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
        echo 'context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }' \
            >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/rate.conf"
        pipewire >"$dir/pipewire.log" 2>&1 &
        pids+=($!)
        sleep 0.5
        wireplumber >"$dir/wireplumber.log" 2>&1 &
        pids+=($!)
        PIPEWIRE_DEBUG="${PIPEWIRE_DEBUG:-3,mod.protocol-pulse:4}" pipewire-pulse >"$dir/server.log" 2>&1 &
        pids+=($!)
        jx_server=unix:$dir/runtime/pulse/native
        xmp_server=$jx_server
        ln -s server.log "$dir/jx-server.log"
        ln -s server.log "$dir/xmp-server.log"
    fi
    local i address
    for address in "$jx_server" "$xmp_server"; do
        for ((i = 0; i < 100; i++)); do
            pactl --server="$address" info >/dev/null 2>&1 && break
            sleep 0.1
        done
    done
    if [ "$server" = pipewire ]; then
        for who in jx xmp; do
            pactl --server="$jx_server" load-module module-null-sink sink_name=$who rate=44100 channels=2 \
                format=s16le >/dev/null
        done
    fi
    pactl --server="$jx_server" list short sinks | grep -q "[[:space:]]jx[[:space:]]" &&
        pactl --server="$xmp_server" list short sinks | grep -q "[[:space:]]xmp[[:space:]]" ||
        { echo "the $server server did not start" >&2; return 1; }
}

# CPU time in ns and context switches (wakeups), summed over the threads of
# process $1; with $2 = threads, one line per thread instead.
sample() {
    local t
    for t in /proc/"$1"/task/*; do
        printf '%s %s %s\n' "$(cat "$t/comm")" "$(cut -d' ' -f1 "$t/schedstat")" \
            "$(awk '/ctxt_switches/ {s += $2} END {print s}' "$t/status")"
    done 2>/dev/null | if [ "${2:-}" = threads ]; then cat; else awk '{n += $2; w += $3} END {print n, w}'; fi
}

# Underrun lines the server logged for the client of process name $2 in the
# lines $3..$4 of its log $1 (what it logged while the song played).
server_underruns() {
    if [ "$server" = pulseaudio ]; then
        # protocol-native.c, when the stream has data again after running dry
        sed -n "$3,$4p" "$1" | grep -cF "Requesting rewind due to end of underrun" || true
    else
        sed -n "$3,$4p" "$1" | grep -cF "[ALSA plug-in [$2]] underrun" || true  # pulse-server.c
    fi
}

echo "# $server, bufferLength $buffer ms, $seconds s, load ${load}x$(nproc), $(basename "$mod")"
"$build/bench/jx_soak" render "$mod" "$buffer" $((seconds + 30)) "$work/jx_ref.raw"
xmp --norc --nocmd -q -t $((seconds + 30)) -d file -o "$work/xmp_ref.raw" "$mod" >/dev/null 2>&1
calc() { awk "BEGIN { print $1 }"; }
for ((run = 1; run <= runs; run++)); do
    dir=$work/run$run
    mkdir -p "$dir"
    start_servers "$dir"
    for who in jx xmp; do
        address=${who}_server
        printf 'pcm.!default { type pulse server "%s" device "%s" }\nctl.!default { type pulse server "%s" }\npcm.monitor { type pulse server "%s" device "%s.monitor" }\n' \
            "${!address}" "$who" "${!address}" "${!address}" "$who" >"$dir/$who.conf"
        parec --server="${!address}" --device="$who.monitor" --format=s16le --rate=44100 --channels=2 --raw \
            --latency-msec=20 "$dir/$who.raw" 2>"$dir/parec-$who.log" &
        pids+=($!)
    done
    if [ "$load" = 1 ]; then
        for ((c = 0; c < $(nproc); c++)); do
            timeout $((seconds + 60)) sh -c 'while :; do :; done' &
            pids+=($!)
        done
    fi
    # xmp first, so that its stream joining the server is not in jx's window.
    ALSA_CONFIG_PATH=$dir/xmp.conf xmp --norc --nocmd -q -d alsa "$mod" >"$dir/xmp.out" 2>&1 &
    xmpid=$!
    pids+=($xmpid)
    sleep 2
    xmp_from=$(($(wc -l <"$dir/xmp-server.log") + 1))
    ALSA_CONFIG_PATH=$dir/jx.conf "$build/bench/jx_soak" play "$mod" "$buffer" "$seconds" >"$dir/jx.out" 2>"$dir/jx.err" &
    jx=$!
    pids+=($jx)
    wait_for "$dir/jx.out" 120 soak-start || { echo "jx_soak did not start" >&2; cat "$dir/jx.err" >&2; exit 1; }
    jx_from=$(($(wc -l <"$dir/jx-server.log") + 1))
    sleep 2
    sample "$jx" threads >"$dir/jx.threads0"
    sample "$xmpid" threads >"$dir/xmp.threads0"
    read -r jx_t0 jx_s0 < <(sample "$jx")
    read -r xmp_t0 xmp_s0 < <(sample "$xmpid")
    start=$(date +%s.%N)
    sleep $((seconds - 4))
    read -r jx_t1 jx_s1 < <(sample "$jx")
    sample "$jx" threads >"$dir/jx.threads1"
    sample "$xmpid" threads >"$dir/xmp.threads1"
    read -r xmp_t1 xmp_s1 < <(sample "$xmpid")
    span=$(calc "$(date +%s.%N) - $start")
    wait_for "$dir/jx.out" 30 soak-end || true
    jx_to=$(wc -l <"$dir/jx-server.log")
    xmp_to=$(wc -l <"$dir/xmp-server.log")
    sleep 1
    stop_all
    unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR

    latency=$(awk '/^latency_ms/ {print $3 " latency_read_ms " $11}' "$dir/jx.out")
    # jx's own underrun lines while the song played (each starts with its time).
    from=$(awk '/^soak-start/ {print $2}' "$dir/jx.out")
    to=$(awk '/^soak-end/ {print $2}' "$dir/jx.out")
    warnings=$(awk -v a="$from" -v b="${to:-1e18}" '/underruns since the last report/ && $1 >= a && $1 <= b {c++} END {print c + 0}' "$dir/jx.err")
    jx_holes=$(python3 "$root/bench/soak_holes.py" "$dir/jx.raw" "$work/jx_ref.raw")
    xmp_holes=$(python3 "$root/bench/soak_holes.py" "$dir/xmp.raw" "$work/xmp_ref.raw")
    jx_cpu=$(calc "($jx_t1 - $jx_t0) / 1e7 / $span")
    xmp_cpu=$(calc "($xmp_t1 - $xmp_t0) / 1e7 / $span")
    printf 'run %d jx : %s underruns_server %s underrun_lines %s cpu_pct %.2f wakeups_per_s %.0f latency_ms %s\n' \
        "$run" "$jx_holes" "$(server_underruns "$dir/jx-server.log" jx_soak "$jx_from" "$jx_to")" "$warnings" "$jx_cpu" \
        "$(calc "($jx_s1 - $jx_s0) / $span")" "${latency:--}"
    printf 'run %d xmp: %s underruns_server %s cpu_pct %.2f wakeups_per_s %.0f cpu_ratio %.2f\n' \
        "$run" "$xmp_holes" "$(server_underruns "$dir/xmp-server.log" xmp "$xmp_from" "$xmp_to")" "$xmp_cpu" \
        "$(calc "($xmp_s1 - $xmp_s0) / $span")" "$(calc "$jx_cpu / $xmp_cpu")"
    # jx's threads: the main thread, the ALSA plugin's, the device thread, the worker.
    for who in jx xmp; do
        paste "$dir/$who.threads0" "$dir/$who.threads1" |
            awk -v s="$span" -v r="$run" -v w="$who" '{printf "run %d %-3s thread %-12s cpu_pct %.2f wakeups_per_s %.0f\n", r, w, $1, ($5 - $2) / 1e7 / s, ($6 - $3) / s}'
    done
    if [ -n "${JX_SOAK_KEEP:-}" ]; then
        mkdir -p "$JX_SOAK_KEEP/run$run"
        cp -L "$dir"/*.log "$dir"/*.out "$dir"/*.err "$dir"/*.raw "$work"/*_ref.raw "$JX_SOAK_KEEP/run$run/" 2>/dev/null || true
    fi
done
