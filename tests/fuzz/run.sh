#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer and runs each for the given time, side by side: the
# argument readers of the application's commands, the parsing of the command calls that pages
# post, and the strict base64 decoder.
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

# Builds fuzzer $1 from tests/fuzz/$1_fuzzer.cpp and the sources that follow.
build() {
  local name="$1"
  shift
  clang++ "${flags[@]}" "tests/fuzz/${name}_fuzzer.cpp" "$@" -o "$out/${name}_fuzzer"
}

# The builds take much of the time, so they run side by side.
builds=()
build args src/command_args.cpp framework/ipc.cpp &
builds+=($!)
build message framework/call_message.cpp framework/ipc.cpp &
builds+=($!)
build base64 src/convert/base64.cpp &
builds+=($!)
for pid in "${builds[@]}"; do wait "$pid"; done

seed args '{"connId":1,"message":"x"}' '{"connId":-1}' '{"connId":3.0}' '[1]' 'null' \
  '{"connId":18446744073709551616}'
seed message '{"cmd":"p2p_info","args":{}}' '{"cmd":"p2p_info","bytes":[0,255]}' \
  '{"cmd":"p2p_info","bytes":["x"]}' '{"cmd":"x","args":[[[[{"a":[1e400]}]]]]}' \
  '{"cmd":"p2p_send","args":{"connId":18446744073709551616,"message":"\ud83d\ude00"}}' '{"cmd":1}'
seed base64 '' 'Zg==' 'Zm8=' 'Zm9v' 'Zh==' 'Zm9' 'Z g==' '====' 'Zm9v\n'

fuzzers=(args message base64)
pids=()
for fuzzer in "${fuzzers[@]}"; do
  "$out/${fuzzer}_fuzzer" -max_total_time="$seconds" -print_final_stats=0 "$out/corpus-$fuzzer" \
    > "$out/$fuzzer.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!fuzzers[@]}"; do
  echo "${fuzzers[$i]}_fuzzer:"
  if wait "${pids[$i]}"; then
    tail -n 1 "$out/${fuzzers[$i]}.log"
  else
    # The crash report and the input that caused it.
    tail -n 60 "$out/${fuzzers[$i]}.log"
    status=1
  fi
done
exit "$status"
