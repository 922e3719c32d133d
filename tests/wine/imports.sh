#!/bin/sh
# imports.sh OBJDUMP EXE: the program imports directly only DLLs that Windows
# always takes from its system folder: the known DLLs of Windows 7 SP1 and of
# Windows 10 alike (32-bit processes). Every other DLL must be delay-loaded
# (cmake/delayload.cmake), or Windows would look for it beside the program
# first. Prints "imports only known DLLs" and the table of imports.
set -eu
objdump=$1 exe=$2

# Windows 10's list of known DLLs without those Windows 7 lacks (combase,
# coml2, gdiplus, shcore); ntdll is always the system's.
known="advapi32 clbcatq comdlg32 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt
normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shell32 shlwapi user32
wldap32 ws2_32 ntdll"

imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: *//p' | tr -d '\r' |
          tr 'A-Z' 'a-z' | sed 's/\.dll$//' | sort -u)
[ -n "$imports" ] || { echo "FAIL: no import table read from $exe"; exit 1; }
bad=""
for dll in $imports; do
    status=unknown
    for k in $known; do
        [ "$dll" != "$k" ] || { status=known; break; }
    done
    printf '%-10s %s\n' "$dll" "$status"
    [ $status = known ] || bad="$bad $dll"
done
[ -z "$bad" ] || { echo "FAIL: imported directly, not known on every release:$bad"; exit 1; }
echo "imports only known DLLs"
