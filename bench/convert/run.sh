#!/usr/bin/env bash
# Document conversion through the command's path against the converter run directly, for one
# fixed document per converter (LibreOffice: .docx; pandoc with its PDF engine: .md).
#   bench/convert/run.sh <build-dir>
# Prints "convert_ms command=… direct=… ratio=… file=…" per document (goal: ratio <= 1.05).
# Exits 0 whether or not the goal is met; non-zero only when a run failed.
set -euo pipefail
[[ $# -eq 1 ]] || {
    echo "usage: $0 <build-dir>" >&2
    exit 2
}
bench=$1/bench/convert/convert_bench
[[ -x $bench ]] || {
    echo "no $bench; build it first (ninja -C $1 convert_bench)" >&2
    exit 1
}
# LibreOffice starts with a fresh profile for every conversion, which takes seconds: fewer rounds
# for it than for pandoc. The first round of each is a warm-up.
"$bench" "${BENCH_CONVERT_OFFICE_ROUNDS:-6}" "${BENCH_CONVERT_TEXT_ROUNDS:-16}" | awk '{ print } /^convert_ms/ {
    split($4, r, "="); print "goal convert_ms ratio <= 1.05 (" $5 "): " (r[2] <= 1.05 ? "met" : "not met") }'
