#!/usr/bin/env bash
# Builds the argument-reader fuzzer with clang's libFuzzer and runs it for a few seconds.
#   tests/fuzz/run.sh <build-dir> [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
out="$1/fuzz"
seconds="${2:-10}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc -I. tests/fuzz/args_fuzzer.cpp src/command_args.cpp framework/ipc.cpp \
  -o "$out/args_fuzzer"
for seed in '{"connId":1,"message":"x"}' '{"connId":-1}' '{"connId":3.0}' '[1]' 'null' \
  '{"connId":18446744073709551616}'; do
  printf '%s' "$seed" > "$out/corpus/$(printf '%s' "$seed" | sha1sum | cut -c1-12)"
done
"$out/args_fuzzer" -max_total_time="$seconds" -print_final_stats=0 "$out/corpus" 2>&1 | tail -n 3
