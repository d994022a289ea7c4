#!/usr/bin/env python3
"""Signs update manifest texts with a P-256 private key, as the update service does.

Usage: sign_manifest.py <key.pem> <messages.json>
messages.json holds a JSON list of texts; standard output gets a JSON list of the base64
signatures (r then s, 32 bytes each, big-endian) over each text's UTF-8 bytes, in order.
"""
import base64
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature


def main():
    with open(sys.argv[1], "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    with open(sys.argv[2], "r", encoding="utf-8") as f:
        messages = json.load(f)
    signatures = []
    for text in messages:
        r, s = decode_dss_signature(key.sign(text.encode("utf-8"), ec.ECDSA(hashes.SHA256())))
        signatures.append(base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode("ascii"))
    json.dump(signatures, sys.stdout)


if __name__ == "__main__":
    main()
