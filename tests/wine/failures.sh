#!/bin/bash
# Every way a run of the Windows program can end early, clicked under Wine on
# the session's virtual screen (session.sh), as run.sh does the whole run.
#
#   failures.sh MODE EXE SHOTDIR        prints "MODE: passed"
#
# Environment (from CMake): WINEPREFIX, WINE, ORLEN_API_HOST, ORLEN_SOLUTION_URL,
# ORLEN_SETUP_STANDIN (the Windows Setup.exe stand-in), ORLEN_7ZZ.
#
# Each run has a mount namespace of its own, where the program resolves names
# through a hosts file that names only the API server (127.x.y.1, where the
# test server listens) and a resolver configuration without servers (glibc
# then asks 127.0.0.1 only): nothing asked for leaves the machine. (Not a
# network namespace: Wine's server makes the sockets outside it, and the X
# connection would depend on the screen's socket file alone.)
# Its certificate comes from a test CA that only the Wine prefix trusts (its
# registry's root stores), never the host. Every failure that reports is
# checked on the report the server received.
#
# Modes:
#   network            skip.txt absent: row 2 fails with 2.1. A server whose
#                      CA is not trusted receives nothing (the handshake is
#                      refused); then the trusted one receives exactly one
#                      report, its six fields in order; the network row opens
#                      the solution page; the identical failure again sends
#                      nothing.
#   dotnet-install     .NET 3.5 only: the detector and "getnet" find nothing
#                      enough, net4.5.2.exe /q /norestart installs it, the
#                      detector reads 4520; Setup.exe hands over to a copy of
#                      itself in C:\handed and ends, and the run ends as one
#                      whose setup program runs. A Setup.exe and a
#                      net4.5.2.exe started from another folder before the
#                      run keep running throughout.
#   dotnet-fail        .NET 3.5 only and the installer fails: 3.1.
#   setup-not-running  the package's Setup.exe cannot be started: 3.3, while a
#                      Setup.exe of another folder runs all along.
#   damaged            the package is damaged after its Setup.exe: extraction
#                      fails, nothing is started: 3.3. (Whether the linked-in
#                      7-Zip leaves the Setup.exe extracted before the damage
#                      on disk is not asserted here.)
#   restart-gate       Windows 7 SP1: the patch goes in, 3.0; a second start
#                      is refused with the restart box only (nothing
#                      released), until the computer started after the marker.
#   old-setup          a C:\Setup that cannot be removed: row 1 "缓存错误",
#                      the cache box, a report with empty code and text.
#   unwritable         nothing can be created in C:\: six attempts, the box
#                      "文件无法释放!", no failed state and no report.
#
# The two packages swapped in while the detector waits (ORLEN_STANDIN_DONET_GATE)
# stand for payloads built that way: the released C:\tavu.7z is replaced
# between the release and the extraction.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
        echo "failures.sh: needs a mount namespace of its own (root, unshare)"
        exit 1
    fi
    exec unshare --mount bash "$0" --inside "$@"
fi
shift

here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?}" "${WINE:?}" "${ORLEN_API_HOST:?}" "${ORLEN_SOLUTION_URL:?}" "${ORLEN_SETUP_STANDIN:?}" "${ORLEN_7ZZ:?}"
mode=$1 exe=$2 shots=$3
DISPLAY=:$(cat "$WINEPREFIX.display")
export DISPLAY
limit_ms=120000
bin=$(dirname "$WINE")
drive=$WINEPREFIX/drive_c
api_host=${ORLEN_API_HOST%%:*}

