#!/bin/bash
# The whole run of the Windows program under Wine, clicked like a user on the
# session's virtual screen (session.sh). The machine is set up only through
# what the program reads anyway: the override file skip.txt in Wine's
# temporary folder (the servers are not reachable from here), the stand-ins'
# state folder (ORLEN_STANDIN_*), Wine's Windows version for the program, and
# files on drive C:.
#
#   run.sh happy EXE SHOT.png
#       Windows 10: release, checks, .NET through the
#       detector stand-in, extraction by the linked-in 7-Zip code, Setup.exe started from
#       C:/Setup and seen by the program, leftovers gone, the window closes
#       by itself with exit code 0. Prints "whole run passed".
#   run.sh win7sp1 EXE SHOT.png
#       Windows 7 SP1: the update is installed through the patch tool
#       stand-in, the restart marker written, row 3 fails with code 3.0 and
#       the restart box shows; the close button ends the program with exit
#       code 0. Prints "win7sp1 run passed".
#   run.sh win7 EXE SHOT.png
#       Windows 7 without a service pack: row 3 fails with code 3.0 and the
#       box asks for the service pack; no patch, no marker. Prints "win7 run
#       passed".
#   run.sh planted-vista|planted-win10 EXE SHOT.png
#       A copy of the program with a ping.exe, wmic.exe and systeminfo.exe
#       beside it and in its current folder (wmic.exe also in a wbem folder
#       there), each leaving a trace when run, with no override file and no
#       network (run it through loopback-only.sh). On Vista, a release outside
#       the known four, systeminfo runs (Wine's finds no x64-based system:
#       row 1 fails); on Windows 10 ping runs and row 2 fails. Each failure
#       sends a report, which runs wmic. None of the planted programs runs.
#       Prints "planted programs never ran".
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?}" "${WINE:?}"
mode=$1 exe=$2 shot=$3
DISPLAY=:$(cat "$WINEPREFIX.display")
export DISPLAY
limit_ms=120000
bin=$(dirname "$WINE")

fail() { echo "$*"; exit 1; }
. "$here/clicking.sh"

drive=$WINEPREFIX/drive_c
temp=$("$WINE" winepath -u "$("$WINE" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$temp" ] || fail "no temporary folder of Wine: $temp"
# The Windows release Wine reports to the program: Windows 10 through Wine's
# per-program setting; Windows 7 through the registry, which also holds the
# service pack (Wine's per-program Windows 7 reports a server edition).
windows_key='HKLM\System\CurrentControlSet\Control\Windows'
nt_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
reg() { LC_ALL=C.UTF-8 "$bin/wine64" reg "$@" >/dev/null 2>&1 </dev/null; }
set_service_pack() { # 0 or 1
    local text="" build=7600 view
    [ "$1" = 0 ] || { text="Service Pack $1"; build=7601; }
    reg add "$windows_key" /v CSDVersion /t REG_DWORD /d $(($1 * 256)) /f
    for view in /reg:64 /reg:32; do
        reg add "$nt_key" /v CSDVersion /d "$text" /f $view
        reg add "$nt_key" /v CurrentBuildNumber /d $build /f $view
        reg add "$nt_key" /v CurrentBuild /d $build /f $view
    done
}
state=$(mktemp -d)
work=$(mktemp -d)
installer=
cleanup() {
    [ -z "$installer" ] || kill "$installer" 2>/dev/null || true
    # The prefix as Wine made it: Windows 7 SP1 with no per-program setting.
    reg delete 'HKCU\Software\Wine\AppDefaults\orlen-installer.exe' /f || true
    [ "$mode" != win7 ] || set_service_pack 1
    rm -rf "$state" "$work"
}
trap cleanup EXIT

# A fresh drive C: as far as the installer is concerned.
rm -rf "$drive/Setup"
rm -f "$drive"/{tavu.7z,InstallPatch.exe,donet.exe,checktest.xml,net4.5.2.exe,KB2533623.cab}
rm -f "$drive/ProgramData/log.ini" "$drive/ProgramData/time.ini" "$temp"/in_log_*.txt
mkdir -p "$drive/ProgramData"
touch "$temp/skip.txt"

case "$mode" in
happy)
    reg add 'HKCU\Software\Wine\AppDefaults\orlen-installer.exe' /v Version /d win10 /f ;;
planted-*)
    # Traced stand-ins under the names of the system's programs: any of them
    # run writes its name into the stand-ins' call log.
    traced=$(dirname "$exe")/tools/donet.exe
    [ -f "$traced" ] || fail "no program to plant: $traced"
    mkdir -p "$work/app" "$work/current"
    cp "$exe" "$work/app/"
    for name in ping.exe wmic.exe systeminfo.exe; do
        cp "$traced" "$work/app/$name"
        cp "$traced" "$work/current/$name"
    done
    mkdir -p "$work/app/wbem" "$work/current/wbem"
    cp "$traced" "$work/app/wbem/wmic.exe"
    cp "$traced" "$work/current/wbem/wmic.exe"
    exe=$work/app/$(basename "$exe")
    rm -f "$temp/skip.txt"
    reg add 'HKCU\Software\Wine\AppDefaults\orlen-installer.exe' /v Version /d "${mode#planted-}" /f ;;
win7sp1|win7)
    [ "$mode" = win7 ] && set_service_pack 0 || set_service_pack 1
    # This failure was reported from this computer before: no report leaves.
    printf '%s' '3.0-' >"$drive/ProgramData/log.ini" ;;
esac

# The log is in the system code page of the locale (GBK).
log() { cat "$temp"/in_log_*.txt 2>/dev/null | iconv -f GBK -t UTF-8 2>/dev/null || true; }
in_log() { log | grep -qF "$1"; }

