#!/bin/bash
# The installer's window under Wine, on the session's virtual screen
# (session.sh). Needs WINEPREFIX, WINE (the 32-bit loader) and the program.
#
#   window.sh languages EXE SHOTDIR
#       for each language (cn, tc, jp, en: LANG/LC_ALL zh_CN, zh_TW, ja_JP,
#       en_US), starts the installer, waits until its window is drawn, saves
#       it to SHOTDIR/window-<language>.png, closes it with its close button
#       and requires exit code 0. The four pictures must differ (each shows its
#       own translation). Prints "window shown after N ms" for each and, at
#       the end, "window shown in 4 languages".
#   window.sh second EXE SHOT.png
#       a second start while the first runs: the refusal box (English) is
#       shown and saved, OK ends that start with exit code 0, and the first
#       window is still there. Prints "second instance refused".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?}" "${WINE:?}"
mode=$1 exe=$2
DISPLAY=:$(cat "$WINEPREFIX.display")
export DISPLAY
# The installer draws nothing while it starts, so 60 s is only a limit for a
# machine under load.
limit_ms=60000

pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() { echo "$*"; exit 1; }
. "$here/clicking.sh"

# The first visible window of class $1, or with the title $2 when given (the
# screen holds only the tests' windows).
find_window() {
    if [ -z "${2:-}" ]; then
        xdotool search --onlyvisible --classname "$1" 2>/dev/null | head -n1
    else
        xdotool search --onlyvisible --name "^$2\$" 2>/dev/null | head -n1
    fi
}

# Waits for a window and prints its id; gives up after limit_ms.
wait_window() {
    local started id
    started=$(now_ms)
    while :; do
        id=$(find_window "$@")
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        if [ $(($(now_ms) - started)) -gt $limit_ms ]; then return 1; fi
        sleep 0.05
    done
}

# Screenshot of a window once it is drawn (the first frames may still be
# blank); the last judgement is printed.
wait_drawn() {
    local id=$1 out=$2 started verdict
    started=$(now_ms)
    while :; do
        if verdict=$(python3 "$here/screen.py" "$DISPLAY" "$id" "$out"); then
            echo "$verdict"
            return 0
        fi
        if [ $(($(now_ms) - started)) -gt $limit_ms ]; then
            echo "window $id not drawn: $verdict" >&2
            return 1
        fi
        sleep 0.2
    done
}

# Waits for process $1 to end; its exit code goes to the variable ended_with.
wait_exit() {
    local started
    started=$(now_ms)
    while kill -0 "$1" 2>/dev/null; do
        if [ $(($(now_ms) - started)) -gt $limit_ms ]; then
            echo "process $1 did not end" >&2
            return 1
        fi
        sleep 0.05
    done
    ended_with=0
    wait "$1" || ended_with=$?
}

class=$(basename "$exe")
start_installer() {
    LANG=$1 LC_ALL=$1 "$WINE" "$exe" >/dev/null 2>&1 </dev/null &
    pids+=($!)
    started_pid=$!
}

# Clicks the window's close button (top right of the 652-pixel-wide form).
close_window() {
    xdotool mousemove --window "$1" 630 30 click 1
}

case "$mode" in
languages)
    shots=()
    for pair in cn:zh_CN.UTF-8 tc:zh_TW.UTF-8 jp:ja_JP.UTF-8 en:en_US.UTF-8; do
        language=${pair%%:*} locale=${pair#*:}
        shot=$3/window-$language.png
        t0=$(now_ms)
        start_installer "$locale"
        first=$started_pid
        id=$(wait_window "$class") || { echo "$language: no window within $limit_ms ms"; exit 1; }
        echo "$language: window shown after $(($(now_ms) - t0)) ms"
        wait_drawn "$id" "$shot"
        close_window "$id"
        wait_exit "$first"
        [ "$ended_with" -eq 0 ] || { echo "$language: the installer ended with $ended_with"; exit 1; }
        shots+=("$shot")
    done
    distinct=$(md5sum "${shots[@]}" | cut -d' ' -f1 | sort -u | wc -l)
    [ "$distinct" -eq ${#shots[@]} ] || { echo "only $distinct different pictures for ${#shots[@]} languages"; exit 1; }
    echo "window shown in ${#shots[@]} languages"
    ;;
second)
    shot=$3
    start_installer en_US.UTF-8
    first=$started_pid
    main_id=$(wait_window "$class") || { echo "no first window"; exit 1; }
    start_installer en_US.UTF-8
    second=$started_pid
    box=$(wait_window "$class" "system hint") || { echo "no refusal box"; exit 1; }
    wait_drawn "$box" "$shot"
    # The refused start shows its box and nothing else.
    visible=$(xdotool search --onlyvisible --classname "$class" | sort | tr '\n' ' ')
    expected=$(printf '%s\n' "$main_id" "$box" | sort | tr '\n' ' ')
    [ "$visible" = "$expected" ] || { echo "windows shown: $visible; expected: $expected"; exit 1; }
    main=$main_id
    close_box "system hint"
    wait_exit "$second"
    [ "$ended_with" -eq 0 ] || { echo "the refused start ended with $ended_with"; exit 1; }
    kill -0 "$first" 2>/dev/null || { echo "the first instance ended too"; exit 1; }
    xwininfo -display "$DISPLAY" -id "$main_id" | grep -q "IsViewable" ||
        { echo "the first window is gone"; exit 1; }
    close_window "$main_id"
    wait_exit "$first"
    [ "$ended_with" -eq 0 ] || { echo "the first instance ended with $ended_with"; exit 1; }
    echo "second instance refused"
    ;;
*)
    echo "usage: $0 languages EXE SHOTDIR | second EXE SHOT.png" >&2
    exit 2
    ;;
esac
