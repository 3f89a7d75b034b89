#!/usr/bin/env bash
# Runs a command inside a fresh network namespace that has loopback only, so that
# nothing the program announces or listens on can reach a real interface.
# Usage: tests/support/netns-run.sh COMMAND [ARGS...]   (needs root)
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

ns="velmora-test-$$-$RANDOM"
child=""
# Whatever the command left running in the namespace is ended with it.
# shellcheck disable=SC2317  # run by the traps
cleanup() {
  ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
  ip netns delete "$ns" 2>/dev/null || true
}
# A signal is passed on to the command; the namespace goes once it has ended.
# shellcheck disable=SC2317  # run by the traps
forward() {
  if [[ -n "$child" ]] && kill "-$1" "$child" 2>/dev/null; then wait "$child" 2>/dev/null || true; fi
  exit "$2"
}
trap cleanup EXIT
trap 'forward INT 130' INT
trap 'forward TERM 143' TERM
trap 'forward HUP 129' HUP

ip netns add "$ns"
ip -n "$ns" link set lo up
# In the background so that a signal reaches the trap at once; stdin is kept.
ip netns exec "$ns" "$@" <&0 &
child=$!
status=0
wait "$child" || status=$?
exit "$status"