fail() {
    echo "$mode: $*"
    echo "--- log"
    log | tail -n 30
    echo "--- reports"
    cat "$work/reports" 2>/dev/null || true
    if [ -s "$work/wine-trace.txt" ]; then
        # Why Wine's TLS gave up: each handshake's end, the chains it judged
        # and their trust status, errors and the alerts GnuTLS logged.
        echo "--- TLS and certificate chains in the program"
        grep -a -E 'schan_InitializeSecurityContextW [0-9A-F]+ 0+ |Handshake (completed|failed)|error status|issued (to|by)|valid from|Couldn.t find issuer|Returning [1-9-]|:err:|gnutls_log .*([Ee]rror|[Ff]ail|[Aa]lert)' \
            "$work/wine-trace.txt" | cut -c1-200 | tail -n 80
    fi
    exit 1
}
. "$here/clicking.sh"

work=$(mktemp -d)
pids=()
immutable=
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ -z "$immutable" ] || chattr -i "$drive"
    [ ! -d "$drive/Setup" ] || rm -rf "$drive/Setup"
    reg delete 'HKCU\Software\Wine\AppDefaults\orlen-installer.exe' /f || true
    reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f || true
    for key in "${trusted_keys[@]}"; do reg delete "$key" /f || true; done
    rm -rf "$work"
}
trusted_keys=()
trap cleanup EXIT

