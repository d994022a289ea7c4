"""The plain pieces of writing a prepared folder that need no array code: whole-file and
JSON writes, the texture size and the error a malformed export raises. The cache check of a
second open imports only these, so it starts without NumPy."""

import json

TEXTURE_SIZE = 512


class ExportError(Exception):
    """One English sentence about a malformed export."""


def write_whole(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_json(path, value):
    write_whole(path, (json.dumps(value, indent=1, ensure_ascii=False) + "\n").encode("utf-8"))
