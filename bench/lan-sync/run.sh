#!/usr/bin/env bash
# LAN sync of a workspace (1,000 documents, 100 MB of blobs) from a test peer into the real
# program over loopback, against the same messages over one bare WebSocket, in one run.
# Usage: bench/lan-sync/run.sh <build-dir>   (needs root for the network namespace)
# BENCH_ROUNDS (default 4, the first a warm-up) sets the number of rounds.
# Exits 0 whether or not the goal is met; non-zero only when the measurement itself failed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# The Node.js that tools/setup.sh brought into the project, if the system's is too old.
export PATH="$root/.tools/node/bin:$PATH"
# shellcheck source=bench/page-measure.sh
source "$root/bench/page-measure.sh"

usage() {
    echo "usage: $0 <build-dir>" >&2
    exit 2
}

# --- outside the namespace: check what is needed, then measure inside a loopback-only one ------
if [[ ${1:-} != --inside ]]; then
    [[ $# -eq 1 ]] || usage
    build=$(cd "$1" && pwd)
    [[ -x $build/velmora ]] || {
        echo "no $build/velmora; build it first (ninja -C $1 velmora)" >&2
        exit 1
    }
    for module in "$root/tests/node_modules/selenium-webdriver" "$root/tests/node_modules/ws" \
        "$root/web/node_modules/loro-crdt"; do
        [[ -d $module ]] || {
            echo "missing $module: run 'npm ci' in its folder" >&2
            exit 1
        }
    done
    # The program answers mDNS: it only ever starts inside a namespace with loopback alone.
    exec "$root/tests/support/netns-run.sh" bash "$0" --inside "$build"
fi

# --- inside the namespace ------------------------------------------------------------------------
measure_in_window "$2" "$here/measure.mjs"