reg() { LC_ALL=C.UTF-8 "$bin/wine64" reg "$@" >/dev/null 2>&1 </dev/null; }
windows_path() { "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

temp=$("$WINE" winepath -u "$("$WINE" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$temp" ] || fail "no temporary folder of Wine: $temp"

# ---- The names the program asks for: only the API server, on loopback.
sum=$(printf '%s' "$WINEPREFIX" | cksum | cut -d' ' -f1)
address=127.$((sum % 200 + 20)).$((sum / 200 % 250 + 1)).1
printf '127.0.0.1 localhost\n%s %s\n' "$address" "$api_host" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
: >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

# ---- Certificates: a CA the prefix trusts, one it does not, a server
# certificate for the API host from each.
make_ca() { # name
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Orlen test CA $1" -keyout "$work/$1-ca.key" -out "$work/$1-ca.pem" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$api_host" \
        -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$api_host" \
        >"$work/$1.ext"
    openssl x509 -req -in "$work/$1.csr" -CA "$work/$1-ca.pem" -CAkey "$work/$1-ca.key" -CAcreateserial \
        -days 2 -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}
# Into the prefix's root stores as Windows keeps them: a registry key named
# after the SHA-1 thumbprint, its value Blob the serialized certificate (the
# certificate property, 32).
trust_ca() { # name
    local der thumb blob view key
    der=$(openssl x509 -in "$work/$1-ca.pem" -outform DER | xxd -p | tr -d '\n')
    thumb=$(printf '%s' "$der" | xxd -r -p | sha1sum | cut -d' ' -f1 | tr a-f A-F)
    blob=$(python3 -c 'import struct,sys; d=bytes.fromhex(sys.argv[1]); print((struct.pack("<III",32,1,len(d))+d).hex())' "$der")
    for key in "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb" \
               "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb"; do
        for view in /reg:64 /reg:32; do
            reg add "$key" /v Blob /t REG_BINARY /d "$blob" /f $view
        done
        trusted_keys+=("$key")
    done
}
server_pid=
start_server() { # name
    [ -z "$server_pid" ] || { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }
    # Emptied here, not by the new server's redirection, which may come after
    # the check below has read the previous server's "listening".
    : >"$work/server.out"
    python3 "$here/report_server.py" "$address" 443 "$work/$1.pem" "$work/$1.key" "$work/reports" \
        >>"$work/server.out" 2>&1 &
    server_pid=$!
    pids+=("$server_pid")
    listening() { grep -q listening "$work/server.out"; }
    limit_ms=10000 wait_for listening || { cat "$work/server.out"; fail "the report server did not start"; }
}
# Counts of matching lines, 0 for a file not there yet.
count_in() { # pattern file
    local n
    n=$(grep -c -- "$1" "$2" 2>/dev/null) || true
    echo "${n:-0}"
}
posts() { count_in '"path"' "$work/reports"; }
# The fields of report N (1-based), one "name=value" a line.
report_fields() {
    python3 -c 'import json,sys
rows=[json.loads(l) for l in open(sys.argv[1],encoding="utf-8") if "\"path\"" in l]
r=rows[int(sys.argv[2])-1]
print("path="+r["path"])
for n,v in r["fields"]: print(n+"="+v)' "$work/reports" "$1"
}
# Report N carries this code, text and system, the six fields in their order.
check_report() { # n code message sys_os
    local fields names
    fields=$(report_fields "$1")
    names=$(printf '%s\n' "$fields" | sed -n '2,$s/=.*//p' | tr '\n' ' ')
    [ "$names" = "sys_os sys_lang err_code err_message net_version machine_code " ] ||
        fail "report $1 has the fields $names"
    grep -qx "path=/api/buryingpoint/recordErrlogByCheckapp" <<<"$fields" || fail "report $1: $(head -n1 <<<"$fields")"
    grep -qx "err_code=$2" <<<"$fields" || fail "report $1: $(grep err_code <<<"$fields")"
    grep -qx "err_message=$3" <<<"$fields" || fail "report $1: $(grep err_message <<<"$fields")"
    grep -qx "sys_lang=Chinese" <<<"$fields" || fail "report $1: $(grep sys_lang <<<"$fields")"
    grep -qx "sys_os=$4" <<<"$fields" || fail "report $1: $(grep sys_os <<<"$fields")"
    grep -Eqx "machine_code=[0-9a-f]{32}" <<<"$fields" || fail "report $1: $(grep machine_code <<<"$fields")"
}

make_ca trusted
make_ca untrusted
trust_ca trusted
start_server trusted

# ---- A fresh drive C: as far as the installer is concerned.
rm -rf "$drive/Setup" "$drive/vendor" "$drive/handed"
rm -f "$drive"/{tavu.7z,InstallPatch.exe,donet.exe,checktest.xml,net4.5.2.exe,KB2533623.cab}
rm -f "$drive/ProgramData/log.ini" "$drive/ProgramData/time.ini" "$temp"/in_log_*.txt
mkdir -p "$drive/ProgramData"
[ "$mode" = network ] && rm -f "$temp/skip.txt" || touch "$temp/skip.txt"
state=$work/state
mkdir -p "$state"
state_windows=$(windows_path "$state")
gate=$work/gate
[ "$mode" = restart-gate ] ||
    reg add 'HKCU\Software\Wine\AppDefaults\orlen-installer.exe' /v Version /d win10 /f

log() { cat "$temp"/in_log_*.txt 2>/dev/null | iconv -f GBK -t UTF-8 2>/dev/null || true; }
in_log() { log | grep -qF "$1"; }
log_count() {
    local n
    n=$(log | grep -cF -- "$1") || true
    echo "${n:-0}"
}
called() { count_in "^$1" "$state/calls.log"; }

# Programs of the run's names that are not the run's: another vendor's
# installer at work, started before the run from its own folder.
foreign=()
start_foreign() {
    local name
    wanted=$#
    mkdir -p "$drive/vendor" "$work/vendor-state"
    for name in "$@"; do
        cp "$ORLEN_SETUP_STANDIN" "$drive/vendor/$name"
        ORLEN_STANDIN_STATE=$(windows_path "$work/vendor-state") ORLEN_STANDIN_SETUP_MS=600000 \
            "$WINE" "C:\\vendor\\$name" >/dev/null 2>&1 </dev/null &
        foreign+=($!)
        pids+=($!)
    done
    vendor_started() { [ "$(count_in . "$work/vendor-state/setup.txt")" -ge "$wanted" ]; }
    wait_for vendor_started || fail "the other vendor's programs did not start"
}
foreign_alive() {
    local p
    for p in "${foreign[@]}"; do kill -0 "$p" 2>/dev/null || fail "a program of another folder was ended"; done
}

installer=
# The report's runs keep Wine's own account of their TLS connections (a few
# hundred kilobytes), shown by fail().
trace=-all
[ "$mode" != network ] || trace=-all,err+all,trace+secur32,trace+chain
start_installer() { # extra environment
    # The run's Setup.exe stays long enough to be seen, and not much longer.
    env LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 ORLEN_STANDIN_STATE="$state_windows" ORLEN_STANDIN_SETUP_MS=5000 \
        WINEDEBUG="$trace" "$@" "$WINE" "$exe" >/dev/null 2>>"$work/wine-trace.txt" </dev/null &
    installer=$!
    pids+=("$installer")
    class=$(basename "$exe")
    wait_for find_main || fail "no window"
}
# Starts a run with the check button; waits for the run's first log line.
click_check() {
    local before
    before=$(log_count "开始释放文件")
    started() { [ "$(log_count "开始释放文件")" -gt "$before" ]; }
    press_check_until started || fail "the click started no run"
}
end_installer() { # expects the window open: its close button, exit code 0
    local code=0
    kill -0 "$installer" 2>/dev/null || fail "the installer ended by itself"
    close_main
    wait "$installer" || code=$?
    [ "$code" -eq 0 ] || fail "the installer ended with $code"
}
ends_by_itself() {
    local code=0
    wait_for ended || fail "the installer did not end"
    wait "$installer" || code=$?
    [ "$code" -eq 0 ] || fail "the installer ended with $code"
}
report_count() { [ "$(posts)" -ge "$1" ]; }
wait_report() { # n
    wait_for report_count "$1" || fail "no report $1"
}
shot() { python3 "$here/screen.py" "$DISPLAY" "$main" "$shots/fail-$mode.png" >/dev/null || true; }

# Holds the run in its checks, after the release, and replaces the released
# package with $1.
swap_package() {
    detecting() { [ "$(called donet.exe)" -ge 1 ]; }
    wait_for detecting || fail "the detector did not run"
    [ -f "$drive/tavu.7z" ] || fail "no package released"
    cp "$1" "$drive/tavu.7z"
    touch "$gate"
}
# Setup/Setup.exe and, after it, Setup/zz-data.bin, stored (not packed).
make_package() { # out setup-file
    rm -rf "$work/tree"
    mkdir -p "$work/tree/Setup"
    cp "$2" "$work/tree/Setup/Setup.exe"
    head -c 524288 /dev/urandom >"$work/tree/Setup/zz-data.bin"
    (cd "$work/tree" && "$ORLEN_7ZZ" a -mx0 -ms=off "$1" Setup >/dev/null)
}

case "$mode" in
network)
    start_installer
    # Through a server whose certificate the prefix does not trust: nothing.
    start_server untrusted
    click_check
    wait_for in_log "请求错误:" || fail "no report was tried"
    ! in_log "net版本" || fail "the run went past the network row"
    [ "$(posts)" -eq 0 ] || fail "the untrusted server received a report"
    grep -q '"tls"' "$work/reports" || fail "the program never reached the untrusted server"
    [ ! -e "$drive/ProgramData/log.ini" ] || fail "an undelivered report was remembered"
    # The trusted server receives the identical failure's report, once.
    start_server trusted
    click_check
    wait_report 1
    check_report 1 2.1 "网络检测不通过！" "win10 64位"
    grep -qx "net_version=" <<<"$(report_fields 1)" || fail "a .NET version before the .NET step"
    remembered() { [ "$(cat "$drive/ProgramData/log.ini" 2>/dev/null)" = "2.1-网络检测不通过！" ]; }
    wait_for remembered || fail "log.ini: $(cat "$drive/ProgramData/log.ini" 2>/dev/null)"
    in_log "请求服务器结果:" || fail "the answer was not logged"
    shot
    # The network row is the solution link now.
    printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$work/opened" >"$work/browser"
    chmod +x "$work/browser"
    reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/browser" /f
    xdotool mousemove --window "$main" 530 213 click 1
    opened() { [ -s "$work/opened" ]; }
    wait_for opened || fail "the network row opened nothing"
    [ "$(cat "$work/opened")" = "$ORLEN_SOLUTION_URL" ] || fail "opened $(cat "$work/opened")"
    # The same failure once more: no second report.
    requests=$(log_count "请求")
    click_check
    checked() { [ "$(log_count "线程检测架构:")" -ge 3 ]; }
    wait_for checked || fail "the third run did not check the system"
    sleep 5
    [ "$(posts)" -eq 1 ] || fail "the identical failure was reported again"
    [ "$(log_count "请求")" -eq "$requests" ] || fail "a report of the identical failure was tried"
    end_installer
    ;;
