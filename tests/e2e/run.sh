#!/usr/bin/env bash
# End-to-end tests: the built program under a virtual X display with a window manager,
# all inside a network namespace that has loopback only (the program answers mDNS).
# Usage: tests/e2e/run.sh BUILD_DIR [TEST_FILE...]   (needs root for the namespace; all tests
# when no file is named)
# The namespaces the tests make, and the WebKitWebDriver and programs inside them, go with the
# run's own namespace however the run ends (tests/support/netns-run.sh).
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

if [[ -z "${VELMORA_NETNS:-}" ]]; then
  exec "$tests/support/netns-run.sh" bash "$here/run.sh" "$build" "${files[@]}"
fi

# shellcheck source=tests/e2e/support/display.sh
source "$here/support/display.sh"
# The Node.js that tools/setup.sh brought into the project, if the system's is too old.
export PATH="$tests/../.tools/node/bin:$PATH"

work="$(mktemp -d)"
display_pid=""
wm_pid=""
runner_pid=""
# shellcheck disable=SC2317  # run by the trap
cleanup() {
  for pid in $runner_pid $wm_pid $display_pid; do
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

start_display

# Size hints are only enforced against outside requests when a window manager runs.
openbox --sm-disable >"$work/openbox.log" 2>&1 </dev/null &
wm_pid=$!
wait_until "openbox to manage $DISPLAY" wmctrl -m

export VELMORA_BUILD_DIR="$build"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# In the background so that a signal stops the run at once; the time-out only guards against a hang.
node --test --test-concurrency=1 --test-timeout=300000 "${files[@]}" </dev/null &
runner_pid=$!
status=0
wait "$runner_pid" || status=$?
runner_pid=""
exit "$status"
