#!/usr/bin/env bash
# Start-up time and peak memory of the Velmora shell against a bare WebKitGTK program that shows
# the same built web app, both measured alike in one run (see bench/README.md).
# Usage: bench/run.sh <build-dir>
# BENCH_ROUNDS sets the number of rounds; BENCH_RESULTS_DIR, if set, receives each run's figures.
# Exits 0 whether or not the goals are met; non-zero only when the measurement itself failed.
set -euo pipefail

ROUNDS=${BENCH_ROUNDS:-11}  # the first round of each program is discarded as warm-up
GOAL=1.10
RUN_TIMEOUT=30  # seconds; a program still running then is ended by the probe's alarm

((ROUNDS >= 2)) || {
    echo "BENCH_ROUNDS must be at least 2 (the first round is a warm-up)" >&2
    exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
# shellcheck source=tests/e2e/support/display.sh
source "$root/tests/e2e/support/display.sh"

usage() {
    echo "usage: $0 <build-dir>" >&2
    exit 2
}

# --- outside the namespace: build, then measure inside a loopback-only network namespace -----
if [[ ${1:-} != --inside ]]; then
    [[ $# -eq 1 ]] || usage
    build=$(cd "$1" && pwd)
    [[ -x $build/velmora ]] || {
        echo "no $build/velmora; build it first (ninja -C $1)" >&2
        exit 1
    }
    [[ -f $root/web/dist/index.html ]] || {
        echo "no web/dist/index.html; build the web app first" >&2
        exit 1
    }
    out=$build/bench
    mkdir -p "$out"
    read -r -a webkit_flags <<<"$(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)"
    gcc -std=c11 -O2 -g -Wall -Wextra -Werror -shared -fPIC -o "$out/load_probe.so" \
        "$here/load_probe.c" "${webkit_flags[@]}" -ldl
    # The shell's own flags (RelWithDebInfo), so the baseline is compiled like it.
    g++ -std=c++20 -O2 -g -DNDEBUG -Wall -Wextra -Werror -o "$out/bare_view" \
        "$here/bare_view.cpp" "${webkit_flags[@]}"

    exec "$root/tests/support/netns-run.sh" bash "$0" --inside "$build"
fi

# --- inside the namespace ----------------------------------------------------------------------
build=$2
work=$(mktemp -d /tmp/velmora-bench.XXXXXX)
display_pid=""
cleanup() {
    if [[ -n $display_pid ]]; then
        kill "$display_pid" 2>/dev/null || true
        wait "$display_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Copies, so that a rebuild while this runs cannot change or remove what is measured.
mkdir "$work/bin"
cp "$build/velmora" "$build/bench/bare_view" "$build/bench/load_probe.so" "$work/bin/"
cp -r "$root/web/dist" "$work/dist"
shell_bin=$work/bin/velmora
bare_bin=$work/bin/bare_view
probe=$work/bin/load_probe.so
dist=$work/dist

start_display

# Waits (bounded) until the processes named in a result file are gone, so none of one run's
# helper processes still runs during the next.
await_gone() {
    local pid
    for pid in "$@"; do
        for _ in $(seq 250); do
            [[ -e /proc/$pid ]] || break
            [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) == Z ]] && break
            sleep 0.02
        done
    done
}

field() { sed -n "s/^$1=//p" "$2"; }

declare -A samples  # "<program> <metric>" -> space-separated values of the kept rounds
page_files=""       # the page's script and style sheet paths, as the first run saw them

# Runs one program once under the probe, with fresh data directories, and records its figures.
measure() {
    local name=$1 round=$2
    local dir=$work/$name-$round
    mkdir -p "$dir/data"
    local -a cmd
    if [[ $name == shell ]]; then
        cmd=("$shell_bin")
    else
        cmd=("$bare_bin" "$dist" "$dir/data/bench-bare")
    fi
    local status=0
    (
        export XDG_DATA_HOME=$dir/data BENCH_PROBE_OUT=$dir/result LD_PRELOAD=$probe
        export BENCH_PROBE_TIMEOUT=$RUN_TIMEOUT
        # Taken last, just before the program replaces this subshell.
        export BENCH_PROBE_T0_US=${EPOCHREALTIME//[.,]/}
        exec "${cmd[@]}"
    ) >"$dir/log" 2>&1 </dev/null || status=$?
    if [[ ! -f $dir/result || $(field status "$dir/result") != ok ]]; then
        echo "run $round of $name failed (exit status $status):" >&2
        [[ -f $dir/result ]] && cat "$dir/result" >&2
        tail -n 20 "$dir/log" >&2
        exit 1
    fi
    # Both must have shown the same build of the page; the embedded copy in the shell is only
    # refreshed when the shell is rebuilt.
    local files
    files=$(field page_files "$dir/result")
    if [[ -z $page_files ]]; then
        page_files=$files
    elif [[ $files != "$page_files" ]]; then
        echo "the $name program showed other page files ($files) than before ($page_files):" \
            "web/dist and the shell's embedded copy differ; rebuild the shell" >&2
        exit 1
    fi
    # shellcheck disable=SC2046  # the pids are meant to be split
    await_gone $(field children_pids "$dir/result")
    if ((round > 1)); then
        local metric
        for metric in load_uri_ms load_finished_ms mounted_ms mount_checks ui_hwm_kb \
            children_rss_kb children_hwm_kb; do
            samples["$name $metric"]+="$(field "$metric" "$dir/result") "
        done
    fi
    if [[ -n ${BENCH_RESULTS_DIR:-} ]]; then
        cp "$dir/result" "$BENCH_RESULTS_DIR/$round-$name"
    fi
    rm -rf "$dir/data"
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{v[NR]=$1} END {
    if (NR == 0) exit 1
    printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk 'NR == 1 {lo=$1} {hi=$1} END {
    printf "%.1f..%.1f", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

started=$SECONDS
for round in $(seq "$ROUNDS"); do
    # Alternating which program goes first cancels any advantage of position within a round.
    if ((round % 2)); then
        measure shell "$round"
        measure bare "$round"
    else
        measure bare "$round"
        measure shell "$round"
    fi
done

report() {
    local label=$1 metric=$2
    local shell bare
    shell=$(median <<<"${samples["shell $metric"]}")
    bare=$(median <<<"${samples["bare $metric"]}")
    echo "$label shell=$shell bare=$bare ratio=$(ratio "$shell" "$bare")"
}

kept=$((ROUNDS - 1))
echo "# $kept measured runs of each program (medians), after one warm-up run each;" \
    "$((SECONDS - started)) s"
startup=$(report startup_ms load_finished_ms)
rss=$(report peak_rss_kb ui_hwm_kb)
echo "$startup"
echo "$rss"
# For context only, without a goal: when the program asked to load its page; when the page
# answered that the app had mounted (one script round trip after the load finished); and the
# web view's helper processes (web and network process) at that moment.
report load_uri_ms load_uri_ms
report mounted_ms mounted_ms
report children_rss_kb children_rss_kb
report children_peak_rss_kb children_hwm_kb
for name in shell bare; do
    echo "# $name: startup_ms $(spread <<<"${samples["$name load_finished_ms"]}")," \
        "peak_rss_kb $(spread <<<"${samples["$name ui_hwm_kb"]}") (least..most);" \
        "mount checks $(spread <<<"${samples["$name mount_checks"]}" | sed 's/\.0//g')"
done
verdict() { awk -v r="${1##*ratio=}" -v g="$GOAL" 'BEGIN { print (r <= g ? "met" : "not met") }'; }
echo "goal startup_ms ratio <= $GOAL: $(verdict "$startup")"
echo "goal peak_rss_kb ratio <= $GOAL: $(verdict "$rss")"
