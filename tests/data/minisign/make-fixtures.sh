#!/usr/bin/env bash
# Remakes the signature fixtures with the real minisign tool (and the MinGW binutils). The secret keys live only in a
# temporary folder and are thrown away; only public keys and signatures are kept.
set -euo pipefail
cd "$(dirname "$0")"
secrets=$(mktemp -d)
trap 'rm -rf "$secrets"' EXIT

rm -f keyA.pub keyB.pub ./*.minisig
minisign -G -W -p keyA.pub -s "$secrets/keyA.key" >/dev/null
minisign -G -W -p keyB.pub -s "$secrets/keyB.key" >/dev/null

# The payload is an update as the launcher takes one: a Windows program (the fixture program of
# ../pe, linked without a time stamp), with data appended to it.
x86_64-w64-mingw32-as -o "$secrets/start.o" ../pe/start.s
x86_64-w64-mingw32-ld -s --no-insert-timestamp --entry=start --subsystem=windows -o "$secrets/program.exe" \
    "$secrets/start.o"
{
    cat "$secrets/program.exe"
    python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 131 + i // 251) & 0xff for i in range(20000)))'
} >payload.bin
: >empty.bin

sign() { # key file signature [extra minisign options]
    minisign -S -s "$secrets/$1.key" -m "$2" -x "$3" -t "file:$2 fixture" "${@:4}" >/dev/null
}
sign keyA payload.bin payload.bin.minisig
sign keyA payload.bin payload.bin.legacy.minisig -l
sign keyB payload.bin payload.bin.keyB.minisig
sign keyA empty.bin empty.bin.minisig

# The independent check: the tool itself accepts what the tests call good.
minisign -V -q -p keyA.pub -m payload.bin -x payload.bin.minisig
minisign -V -q -p keyA.pub -m payload.bin -x payload.bin.legacy.minisig
minisign -V -q -p keyB.pub -m payload.bin -x payload.bin.keyB.minisig
minisign -V -q -p keyA.pub -m empty.bin -x empty.bin.minisig
