#!/usr/bin/env bash
# End-to-end tests: the built program under a virtual X display with a window manager,
# all inside a network namespace that has loopback only (the program answers mDNS).
# Usage: tests/e2e/run.sh BUILD_DIR   (needs root for the namespace)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tests="$(dirname "$here")"

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build="$(cd "$1" && pwd)"

if [[ -z "${VELMORA_E2E_IN_NETNS:-}" ]]; then
  exec "$tests/support/netns-run.sh" env VELMORA_E2E_IN_NETNS=1 bash "$here/run.sh" "$build"
fi

if [[ ! -d "$tests/node_modules/selenium-webdriver" ]]; then
  echo "missing test dependencies: run 'npm ci' in $tests" >&2
  exit 2
fi

work="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
runner_pid=""
cleanup() {
  for pid in $runner_pid $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Bounded wait: COMMAND... is retried every 0.1 s for at most 20 s.
wait_until() {
  local what="$1"
  shift
  for _ in $(seq 200); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "timed out waiting for $what" >&2
  tail -n 20 "$work"/*.log >&2 || true
  exit 1
}

# Xvfb picks a free display number itself and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
display_written() { grep -q '^[0-9]' "$work/display"; }
wait_until "Xvfb to start" display_written
export DISPLAY=":$(head -n1 "$work/display")"
wait_until "display $DISPLAY to accept connections" xdotool getdisplaygeometry

# Size hints are only enforced against outside requests when a window manager runs.
openbox --sm-disable >"$work/openbox.log" 2>&1 </dev/null &
wm_pid=$!
wait_until "openbox to manage $DISPLAY" wmctrl -m

export VELMORA_BUILD_DIR="$build"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# In the background so that a signal stops the run at once; the time-out only guards against a hang.
node --test --test-concurrency=1 --test-timeout=300000 "$here/" </dev/null &
runner_pid=$!
status=0
wait "$runner_pid" || status=$?
runner_pid=""
exit "$status"
