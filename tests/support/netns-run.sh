#!/usr/bin/env bash
# Runs a command inside a fresh network namespace that has loopback only, so that
# nothing the program announces or listens on can reach a real interface.
# Usage: tests/support/netns-run.sh COMMAND [ARGS...]   (needs root)
# The command finds the namespace's name in VELMORA_NETNS; namespaces it makes named
# "$VELMORA_NETNS-..." go with this one, however the command ends.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

ns="velmora-test-$$-$RANDOM"
child=""

# Ends what runs in each namespace named (a moment to stop by itself, then killed) and deletes it.
remove_namespaces() {
  (($# > 0)) || return 0
  local name pids
  pids="$(for name in "$@"; do ip netns pids "$name" 2>/dev/null || true; done)"
  if [[ -n "$pids" ]]; then
    # shellcheck disable=SC2086  # one pid a word
    kill -TERM $pids 2>/dev/null || true
    for _ in $(seq 20); do
      # shellcheck disable=SC2086
      kill -0 $pids 2>/dev/null || break
      sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
  fi
  for name in "$@"; do ip netns delete "$name" 2>/dev/null || true; done
}

# Namespaces of earlier runs whose script was killed before it could remove them: the process
# whose id their name holds is gone.
left_behind() {
  local name
  for name in $(ip netns list 2>/dev/null | awk '{ print $1 }'); do
    [[ "$name" =~ ^velmora-test-([0-9]+)- ]] || continue
    kill -0 "${BASH_REMATCH[1]}" 2>/dev/null || echo "$name"
  done
}

# This run's namespace and those that its command made beside it.
# shellcheck disable=SC2317  # run by the traps
own_namespaces() {
  ip netns list 2>/dev/null | awk -v ns="$ns" '$1 == ns || index($1, ns "-") == 1 { print $1 }'
}

# Whatever the command left running in the namespaces is ended with it.
# shellcheck disable=SC2317  # run by the traps
cleanup() {
  # shellcheck disable=SC2046  # one name a word
  remove_namespaces $(own_namespaces)
}
# A signal is passed on to the command; the namespaces go once it has ended.
# shellcheck disable=SC2317  # run by the traps
forward() {
  if [[ -n "$child" ]] && kill "-$1" "$child" 2>/dev/null; then wait "$child" 2>/dev/null || true; fi
  exit "$2"
}
trap cleanup EXIT
trap 'forward INT 130' INT
trap 'forward TERM 143' TERM
trap 'forward HUP 129' HUP

# shellcheck disable=SC2046  # one name a word
remove_namespaces $(left_behind)
ip netns add "$ns"
ip -n "$ns" link set lo up
# In the background so that a signal reaches the trap at once; stdin is kept. Only the network
# namespace is entered (ip netns exec would add a mount namespace of its own), so namespaces the
# command adds are mounted where this script, and the next run after a killed one, can see them.
VELMORA_NETNS="$ns" nsenter --net="/run/netns/$ns" "$@" <&0 &
child=$!
status=0
wait "$child" || status=$?
exit "$status"