dotnet-install)
    start_foreign Setup.exe net4.5.2.exe
    printf '3.5 3.5.30729.4926\n' >"$state/dotnet.txt"
    start_installer ORLEN_STANDIN_SETUP_HANDOVER='C:\handed'
    click_check
    ends_by_itself
    [ "$(called "net4.5.2.exe /q /norestart")" -eq 1 ] || fail "the .NET installer ran $(called net4.5.2.exe) times"
    [ "$(called donet.exe)" -eq 2 ] || fail "the detector ran $(called donet.exe) times"
    in_log 'net版本: "3500"' || fail "the first detection did not read 3500"
    in_log 'net版本: "4520"' || fail "the detection after the installation did not read 4520"
    [ "$(tr '\n' ' ' <"$state/setup.txt" 2>/dev/null)" = "C:/Setup C:/handed " ] ||
        fail "Setup.exe started from: $(cat "$state/setup.txt" 2>/dev/null)"
    [ "$(posts)" -eq 0 ] || fail "a report was sent"
    foreign_alive
    ;;
dotnet-fail)
    printf '3.5 3.5.30729.4926\n' >"$state/dotnet.txt"
    start_installer ORLEN_STANDIN_NET_INSTALL=fail
    click_check
    wait_report 1
    check_report 1 3.1 ".net安装失败!" "win10 64位"
    # The last number reported: the registry route's, after the detector's 3500.
    grep -Eqx "net_version=[0-9]+" <<<"$(report_fields 1)" || fail "$(report_fields 1 | grep net_version)"
    [ "$(called "net4.5.2.exe /q /norestart")" -eq 1 ] || fail "the .NET installer ran $(called net4.5.2.exe) times"
    [ "$(called donet.exe)" -eq 2 ] || fail "the detector ran $(called donet.exe) times"
    [ ! -e "$drive/Setup" ] || fail "extracted after the .NET failure"
    shot
    end_installer
    ;;
