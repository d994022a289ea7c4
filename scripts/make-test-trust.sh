#!/usr/bin/env bash
# Makes an update trust folder for one build folder: two throwaway P-256 key pairs "T1" and
# "T2" and the default update host bases. The private halves stay in the folder (mode 0700)
# for the tests that sign manifests; a release build passes its own folder instead
# (-DHALCYTE_UPDATE_TRUST=…), which holds public keys only.
# Usage: make-test-trust.sh <folder>
set -euo pipefail
folder=$1
mkdir -p "$folder"
chmod 0700 "$folder"
: > "$folder/keys.txt.new"
for id in T1 T2; do
  [ -s "$folder/$id.pem" ] || openssl ecparam -name prime256v1 -genkey -noout -out "$folder/$id.pem" 2>/dev/null
  chmod 0600 "$folder/$id.pem"
  # The key as the 72-byte public blob: "ECS1", key length 32 (little-endian), then X and Y.
  blob=$( { printf 'ECS1\x20\x00\x00\x00'
            openssl ec -in "$folder/$id.pem" -pubout -outform DER 2>/dev/null | tail -c 64; } | base64 -w0)
  echo "$id $blob" >> "$folder/keys.txt.new"
done
mv "$folder/keys.txt.new" "$folder/keys.txt"
[ -s "$folder/hosts.txt" ] || printf '%s\n' https://updates.halcyte.example https://updates-fallback.halcyte.example \
  > "$folder/hosts.txt"
