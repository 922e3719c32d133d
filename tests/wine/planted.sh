#!/bin/sh
# DLLs planted under the names of the installer's delay-loaded system DLLs,
# beside the program and in its current folder, with WINEDLLOVERRIDES making
# Wine prefer them to its own. Each logs from its entry point (planted.cpp).
# Needs WINEPREFIX and WINE.
#
#   planted.sh probe PLANTED_DLL PROBE PROBE_WIN7 PROBE_UNGUARDED
#       The probe (dllsearch_probe.cpp) loads crypt32, which loads bcrypt:
#       with the installer's rules, and with them as on Windows 7 without
#       SetDefaultDllDirectories, no planted DLL loads; without the rules
#       (the control, which shows the planted DLLs would be found) the
#       planted crypt32.dll does. Prints "planted DLLs loaded by the
#       unguarded probe only".
#   planted.sh run PLANTED_DLL EXE SHOT.png
#       The installer's whole run (run.sh happy) from a folder holding the
#       planted DLLs: it passes and the installer loads none of them. Prints
#       "whole run passed, no planted DLL loaded".
#
# Not planted: version.dll, which Wine's own user32 imports, so it loads
# before any code of the program runs (the installer delay-loads it all the
# same, as imports.sh shows).
set -eu
: "${WINEPREFIX:?}" "${WINE:?}"
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 planted=$2
shift 2
names="bcrypt crypt32 dwmapi iphlpapi netapi32 secur32 userenv uxtheme winmm wtsapi32"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/planted.log
ORLEN_PLANTED_LOG="Z:$(printf '%s' "$log" | tr / '\\')"
WINEDLLOVERRIDES="$(echo $names | tr ' ' ,)=n,b"
export ORLEN_PLANTED_LOG WINEDLLOVERRIDES

fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
plant() {
    mkdir -p "$1"
    for dll in $names; do cp "$planted" "$1/$dll.dll"; done
}
plant "$work/current"

case "$mode" in
probe)
    unset DISPLAY
    for probe in "$@"; do
        name=$(basename "$probe")
        rm -rf "$work/app" "$log"
        plant "$work/app"
        cp "$probe" "$work/app/"
        (cd "$work/current" && "$WINE" "$work/app/$name" >"$work/out" 2>&1 </dev/null) || true
        loaded=$(cat "$log" 2>/dev/null | tr -d '\r')
        case "$name" in
        *unguarded*)
            [ -n "$loaded" ] || fail "$name loaded no planted DLL: the test cannot tell"
            ;;
        *)
            tr -d '\r' <"$work/out" | grep -q '^crypt32 used$' || { cat "$work/out"; fail "$name did not run"; }
            [ -z "$loaded" ] || fail "$name loaded: $loaded"
            ;;
        esac
    done
    echo "planted DLLs loaded by the unguarded probe only"
    ;;
run)
    exe=$1 shot=$2
    plant "$work/app"
    cp "$exe" "$work/app/"
    (cd "$work/current" && bash "$here/run.sh" happy "$work/app/$(basename "$exe")" "$shot") >"$work/out" 2>&1 || true
    cat "$work/out"
    loaded=$(cat "$log" 2>/dev/null | tr -d '\r')
    mine=$(printf '%s\n' "$loaded" | grep -i "$(basename "$exe") " || true)
    [ -z "$mine" ] || fail "the installer loaded: $mine"
    grep -q "whole run passed" "$work/out" || fail "the whole run failed"
    others=$(printf '%s\n' "$loaded" | grep -vi "$(basename "$exe") " | grep . || true)
    [ -z "$others" ] || printf 'loaded by other programs of the run:\n%s\n' "$others"
    echo "whole run passed, no planted DLL loaded"
    ;;
*)
    echo "usage: $0 probe|run PLANTED_DLL ..." >&2
    exit 2
    ;;
esac
