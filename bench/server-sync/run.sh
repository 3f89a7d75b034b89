#!/usr/bin/env bash
# The web app's server sync engine against the plainest way of doing the same work, measured
# alike in one run (loopback only): cutting a document's history into update chunks against one
# plain export, and a first sync to the test sync server against one bare POST of the same bytes.
# Usage: bench/server-sync/run.sh
# BENCH_ROUNDS sets the number of rounds, the first a warm-up (default 11).
# Exits 0 whether or not the goal is met; non-zero only when the measurement itself failed.
set -euo pipefail

ROUNDS=${BENCH_ROUNDS:-11}
GOAL=2

((ROUNDS >= 2)) || {
    echo "BENCH_ROUNDS must be at least 2 (the first round is a warm-up)" >&2
    exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
# The Node.js that tools/setup.sh brought into the project, if the system's is too old.
export PATH="$here/../../.tools/node/bin:$PATH"
figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
# The test runner's report goes to stderr, so stdout carries only the figures.
(cd "$here/../../web" && BENCH_ROUNDS=$ROUNDS BENCH_FIGURES=$figures node_modules/.bin/vitest run \
    --config "$here/vitest.config.mts" --reporter=dot) >&2
awk -v goal=$GOAL '{ print } /^export_chunks_ms/ {
    split($4, r, "="); print "goal export_chunks_ms ratio <= " goal " (" $5 "): " (r[2] <= goal ? "met" : "not met") }' "$figures"