setup-not-running)
    start_foreign Setup.exe
    printf 'not a program\r\n' >"$work/not-a-program"
    make_package "$work/nostart.7z" "$work/not-a-program"
    start_installer ORLEN_STANDIN_DONET_GATE="$(windows_path "$gate")"
    click_check
    swap_package "$work/nostart.7z"
    wait_report 1
    check_report 1 3.3 "仿真环境检测失败!" "win10 64位"
    in_log '启动文件: "C:/' || fail "no start of Setup.exe"
    in_log "启动失败:" || fail "the start did not fail"
    [ -f "$drive/Setup/Setup.exe" ] || fail "the package was not extracted"
    [ ! -e "$state/setup.txt" ] || fail "a setup program of the run started"
    foreign_alive
    shot
    end_installer
    foreign_alive
    ;;
damaged)
    make_package "$work/damaged.7z" "$ORLEN_SETUP_STANDIN"
    # One byte of the data file, which ends where the header starts.
    python3 -c 'import struct,sys
p=sys.argv[1]; b=bytearray(open(p,"rb").read())
at=32+struct.unpack_from("<Q",b,12)[0]-2000; b[at]^=0x55; open(p,"wb").write(b)' "$work/damaged.7z"
    ! "$ORLEN_7ZZ" t "$work/damaged.7z" >/dev/null 2>&1 || fail "the damaged package tests whole"
    start_installer ORLEN_STANDIN_DONET_GATE="$(windows_path "$gate")"
    click_check
    swap_package "$work/damaged.7z"
    wait_report 1
    check_report 1 3.3 "仿真环境检测失败!" "win10 64位"
    in_log "解压失败:" || fail "the extraction did not fail"
    ! in_log "启动文件:" || fail "a setup program was started"
    [ ! -e "$state/setup.txt" ] || fail "Setup.exe ran"
    [ ! -e "$drive/tavu.7z" ] || fail "the package was left on drive C:"
    end_installer
    ;;
