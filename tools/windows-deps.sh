#!/usr/bin/env bash
# Builds what the 32-bit Windows program needs from Debian's own source
# packages, once, into a cache outside the build folder:
#   Qt 5.15 static for i686-w64-mingw32 (Core, Gui, Widgets, Network; Windows
#   platform plugin, Vista style, GIF/ICO/JPEG; TLS through Schannel)
#   7-Zip's archive code (i686) from the 7-Zip source package, as a static
#   library linked into the programs (tools/7zip-archive.mak says what is in it)
# Each result sits in a folder named after its source version and a hash of
# the options it was built with; a later run with the same versions and
# options only prints where they are.
#
#   tools/windows-deps.sh    build what is missing, then print two lines:
#                              qt=<Qt prefix>
#                              7z=<path of lib7zip-archive.a>
#
# The versions are those of the installed Linux packages (qtbase5-dev, 7zip),
# so the Windows build uses the same Qt and 7-Zip as the native one.
# Cache: $ORLEN_WINDEPS_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/orlen.
# Progress goes to stderr; the build logs stay in the cache's work folder
# when a build fails.
set -euo pipefail

triplet=i686-w64-mingw32
cache=${ORLEN_WINDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orlen}
jobs=${ORLEN_WINDEPS_JOBS:-2}

# Bump when a recipe changes in a way the options below do not show.
qt_recipe=1
sevenzip_recipe=2
here=$(cd "$(dirname "$0")" && pwd)
sevenzip_makefile=$here/7zip-archive.mak

qt_options=(-opensource -confirm-license -static -static-runtime -release -optimize-size
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-fontconfig -no-freetype
    -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -schannel -no-openssl
    -no-direct2d -no-feature-vulkan -no-feature-sql -no-feature-testlib -no-feature-concurrent
    -no-feature-printer -no-feature-xml -no-feature-bearermanagement)

sevenzip_options=(IS_MINGW=1 MSYSTEM=1 IS_X86=1 USE_ASM= MY_ARCH=
    CROSS_COMPILE=$triplet- CC=$triplet-gcc-posix CXX=$triplet-g++-posix
    RC=$triplet-windres CFLAGS_WARN_WALL=-Wall O=b/mingw_x86)

say() { echo "windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

source_version() {
    local v
    v=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null) ||
        die "package $1 is not installed (its version picks the source to build)"
    echo "$v"
}

hash_of() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }

