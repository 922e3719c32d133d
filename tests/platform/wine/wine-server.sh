#!/bin/sh
# wine-server.sh start|stop WINE64: the Wine server of the tests' prefix
# ($WINEPREFIX). start also creates or updates the prefix.
set -eu
server="$(dirname "$2")/wineserver"
[ -x "$server" ] || server=wineserver

case "$1" in
start)
    if [ ! -f "$WINEDLLPATH/i386-windows/kernel32.dll" ]; then
        echo "Wine's 32-bit DLLs are missing in $WINEDLLPATH (package wine32:i386, which ./dev test installs)"
        exit 1
    fi
    # A server left by an interrupted run goes first.
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w
    # Output to a file, not to CTest's pipe, which Wine's background
    # processes would keep open.
    log="$WINEPREFIX.log"
    mkdir -p "$WINEPREFIX"
    # With the umask cleared, files take exactly the modes Wine maps their
    # security descriptors to: one that lets everyone write shows as such.
    if ! (umask 000 && exec "$server" -p) >"$log" 2>&1 </dev/null \
        || ! "$2" wineboot --init >>"$log" 2>&1 </dev/null; then
        cat "$log"
        exit 1
    fi
    echo "wine server ready"
    ;;
stop)
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w
    echo "wine server stopped"
    ;;
*)
    echo "usage: $0 start|stop WINE64" >&2
    exit 2
    ;;
esac
