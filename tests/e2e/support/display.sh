# shellcheck shell=bash
# Sourced by the scripts that show windows (the e2e runner, the benchmarks): `start_display`
# starts an X display for the whole run with display.mjs beside this file, exports DISPLAY and
# sets display_pid, the starter's process. Ending that process ends the display; so does the end
# of the sourcing shell, however it ends, since the starter stops once its input closes.
start_display() {
    local starter display=""
    starter="$(dirname "${BASH_SOURCE[0]}")/display.mjs"
    coproc display_starter { exec node "$starter"; }
    # shellcheck disable=SC2034,SC2154  # for the sourcing script; set by coproc
    display_pid=$display_starter_PID
    read -r -t 90 display <&"${display_starter[0]}" || true
    if [[ -z $display ]]; then
        echo "no X display could be started" >&2
        exit 1
    fi
    export DISPLAY=$display
}
