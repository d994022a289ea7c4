"""The compressed list payloads an export writes inside its Hex list calls.

A list call such as ListVectorHex("ZIPB...") or ListIntHex("ZIPC...") holds, in place of
the hexadecimal bytes of its items, a zlib stream of them in text form. After the four
letters come sixteen hexadecimal digits, the little-endian bytes of two u32: the size of
the items' bytes and the size of the zlib stream. Then the stream itself:

    ZIPB   base-41 text: every two bytes (the first one low) are three characters of
           ALPHABET, least significant digit first; a last single byte is two characters.
    ZIPC   standard Base64 (RFC 4648), its padding optional.

Line breaks and blanks inside the text are skipped. unpack(text) returns the items' bytes,
or raises PackedListError with one English sentence.
"""

import base64
import binascii
import zlib

ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"
_DIGIT = {c: i for i, c in enumerate(ALPHABET)}
_HEAD = 4 + 16
MAGICS = ("ZIPB", "ZIPC")


class PackedListError(Exception):
    """A compressed list that cannot be read; one English sentence."""


def is_packed(text):
    return text[:4] in MAGICS


def base41_bytes(text):
    """The bytes of base-41 text (two bytes per three characters)."""
    try:
        digits = [_DIGIT[c] for c in text]
    except KeyError as e:
        raise PackedListError("a ZIPB list holds the character %r, which is not a base-41 digit" % e.args[0])
    if len(digits) % 3 == 1:
        raise PackedListError("a ZIPB list ends in a single base-41 digit, which holds no byte")
    out = bytearray()
    for i in range(0, len(digits) - 2, 3):
        value = digits[i] + 41 * digits[i + 1] + 1681 * digits[i + 2]
        if value > 0xFFFF:
            raise PackedListError("a ZIPB list holds a group of three base-41 digits above two bytes")
        out += bytes((value & 0xFF, value >> 8))
    if len(digits) % 3 == 2:
        value = digits[-2] + 41 * digits[-1]
        if value > 0xFF:
            raise PackedListError("a ZIPB list ends in two base-41 digits above one byte")
        out.append(value)
    return bytes(out)


def _u32(text):
    try:
        return int.from_bytes(bytes.fromhex(text), "little")
    except ValueError:
        raise PackedListError("the head of a compressed list is not hexadecimal")


def unpack(text):
    text = "".join(text.split())
    magic = text[:4]
    if magic not in MAGICS or len(text) < _HEAD:
        raise PackedListError("a compressed list is shorter than its head")
    size, packed = _u32(text[4:12]), _u32(text[12:20])
    body = text[_HEAD:]
    if magic == "ZIPB":
        stream = base41_bytes(body)
    else:
        try:
            stream = base64.b64decode(body + "=" * (-len(body) % 4), validate=True)
        except (binascii.Error, ValueError):
            raise PackedListError("a ZIPC list holds text that is not Base64")
    if len(stream) < packed:
        raise PackedListError("a compressed list holds %d bytes of its %d-byte stream" % (len(stream), packed))
    try:
        out = zlib.decompress(stream[:packed])
    except zlib.error:
        raise PackedListError("a compressed list does not hold a valid zlib stream")
    if len(out) != size:
        raise PackedListError("a compressed list unpacks to %d bytes, its head says %d" % (len(out), size))
    return out
