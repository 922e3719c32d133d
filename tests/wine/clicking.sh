# Shared by the scripts that click the installer on the session's screen.
# Sourced; the calls expect limit_ms, class and main set, and fail defined.

# A command that stops the script (set -e) says which, or the test's output
# would end without a reason.
set -E
trap 'echo "stopped at ${BASH_SOURCE[0]##*/}:$LINENO by: $BASH_COMMAND"' ERR

now_ms() { date +%s%3N; }

# Waits until the command succeeds; gives up after limit_ms.
wait_for() {
    local started
    started=$(now_ms)
    until "$@"; do
        [ $(($(now_ms) - started)) -le $limit_ms ] || return 1
        sleep 0.1
    done
}

find_main() {
    main=$(xdotool search --onlyvisible --classname "$class" 2>/dev/null | head -n1)
    [ -n "$main" ]
}

# Clicks the check button (242,399 168x31 in the form) until the command
# succeeds, up to 5 times 5 s: a window shown a moment ago may not be ready
# for the click yet.
press_check_until() {
    local attempt
    for attempt in 1 2 3 4 5; do
        xdotool mousemove --window "$main" 326 414 click 1
        if limit_ms=5000 wait_for "$@"; then return 0; fi
    done
    return 1
}

box=
find_box() {
    box=$(xdotool search --onlyvisible --classname "$class" 2>/dev/null | grep -vx "$main" | head -n1)
    [ -n "$box" ]
}

# Presses Return in the box until it is gone: a box shown a moment ago may
# not have the keyboard yet, and a key it never got would leave it open and
# the main window blocked behind it. $1: the title expected (the Chinese one
# when not given).
close_box() {
    local attempt title=${1:-系统提示}
    [ "$(xdotool getwindowname "$box")" = "$title" ] || fail "box titled $(xdotool getwindowname "$box")"
    gone() { ! xdotool search --onlyvisible --classname "$class" 2>/dev/null | grep -qx "$box"; }
    for attempt in 1 2 3 4 5; do
        xdotool windowfocus --sync "$box" key --clearmodifiers Return 2>/dev/null || true
        if limit_ms=5000 wait_for gone; then return 0; fi
    done
    fail "the box stayed"
}

ended() { ! kill -0 "$installer" 2>/dev/null; }

# Clicks the main window's close button and waits for the program to end;
# a failure says what is still on the screen (a box left open, or no window
# at all: the program hangs as it ends).
close_main() {
    local shown
    xdotool mousemove --window "$main" 630 30 click 1
    wait_for ended && return 0
    shown=$(xdotool search --onlyvisible --classname "$class" 2>/dev/null |
        while read -r w; do printf '"%s" ' "$(xdotool getwindowname "$w")"; done)
    fail "the close button did not end the installer (windows shown: ${shown:-none})"
}