restart-gate)
    windows_key='HKLM\System\CurrentControlSet\Control\Windows'
    nt_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
    reg add "$windows_key" /v CSDVersion /t REG_DWORD /d 256 /f
    for view in /reg:64 /reg:32; do
        reg add "$nt_key" /v CSDVersion /d "Service Pack 1" /f $view
        reg add "$nt_key" /v CurrentBuildNumber /d 7601 /f $view
        reg add "$nt_key" /v CurrentBuild /d 7601 /f $view
    done
    start_installer
    click_check
    wait_for find_box || fail "no restart box after the patch"
    [ -f "$state/patch.txt" ] || fail "the update was not installed"
    marker=$drive/ProgramData/time.ini
    [ -s "$marker" ] || fail "no restart marker"
    wait_report 1
    check_report 1 3.0 "" "win7 64位"
    close_box
    end_installer
    # Started again before a restart: the click only asks for one.
    start_installer
    press_check_until find_box || fail "no box at the refused click"
    close_box
    [ "$(log_count "开始释放文件")" -eq 1 ] || fail "a run started before the restart"
    [ -s "$marker" ] || fail "the marker went"
    # The computer started after the marker: the run goes through.
    printf '2000-01-01 00:00:00' >"$marker"
    click_check
    ends_by_itself
    [ ! -e "$marker" ] || fail "the marker stayed"
    [ "$(cat "$state/setup.txt" 2>/dev/null)" = "C:/Setup" ] || fail "Setup.exe did not start after the restart"
    [ "$(posts)" -eq 1 ] || fail "$(posts) reports"
    ;;
old-setup)
    # Too deep for any path to its bottom: nothing removes it by path.
    python3 -c 'import os,sys
fd=os.open(sys.argv[1],os.O_RDONLY)
for _ in range(25):
    os.mkdir("x"*200,dir_fd=fd); n=os.open("x"*200,os.O_RDONLY,dir_fd=fd); os.close(fd); fd=n' \
        "$(mkdir -p "$drive/Setup" && echo "$drive/Setup")"
    start_installer
    click_check
    wait_for find_box || fail "no box"
    wait_report 1
    # Before the checks: no system description yet.
    check_report 1 "" "" ""
    [ "$(log_count "清空旧目录")" -eq 6 ] || fail "$(log_count "清空旧目录") attempts"
    ! in_log "目标文件：" || fail "released after the cleanup failed"
    [ ! -e "$drive/tavu.7z" ] || fail "the package was released"
    shot
    close_box
    end_installer
    ;;
unwritable)
    chattr +i "$drive" || fail "chattr +i cannot make drive C: unwritable here"
    immutable=1
    start_installer
    click_check
    wait_for find_box || fail "no box"
    [ "$(log_count '"C:/InstallPatch.exe" : false -- "C://tavu.7z" : false')" -eq 6 ] ||
        fail "not six failed attempts"
    shot
    close_box
    sleep 2
    [ "$(posts)" -eq 0 ] || fail "a report was sent"
    end_installer
    ;;
*)
    echo "usage: $0 network|dotnet-install|dotnet-fail|setup-not-running|damaged|restart-gate|old-setup|unwritable EXE SHOTDIR" >&2
    exit 2
    ;;
esac
echo "$mode: passed"