# As a Windows path: a bare /tmp/... would lie on drive C: for the programs.
state_windows=$("$WINE" winepath -w "$state" 2>/dev/null | tr -d '\r')
current=.
[ "${mode#planted-}" = "$mode" ] || current=$work/current
(cd "$current" && LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 ORLEN_STANDIN_STATE=$state_windows ORLEN_STANDIN_SETUP_MS=20000 \
    exec "$WINE" "$exe" >/dev/null 2>&1 </dev/null) &
installer=$!
class=$(basename "$exe")
wait_for find_main || fail "no window"

press_check_until in_log "开始释放文件" || fail "the click started no run"

case "$mode" in
happy)
    # The program closes its window and ends by itself once Setup.exe runs.
    wait_for ended || { log | tail -n 20; fail "the installer did not end"; }
    code=0
    wait "$installer" || code=$?
    installer=
    [ "$code" -eq 0 ] || fail "the installer ended with $code"
    [ "$(cat "$state/setup.txt" 2>/dev/null)" = "C:/Setup" ] ||
        fail "Setup.exe did not start from C:/Setup: $(cat "$state/setup.txt" 2>/dev/null)"
    grep -q "^donet.exe" "$state/calls.log" || fail "the detector did not run"
    log | grep -q '启动文件: "C:/.*Setup/Setup.exe"' || fail "the log names no Setup.exe start"
    for name in tavu.7z InstallPatch.exe donet.exe checktest.xml; do
        [ ! -e "$drive/$name" ] || fail "$name was left on drive C:"
    done
    [ -f "$drive/Setup/data/client.dat" ] || fail "the package was not extracted"
    # Setup.exe's own window, still open.
    setup_window() { xdotool search --onlyvisible --name '^Orlen Setup$' >/dev/null 2>&1; }
    wait_for setup_window || fail "no Setup.exe window"
    setup=$(xdotool search --onlyvisible --name '^Orlen Setup$' | head -n1)
    # A window is shown before its first paint: give it time to be drawn.
    # The picture is for the record only: under Wine the stand-in's window
    # (not the installer's) now and then stays black for good, which says
    # nothing about the run.
    drawn() { python3 "$here/screen.py" "$DISPLAY" "$setup" "$shot" >/dev/null 2>&1; }
    limit_ms=10000 wait_for drawn || echo "note: Setup.exe's window was not drawn in 10 s (picture kept as taken)"
    echo "whole run passed"
    ;;
win7sp1|win7)
    wait_for find_box || { log | tail -n 20; fail "no box"; }
    python3 "$here/screen.py" "$DISPLAY" "$main" "$shot"
    if [ "$mode" = win7sp1 ]; then
        in_log '系统版本： "7sp1"' || fail "the program did not see Windows 7 SP1"
        grep -q "^InstallPatch.exe" "$state/calls.log" || fail "the patch tool did not run"
        [ -f "$state/patch.txt" ] || fail "the update was not installed"
        [ -s "$drive/ProgramData/time.ini" ] || fail "no restart marker"
        in_log "需要重启电脑时间" || fail "the log does not ask for a restart"
    else
        in_log '系统版本： "7"' || fail "the program did not see Windows 7 without a service pack"
        ! grep -q "^InstallPatch.exe" "$state/calls.log" 2>/dev/null || fail "the patch tool ran"
        [ ! -e "$drive/ProgramData/time.ini" ] || fail "a restart marker was written"
    fi
    [ ! -e "$drive/Setup" ] || fail "extracted although the run stopped at row 3"
    close_box
    # Row 3 stays failed and the window open until the user closes it.
    kill -0 "$installer" 2>/dev/null || fail "the installer ended"
    close_main
    code=0
    wait "$installer" || code=$?
    installer=
    [ "$code" -eq 0 ] || fail "the installer ended with $code"
    # log.ini holds the key of code 3.0 without a message: any other failure
    # would have sent a report.
    ! in_log "请求" || fail "a report went out: the failure was not 3.0"
    echo "$mode run passed"
    ;;
planted-*)
    # The run ends failed, and the failure's report runs wmic four times for
    # the machine code before it is sent (and not delivered).
    failed() { in_log "请求错误:" || in_log "请求服务器结果:"; }
    wait_for failed || { log | tail -n 20; fail "no report was tried"; }
    python3 "$here/screen.py" "$DISPLAY" "$main" "$shot"
    if [ "$mode" = planted-vista ]; then
        in_log '线程检测架构: "其它 ' || fail "the program saw a known Windows release"
        in_log "线程检测架构:没能找到关键词:" || fail "systeminfo found an x64-based system"
        echo "reached: systeminfo (row 1 failed), wmic"
    else
        in_log '线程检测架构: "win10 64位"' || fail "the program did not see 64-bit Windows 10"
        # Row 3 logs the release first: the failure reported was row 2's.
        ! in_log "系统版本：" || { log | tail -n 20; fail "the network check passed"; }
        echo "reached: ping (row 2 failed), wmic"
    fi
    kill "$installer" 2>/dev/null || true
    wait "$installer" 2>/dev/null || true
    installer=
    ran=$(grep -iE '^(ping|wmic|systeminfo)(\.exe)?( |$)' "$state/calls.log" 2>/dev/null || true)
    [ -z "$ran" ] || fail "planted programs ran: $ran"
    echo "planted programs never ran"
    ;;
*)
    echo "usage: $0 happy|win7sp1|win7|planted EXE SHOT.png" >&2
    exit 2
    ;;
esac
