#!/usr/bin/env bash
# Parsing of the page's command calls: a 13 MB call as a LAN sync posts it, and a small one.
#   bench/call-parse/run.sh <build-dir> [rounds]
# Prints "parse_call_ms large=…" and "parse_call_us small=…", medians of the rounds; no goal.
set -euo pipefail
[[ $# -ge 1 ]] || {
    echo "usage: $0 <build-dir> [rounds]" >&2
    exit 2
}
bench=$1/bench/call-parse/call_parse_bench
[[ -x $bench ]] || {
    echo "no $bench; build it first (ninja -C $1 call_parse_bench)" >&2
    exit 1
}
"$bench" "${2:-15}"