need_tools() {
    local missing=() t
    for t in "$triplet-gcc-posix:gcc-mingw-w64-i686-posix" "$triplet-g++-posix:g++-mingw-w64-i686-posix" \
             "$triplet-windres:binutils-mingw-w64-i686" "dpkg-source:dpkg-dev" "make:make" "perl:perl" \
             "g++:g++"; do
        command -v "${t%%:*}" >/dev/null || missing+=("${t#*:}")
    done
    [ -f /usr/include/wine/wine/windows/wintab.h ] || missing+=(libwine-dev)
    [ ${#missing[@]} -eq 0 ] || die "missing packages: ${missing[*]}"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get source needs deb-src entries; add them beside the Debian archive's
# deb entries when there are none.
ensure_deb_src() {
    local package=$1 version=$2
    if apt-cache showsrc --only-source "$package" 2>/dev/null | grep -qx "Version: $version"; then
        return
    fi
    local list=/etc/apt/sources.list.d/orlen-deb-src
    if [ ! -e "$list.sources" ] && [ ! -e "$list.list" ]; then
        local stanzas lines
        stanzas=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | perl -00 -ne '
            next unless /^Types:.*\bdeb\b/m && !/^Types:.*deb-src/m;
            next unless /debian-archive-keyring|\bdeb\.debian\.org|\bsecurity\.debian\.org/;
            next if /^Enabled:\s*no/mi;
            s/^Types:.*$/Types: deb-src/m; s/\n*$/\n\n/; print')
        lines=$(cat /etc/apt/sources.list 2>/dev/null | perl -ne 'print "deb-src$1\n" if /^deb(\s.*debian\.org.*)$/')
        [ -n "$stanzas$lines" ] || die "no Debian archive entry found to add a deb-src entry beside"
        say "adding deb-src entries for the Debian archive"
        [ -z "$stanzas" ] || printf '%s\n' "$stanzas" | as_root tee "$list.sources" >/dev/null
        [ -z "$lines" ] || printf '%s\n' "$lines" | as_root tee "$list.list" >/dev/null
    fi
    as_root apt-get update -q >&2
    apt-cache showsrc --only-source "$package" | grep -qx "Version: $version" ||
        die "source package $package $version is not in the archive"
}

fetch_source() {
    local package=$1 version=$2 into=$3
    ensure_deb_src "$package" "$version"
    rm -rf "$into"
    mkdir -p "$into"
    (cd "$into" && apt-get source -q --only-source "$package=$version" >&2)
    find "$into" -mindepth 1 -maxdepth 1 -type d | head -n1
}

build_qt() {
    local prefix=$1 work=$2 src log
    src=$(fetch_source qtbase-opensource-src "$qt_version" "$work/src")
    # Debian's source drops the Wintab headers that the Windows platform
    # plugin includes; Wine ships them. A wrapper supplies what Wine's
    # wintab.h takes from Wine's own headers and what Qt takes from the
    # original header (the API calling convention).
    local wintab=$src/src/3rdparty/wintab
    mkdir -p "$wintab"
    cp /usr/include/wine/wine/windows/wintab.h "$wintab/wine-wintab.h"
    cp /usr/include/wine/wine/windows/pktdef.h "$wintab/"
    cat >"$wintab/wintab.h" <<'EOF'
#ifdef UNICODE
#define DECL_WINELIB_TYPE_AW(type) typedef type##W type;
#else
#define DECL_WINELIB_TYPE_AW(type) typedef type##A type;
#endif
#include "wine-wintab.h"
#ifndef API
#define API WINAPI
#endif
EOF
    # The installed link lines name Secur32 and Crypt32; MinGW's import
    # libraries are lower case, and this file system tells the difference.
    sed -i 's/-lSecur32/-lsecur32/g; s/-lCrypt32/-lcrypt32/g' "$src/src/network/ssl/ssl.pri"
    # The plain compiler names are the -posix variants' alternatives; make the
    # choice explicit with a folder of links first on PATH.
    mkdir -p "$work/bin"
    local t
    for t in gcc g++; do ln -sf "$(command -v $triplet-$t-posix)" "$work/bin/$triplet-$t"; done
    mkdir -p "$work/build"
    log=$work/qt-build.log
    say "Qt $qt_version: configure (log: $log)"
    (cd "$work/build" && PATH="$work/bin:$PATH" "$src/configure" -prefix "$prefix" \
        -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet- "${qt_options[@]}") >"$log" 2>&1 ||
        { tail -n 40 "$log" >&2; die "Qt configure failed"; }
    say "Qt $qt_version: build with $jobs jobs (about 15 minutes on 2 idle cores)"
    (cd "$work/build" && PATH="$work/bin:$PATH" make -j"$jobs" sub-src && make install) >>"$log" 2>&1 ||
        { tail -n 40 "$log" >&2; die "Qt build failed"; }
    [ -f "$prefix/lib/cmake/Qt5Widgets/Qt5WidgetsConfig.cmake" ] || die "Qt installed no CMake files in $prefix"
    [ -f "$prefix/plugins/platforms/libqwindows.a" ] || die "Qt built no Windows platform plugin"
}

build_7z() {
    local out=$1 work=$2 src log bundle lib
    src=$(fetch_source 7zip "$sevenzip_version" "$work/src")
    log=$work/7z-build.log
    # A bundle of our own beside 7-Zip's, built with its rules.
    bundle=$src/CPP/7zip/Bundles/OrlenArchive
    mkdir -p "$bundle"
    cp "$sevenzip_makefile" "$bundle/makefile.gcc"
    cp "$src/CPP/7zip/Bundles/Format7zR/StdAfx.h" "$bundle/"
    say "7-Zip $sevenzip_version: build the static archive library (log: $log)"
    (cd "$bundle" && make -j"$jobs" -f makefile.gcc "${sevenzip_options[@]}") >"$log" 2>&1 ||
        { tail -n 40 "$log" >&2; die "7-Zip build failed"; }
    lib=$bundle/b/mingw_x86/lib7zip-archive.a
    [ -f "$lib" ] || die "the 7-Zip build left no $lib"
    mkdir -p "$out"
    # Debug sections only; the symbols stay for the link.
    $triplet-strip --strip-debug -o "$out/lib7zip-archive.a" "$lib"
}

# One cache entry: built into its final folder (Qt's prefix is fixed at
# configure time), counted only once its stamp is written.
ensure_entry() {
    local name=$1 builder=$2 entry=$cache/$1
    if [ -f "$entry/.complete" ]; then
        return
    fi
    local work=$cache/work-$name
    rm -rf "$entry" "$work"
    mkdir -p "$entry" "$work"
    local started=$SECONDS
    "$builder" "$entry" "$work"
    date -u +%FT%TZ >"$entry/.complete"
    say "$name: built in $((SECONDS - started)) s"
    rm -rf "$work"
}

qt_version=$(source_version qtbase5-dev)
sevenzip_version=$(source_version 7zip)
qt_entry=qt-$qt_version-$(hash_of "$qt_recipe" "$triplet" "${qt_options[@]}")
sevenzip_entry=7z-$sevenzip_version-$(hash_of "$sevenzip_recipe" "${sevenzip_options[@]}" \
    "$(sha256sum <"$sevenzip_makefile")")

if [ ! -f "$cache/$qt_entry/.complete" ] || [ ! -f "$cache/$sevenzip_entry/.complete" ]; then
    need_tools
fi
ensure_entry "$sevenzip_entry" build_7z
ensure_entry "$qt_entry" build_qt
echo "qt=$cache/$qt_entry"
echo "7z=$cache/$sevenzip_entry/lib7zip-archive.a"
