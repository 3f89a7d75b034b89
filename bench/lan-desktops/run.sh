#!/usr/bin/env bash
# LAN sync of a workspace (1,000 documents, 100 MB of blobs) between two real programs in two
# network namespaces joined by a veth pair, against the same bytes over one bare WebSocket
# between the same namespaces, in one run; with each program's peak resident size.
# Usage: bench/lan-desktops/run.sh <build-dir>   (needs root for the namespaces)
# BENCH_ROUNDS (default 3, the first a warm-up) sets the number of rounds; BENCH_BLOBS (default 10)
# the number of 10 MB files.
# Exits 0 whether or not the goal is met; non-zero only when the measurement itself failed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# The Node.js that the set-up brought into the project, when the system's is too old.
export PATH="$root/.tools/node/bin:$PATH"
# shellcheck source=bench/page-measure.sh
source "$root/bench/page-measure.sh"

if [[ ${1:-} != --inside ]]; then
    [[ $# -eq 1 ]] || {
        echo "usage: $0 <build-dir>" >&2
        exit 2
    }
    build=$(cd "$1" && pwd)
    [[ -x $build/velmora ]] || {
        echo "no $build/velmora; build it first (ninja -C $1 velmora)" >&2
        exit 1
    }
    # Both programs answer mDNS: the run happens inside a namespace of its own, which links
    # itself to the second one.
    exec "$root/tests/support/netns-run.sh" bash "$0" --inside "$build"
fi

measure_in_window "$2" "$here/measure.mjs"
