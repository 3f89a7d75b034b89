#!/usr/bin/env bash
# End-to-end tests: the built program under a virtual X display with a window manager,
# all inside a network namespace that has loopback only (the program answers mDNS).
# Usage: tests/e2e/run.sh BUILD_DIR [TEST_FILE...]   (needs root for the namespace; all tests
# when no file is named)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tests="$(dirname "$here")"

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [TEST_FILE...]" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"
shift
files=()
for file in "$@"; do files+=("$(realpath "$file")"); done
((${#files[@]} > 0)) || files=("$here"/*.test.mjs)

for program in velmora velmora-context-fails velmora-context-throws velmora-exit-probe velmora-seams; do
  if [[ ! -x "$build/$program" ]]; then
    echo "missing $build/$program: build it first" >&2
    exit 2
  fi
done
if [[ ! -d "$tests/node_modules/selenium-webdriver" ]]; then
  echo "missing test dependencies: run 'npm ci' in $tests" >&2
  exit 2
fi

if [[ -z "${VELMORA_E2E_IN_NETNS:-}" ]]; then
  exec "$tests/support/netns-run.sh" env VELMORA_E2E_IN_NETNS=1 bash "$here/run.sh" "$build" "${files[@]}"
fi

work="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
runner_pid=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  for pid in $runner_pid $wm_pid $xvfb_pid; do
    if kill "$pid" 2>/dev/null; then wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Bounded wait: COMMAND... is retried for at most 30 s, each try cut off after 5 s
# (a client can block while the window manager holds the server).
wait_until() {
  local what="$1" deadline=$((SECONDS + 30))
  shift
  until timeout 5 "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "timed out waiting for $what" >&2
      tail -n 20 "$work"/*.log >&2 || true
      exit 1
    fi
    sleep 0.1
  done
}

# Xvfb's lock file, seen from every namespace, names the server that holds a display number.
# Answers 0 once ours holds NUMBER and accepts connections, 1 when another server holds it.
claim_display() {
  local number="$1" deadline=$((SECONDS + 30)) holder
  until ((SECONDS >= deadline)); do
    holder="$(cat "/tmp/.X$number-lock" 2>/dev/null || true)"
    if [[ -n "$holder" ]]; then
      ((holder == xvfb_pid)) || return 1
      DISPLAY=":$number" timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    fi
    sleep 0.1
  done
  echo "timed out waiting for Xvfb on :$number" >&2
  tail -n 20 "$work/xvfb.log" >&2 || true
  exit 1
}

for number in $(seq 90 189); do
  [[ -e "/tmp/.X$number-lock" ]] && continue
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  claim_display "$number" && break
  wait "$xvfb_pid" || true
  xvfb_pid=""
done
if [[ -z "$xvfb_pid" ]]; then
  echo "no free display number for Xvfb" >&2
  exit 1
fi
export DISPLAY=":$number"

# Size hints are only enforced against outside requests when a window manager runs.
openbox --sm-disable >"$work/openbox.log" 2>&1 </dev/null &
wm_pid=$!
wait_until "openbox to manage $DISPLAY" wmctrl -m

export VELMORA_BUILD_DIR="$build"
# The Node.js that tools/setup.sh brought into the project, if the system's is too old.
export PATH="$tests/../.tools/node/bin:$PATH"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# In the background so that a signal stops the run at once; the time-out only guards against a hang.
node --test --test-concurrency=1 --test-timeout=300000 "${files[@]}" </dev/null &
runner_pid=$!
status=0
wait "$runner_pid" || status=$?
runner_pid=""
exit "$status"
