# shellcheck shell=bash
# Sourced by the benchmarks that drive the program's page: `measure_in_window BUILD SCRIPT`
# runs the Node script SCRIPT against a copy of BUILD's program under a fresh X display, in a
# scratch folder, and exits with the script's status. Call it inside the benchmark's namespace.
# shellcheck source=tests/e2e/support/display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/support/display.sh"

measure_in_window() {
    local build=$1 script=$2
    work=$(mktemp -d /tmp/velmora-bench.XXXXXX)
    display_pid=""
    runner_pid=""
    # shellcheck disable=SC2317  # run by the trap
    cleanup() {
        for pid in $runner_pid $display_pid; do
            if kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
        done
        rm -rf "$work"
    }
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    # A copy, so that a rebuild while this runs cannot change what is measured.
    mkdir "$work/bin"
    cp "$build/velmora" "$work/bin/"

    start_display
    export GDK_BACKEND=x11
    unset WAYLAND_DISPLAY
    export VELMORA_BUILD_DIR=$work/bin
    export TMPDIR=$work

    # In the background so that a signal stops the run at once; each wait inside has its own limit.
    node "$script" </dev/null &
    runner_pid=$!
    local status=0
    wait "$runner_pid" || status=$?
    runner_pid=""
    exit "$status"
}
