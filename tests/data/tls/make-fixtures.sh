#!/usr/bin/env bash
# Remakes the TLS fixtures of the TDS test server: a throwaway certificate authority, a server
# certificate it signed for 127.0.0.1 and localhost with that server's key, and a second,
# unrelated authority. TEST ONLY: the server key is public in this repository and protects
# nothing; the authorities' keys live only in a temporary folder and are thrown away.
set -euo pipefail
cd "$(dirname "$0")"
secrets=$(mktemp -d)
trap 'rm -rf "$secrets"' EXIT

authority() { # name subject
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 36500 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$secrets/$1.key" -out "$1.pem" 2>/dev/null
}
authority test-ca "TDS test server throwaway CA"
authority other-ca "Unrelated throwaway CA"

openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
    -keyout test-server-key.pem -out "$secrets/server.csr" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature,keyEncipherment \
    extendedKeyUsage=serverAuth subjectAltName=IP:127.0.0.1,DNS:localhost >"$secrets/server.ext"
openssl x509 -req -in "$secrets/server.csr" -CA test-ca.pem -CAkey "$secrets/test-ca.key" -CAcreateserial \
    -CAserial "$secrets/serial" -sha256 -days 36500 -extfile "$secrets/server.ext" -out test-server.pem 2>/dev/null

# The independent check: the server certificate chains to its authority and to no other.
openssl verify -CAfile test-ca.pem test-server.pem >/dev/null
! openssl verify -CAfile other-ca.pem test-server.pem >/dev/null 2>&1
