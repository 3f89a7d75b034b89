#!/usr/bin/env bash
# Echo throughput of one peer connection, the native path against a bare echo server on the
# same WebSocket library, measured alike in one run (loopback only; no mDNS is started).
# Usage: bench/p2p/run.sh <build-dir>
# Prints one ratio line per text size and whether the goal is met; exits 0 either way and
# non-zero only when the measurement itself failed.
set -euo pipefail

GOAL=0.90

[[ $# -eq 1 ]] || {
    echo "usage: $0 <build-dir>" >&2
    exit 2
}
build=$(cd "$1" && pwd)
cmake --build "$build" --target p2p_echo_bench >/dev/null
output=$("$build/bench/p2p/p2p_echo_bench")
echo "$output"
while read -r metric _ _ ratio; do
    met=$(awk -v r="${ratio#ratio=}" -v g="$GOAL" 'BEGIN { print (r >= g ? "met" : "not met") }')
    echo "goal ${metric} ratio >= $GOAL: $met"
done <<<"$output"
