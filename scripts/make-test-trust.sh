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
# Code signing: a throwaway root "Halcyte Test Code Signing Root" (its key stays here for the
# tests that sign installers), the publisher "Halcyte Test Publisher" under it, the roots
# the build trusts for installers (codesign-roots.pem) and the accepted publisher names
# (publishers.txt, at most four lines).
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
if [ ! -s "$folder/codesign-root.pem" ] || [ ! -s "$folder/codesign-root.key" ]; then
  openssl req -x509 "${ec[@]}" -keyout "$folder/codesign-root.key" -out "$folder/codesign-root.pem" -days 3650 \
    -subj "/CN=Halcyte Test Code Signing Root" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  rm -f "$folder/test-publisher.pem"
fi
chmod 0600 "$folder/codesign-root.key"
if [ ! -s "$folder/test-publisher.pem" ] || [ ! -s "$folder/test-publisher.key" ]; then
  openssl req "${ec[@]}" -keyout "$folder/test-publisher.key" -out "$folder/test-publisher.csr" \
    -subj "/CN=Halcyte Test Publisher" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    > "$folder/test-publisher.ext"
  openssl x509 -req -in "$folder/test-publisher.csr" -CA "$folder/codesign-root.pem" \
    -CAkey "$folder/codesign-root.key" -CAcreateserial -days 3650 -extfile "$folder/test-publisher.ext" \
    -out "$folder/test-publisher.pem" 2>/dev/null
  rm -f "$folder/test-publisher.csr"
fi
chmod 0600 "$folder/test-publisher.key"
cp "$folder/codesign-root.pem" "$folder/codesign-roots.pem.new"
mv "$folder/codesign-roots.pem.new" "$folder/codesign-roots.pem"
[ -s "$folder/publishers.txt" ] || echo "Halcyte Test Publisher" > "$folder/publishers.txt"
