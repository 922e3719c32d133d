#!/bin/sh
# sign-installer.sh EXE PKCS12 PASSWORD_FILE [TIMESTAMP_URL]
# Signs EXE in place with Authenticode (SHA-256) using osslsigncode and the
# certificate and key of PKCS12, whose password osslsigncode reads from
# PASSWORD_FILE ("-": standard input), so that it never stands on a command
# line. With TIMESTAMP_URL an RFC 3161 time-stamp server countersigns.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 EXE PKCS12 PASSWORD_FILE [TIMESTAMP_URL]" >&2; exit 2; }
exe=$1 pkcs12=$2 password=$3 timestamp=${4:-}
signing="$exe.signing"
rm -f "$signing"
set -- sign -pkcs12 "$pkcs12" -readpass "$password" -h sha256 -n "Orlen安装程序" -in "$exe" -out "$signing"
[ -z "$timestamp" ] || set -- "$@" -ts "$timestamp"
if ! osslsigncode "$@" >"$signing.log" 2>&1; then
    cat "$signing.log" >&2
    rm -f "$signing" "$signing.log"
    echo "sign-installer: signing $exe failed" >&2
    exit 1
fi
rm -f "$signing.log"
mv -f "$signing" "$exe"
