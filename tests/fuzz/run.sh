#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer and runs each for the given time, side by side: the
# argument readers of the application's commands, the parsing of the command calls that pages
# post, the strict base64 decoder, and a peer connection fed with what a peer sends.
#   tests/fuzz/run.sh <build-dir> [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
out="$1/fuzz"
seconds="${2:-10}"
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -Isrc -I. -Itests)

# Writes each seed into the corpus directory of fuzzer $2, as printf's format $1 makes it: '%s'
# keeps the text as it stands, '%b' reads backslash escapes (\xHH, \r, \n) for binary seeds.
seed_as() {
  local format="$1" corpus="$out/corpus-$2"
  shift 2
  mkdir -p "$corpus"
  for text in "$@"; do
    # shellcheck disable=SC2059  # the format is one of the two above
    printf "$format" "$text" > "$corpus/$(printf "$format" "$text" | sha1sum | cut -c1-12)"
  done
}
seed() { seed_as '%s' "$@"; }
seed_bytes() { seed_as '%b' "$@"; }

# The sources of each fuzzer besides tests/fuzz/NAME_fuzzer.cpp. The peer connection needs the
# framework's application handle, which brings the portable modules along, and the recording
# backend of the unit tests.
declare -A sources=(
  [peer]="src/p2p/peer_server.cpp src/p2p/handshake.cpp src/p2p/peer_writer.cpp
    src/p2p/message_event.cpp src/p2p/outgoing_queue.cpp framework/page_backlog.cpp
    framework/event_payload.cpp
    framework/app.cpp framework/acl.cpp framework/ipc.cpp framework/paths.cpp
    framework/runtime.cpp framework/semver.cpp framework/modules/modules.cpp
    framework/modules/app_module.cpp framework/modules/event_module.cpp
    framework/modules/path_module.cpp framework/modules/command_args.cpp
    tests/support/fake_backend.cpp tests/support/headless_backend.cpp tests/support/inline_ui.cpp"
  [args]="src/command_args.cpp framework/ipc.cpp"
  [message]="framework/call_message.cpp framework/ipc.cpp framework/utf8.cpp"
  [base64]="src/convert/base64.cpp"
)
# Heaviest first, so that the longest compilations start early.
fuzzers=(peer args message base64)

# Flags of a fuzzer beyond the common ones: clang 14 cannot compile coroutines with the
# function-type check of -fsanitize=undefined.
declare -A extra=([peer]=-fno-sanitize=function)

# The compilations run side by side, as many at a time as there are cores: the heaviest take
# over a minute and half a gigabyte each.
cores="$(nproc)"
declare -A objects
compiles=()
for name in "${fuzzers[@]}"; do
  mkdir -p "$out/obj-$name"
  for source in "tests/fuzz/${name}_fuzzer.cpp" ${sources[$name]}; do
    while (($(jobs -rp | wc -l) >= cores)); do sleep 0.2; done
    object="$out/obj-$name/${source//\//_}.o"
    objects[$name]+=" $object"
    # shellcheck disable=SC2086  # the extra flags are words
    clang++ "${flags[@]}" ${extra[$name]:-} -c "$source" -o "$object" &
    compiles+=($!)
  done
done
for pid in "${compiles[@]}"; do wait "$pid"; done
for name in "${fuzzers[@]}"; do
  # shellcheck disable=SC2086  # the extra flags and the objects are words
  clang++ "${flags[@]}" ${extra[$name]:-} ${objects[$name]} -o "$out/${name}_fuzzer"
done

seed args '{"connId":1,"message":"x"}' '{"connId":-1}' '{"connId":3.0}' '[1]' 'null' \
  '{"connId":18446744073709551616}'
seed message '{"cmd":"p2p_info","args":{}}' '{"cmd":"p2p_info","bytes":[0,255]}' \
  '{"cmd":"p2p_info","bytes":["x"]}' '{"cmd":"x","args":[[[[{"a":[1e400]}]]]]}' \
  '{"cmd":"p2p_send","args":{"connId":18446744073709551616,"message":"\ud83d\ude00"}}' '{"cmd":1}'
# A byte \x01 cuts a call from the long text that travels beside it.
seed_bytes message '{"cmd":"p2p_send","args":{"connId":1},"raw":["message"]}\x01text' \
  '{"cmd":"x","args":{"message":{"type":"Text"}},"raw":["message","data"]}\x01\xc3\xa9'
seed base64 '' 'Zg==' 'Zm8=' 'Zm9v' 'Zh==' 'Zm9' 'Z g==' '====' 'Zm9v\n'
# A first byte of \x01 makes the rest the whole stream; \x00 sends the upgrade request first
# and the rest as frames; \x02 to \x06 make the page slow, \x08 makes it fail to take events.
# Frames from a client are masked: a zero key keeps them readable.
request='GET /sync HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
request+='Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
mask='\x00\x00\x00\x00'
seed_bytes peer "\x01$request\r\n" "\x01${request}Origin: http://127.0.0.1\r\n\r\n" \
  "\x01$request\r\n\x81\x82${mask}hi" \
  "\x00\x81\x82${mask}hi" "\x00\x81\x85\x01\x02\x03\x04igohn" "\x00\x82\x83${mask}\x00\xff\x01" \
  "\x00\x89\x84${mask}ping\x8a\x80${mask}" "\x00\x88\x82${mask}\x03\xe8\x81\x81${mask}x" \
  "\x00\x01\x83${mask}fra\x89\x80${mask}\x00\x83${mask}gme\x80\x83${mask}nts" \
  "\x00\x81\xff\x00\x00\x00\x01\x00\x00\x00\x00${mask}x" "\x00\x81\x82${mask}\xc3\x28" \
  "\x06$(for _ in 1 2 3 4 5 6; do printf '%s' "\x81\x82${mask}hi"; done)" \
  "\x0a\x81\x82${mask}hi\x89\x80${mask}\x81\x82${mask}hi"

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
