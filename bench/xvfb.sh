# Sourced by the benchmarks that show windows: `start_xvfb WORK` starts one Xvfb for the whole
# run, sets `xvfb_pid` (for the caller's clean-up) and exports DISPLAY. Xvfb picks a free display
# number and reports it. Without -noreset it resets when a round's last client leaves, and a
# program connecting meanwhile can hang.
start_xvfb() {
    local work=$1
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
        3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.05
    done
    [[ -s $work/display ]] || {
        echo "Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    }
    DISPLAY=:$(head -n1 "$work/display")
    export DISPLAY
}
