#!/bin/sh
# dllbeside.sh TOOL DLL: lib7z-tool.exe takes 7z.dll from its own folder only.
# Run from a current folder that holds a 7z.dll, a copy of the tool without
# one beside it must fail to load the library; with one beside it, it lists.
# Needs WINEPREFIX and WINE.
set -eu
: "${WINEPREFIX:?}" "${WINE:?}"
tool=$1
dll=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/alone" "$work/current"
cp "$tool" "$work/alone/lib7z-tool.exe"
cp "$dll" "$work/current/7z.dll"
printf 'beside\n' >"$work/current/item.txt"
(cd "$work/current" && 7zz a -bso0 -bsp0 ../a.7z item.txt)
archive="Z:$(echo "$work/a.7z" | tr / '\\')"

# Alone: the 7z.dll of the current folder must not be taken.
cd "$work/current"
if "$WINE" "$work/alone/lib7z-tool.exe" list "$archive" >"$work/out" 2>"$work/err"; then
    echo "FAIL: listed with the current folder's 7z.dll:"
    cat "$work/out"
    exit 1
fi
tr -d '\r' <"$work/err"
if grep -q 'item.txt' "$work/out"; then
    echo "FAIL: the archive was read"
    exit 1
fi
# The tool did start and said why it could not go on.
grep -q 'Could not load codecs' "$work/err" || { echo "FAIL: no word of the missing library"; exit 1; }

# Beside it: the same call lists the archive.
cp "$dll" "$work/alone/7z.dll"
"$WINE" "$work/alone/lib7z-tool.exe" list "$archive" | tr -d '\r' >"$work/out"
grep -q ' item.txt$' "$work/out" || { echo "FAIL: not listed with 7z.dll beside the tool"; cat "$work/out"; exit 1; }
echo "7z.dll taken from the tool's folder only"
