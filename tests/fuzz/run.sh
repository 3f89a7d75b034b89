#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer and runs each for a few seconds: the argument readers
# of the application's commands, and the parsing of the command calls that pages post.
#   tests/fuzz/run.sh <build-dir> [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
out="$1/fuzz"
seconds="${2:-10}"
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc -I.)

# Writes each seed into the corpus directory of fuzzer $1.
seed() {
  local corpus="$out/corpus-$1"
  shift
  mkdir -p "$corpus"
  for text in "$@"; do
    printf '%s' "$text" > "$corpus/$(printf '%s' "$text" | sha1sum | cut -c1-12)"
  done
}

# The two builds take most of the time, so they run side by side.
clang++ "${flags[@]}" tests/fuzz/args_fuzzer.cpp src/command_args.cpp framework/ipc.cpp \
  -o "$out/args_fuzzer" &
args_build=$!
clang++ "${flags[@]}" tests/fuzz/message_fuzzer.cpp framework/call_message.cpp framework/ipc.cpp \
  -o "$out/message_fuzzer" &
message_build=$!
wait "$args_build"
wait "$message_build"

seed args '{"connId":1,"message":"x"}' '{"connId":-1}' '{"connId":3.0}' '[1]' 'null' \
  '{"connId":18446744073709551616}'
seed message '{"cmd":"p2p_info","args":{}}' '{"cmd":"p2p_info","bytes":[0,255]}' \
  '{"cmd":"p2p_info","bytes":["x"]}' '{"cmd":"x","args":[[[[{"a":[1e400]}]]]]}' \
  '{"cmd":"p2p_send","args":{"connId":18446744073709551616,"message":"\ud83d\ude00"}}' '{"cmd":1}'

for fuzzer in args message; do
  echo "${fuzzer}_fuzzer:"
  "$out/${fuzzer}_fuzzer" -max_total_time="$seconds" -print_final_stats=0 "$out/corpus-$fuzzer" 2>&1 |
    tail -n 3
done
