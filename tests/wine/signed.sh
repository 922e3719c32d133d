#!/bin/sh
# signed.sh SIGN_SCRIPT EXE SHOT.png: the installer signed by the build's
# signing step (tools/sign-installer.sh) with a throwaway CA and code-signing
# certificate made here: osslsigncode verifies it against that CA; one byte
# changed inside the embedded setup package makes verification fail (the
# signature covers the payload); and the signed installer, alone in its
# folder, passes the whole run (run.sh happy). Needs WINEPREFIX and WINE.
# Prints "signed installer verified, tampering found, whole run passed".
set -eu
here=$(cd "$(dirname "$0")" && pwd)
sign=$1 exe=$2 shot=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { printf 'FAIL: %s\n' "$*"; exit 1; }
cd "$work"

# The password only ever in a file.
head -c 24 /dev/urandom | base64 >password.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Orlen test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Orlen test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
    -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password.txt -out signer.p12

mkdir app
cp "$exe" app/orlen-installer.exe
sh "$sign" app/orlen-installer.exe signer.p12 password.txt
osslsigncode verify -CAfile ca.pem app/orlen-installer.exe >verify.log 2>&1 ||
    { cat verify.log; fail "the signed installer does not verify"; }
grep -q "Number of verified signatures: 1" verify.log || { cat verify.log; fail "no verified signature"; }

# The setup package inside: the 7z archive whose start header's CRC holds
# (7-Zip's code in the program holds the bare signature too).
python3 - app/orlen-installer.exe tampered.exe <<'PY'
import struct, sys, zlib
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"7z\xbc\xaf\x27\x1c")
while at >= 0:
    crc, = struct.unpack_from("<I", data, at + 8)
    next_offset, next_size = struct.unpack_from("<QQ", data, at + 12)
    if zlib.crc32(bytes(data[at + 12:at + 32])) == crc and 0 < next_size and at + 32 + next_offset < len(data):
        break
    at = data.find(b"7z\xbc\xaf\x27\x1c", at + 1)
if at < 0:
    sys.exit("no embedded 7z archive found")
# A byte of the packed streams, between the start header and the end header.
data[at + 32 + next_offset // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
if osslsigncode verify -CAfile ca.pem tampered.exe >tampered.log 2>&1; then
    cat tampered.log
    fail "a changed byte of the payload still verifies"
fi
grep -q "MISMATCH" tampered.log || { cat tampered.log; fail "the change was not found as a digest mismatch"; }

bash "$here/run.sh" happy "$work/app/orlen-installer.exe" "$shot" >run.log 2>&1 || true
cat run.log
grep -q "whole run passed" run.log || fail "the signed installer's run failed"
echo "signed installer verified, tampering found, whole run passed"
