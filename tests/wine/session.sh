#!/bin/sh
# session.sh start|stop: the virtual screen and the Wine server that the
# Windows program's tests share. Needs WINEPREFIX and WINE (the 32-bit loader).
#   start  starts Xvfb (its display number goes to $WINEPREFIX.display), the
#          server, and creates or updates the prefix (a 64-bit one, so that the
#          32-bit program sees a 64-bit Windows)
#   stop   ends the server and the screen
# Everything they print goes to $WINEPREFIX.log: Wine's background processes
# would otherwise keep CTest's output pipe open.
set -eu
: "${WINEPREFIX:?}" "${WINE:?}"
bin=$(dirname "$WINE")
server="$bin/wineserver"
[ -x "$server" ] || server=wineserver
log="$WINEPREFIX.log"
display_file="$WINEPREFIX.display"
pid_file="$WINEPREFIX.xvfb-pid"

stop_all() {
    # A drive C: left unwritable by an interrupted test (failures.sh).
    [ ! -d "$WINEPREFIX/drive_c" ] || chattr -i "$WINEPREFIX/drive_c" 2>/dev/null || true
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w >/dev/null 2>&1 || true
    if [ -f "$pid_file" ]; then
        kill "$(cat "$pid_file")" 2>/dev/null || true
        rm -f "$pid_file" "$display_file"
    fi
}

case "${1:-}" in
start)
    # What an interrupted run left goes first.
    stop_all
    mkdir -p "$WINEPREFIX"
    : >"$log"
    # Xvfb writes its display number to the file once it accepts clients.
    rm -f "$display_file"
    setsid Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp >"$display_file" 2>>"$log" </dev/null &
    echo $! >"$pid_file"
    tries=0
    while [ ! -s "$display_file" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 300 ] || ! kill -0 "$(cat "$pid_file")" 2>/dev/null; then
            cat "$log"
            echo "Xvfb did not start"
            exit 1
        fi
        sleep 0.1
    done
    DISPLAY=:$(cat "$display_file")
    export DISPLAY
    if ! "$server" -p >>"$log" 2>&1 </dev/null || ! "$bin/wine64" wineboot --init >>"$log" 2>&1 </dev/null; then
        cat "$log"
        exit 1
    fi
    # The window asks for Microsoft YaHei, which Windows has and Wine lacks:
    # the nearest font here stands in, as it would for the look on Windows.
    for font in "Microsoft YaHei" "微软雅黑"; do
        LC_ALL=C.UTF-8 "$bin/wine64" reg add 'HKCU\Software\Wine\Fonts\Replacements' \
            /v "$font" /d "WenQuanYi Micro Hei" /f >>"$log" 2>&1 </dev/null
    done
    echo "wine session ready on $DISPLAY"
    ;;
stop)
    stop_all
    echo "wine session stopped"
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
