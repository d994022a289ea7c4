"""Turns parsed export values into arrays and numbers.

Hex lists hold the little-endian bytes of their items as hexadecimal text. A compressed
("Zip") list holds, as hexadecimal text, a 12-byte head ("ZIP" and one letter, the size of
the data, the size of the compressed stream, both u32) and then the zlib stream of the data;
a stream without that head is accepted too. A Hex list whose text begins with ZIPB or ZIPC
holds the zlib stream in the text forms of vrscene_lists. Integer lists are 32-bit signed, float, vector
and colour lists 32-bit floats (three per vector, three per colour).

Transforms are Transform(Matrix(Vector(a), Vector(b), Vector(c)), Vector(offset)): the three
Vectors are the images of the x, y and z axes, so a point p goes to
p.x * a + p.y * b + p.z * c + offset. transform_rows returns it as the 3 x 4 row-major
matrix [a b c offset] (columns).
"""

import struct
import zlib

import numpy as np

from vrscene_lists import PackedListError, is_packed, unpack
from vrscene_parse import Call, HexList, NumberList, Ref


class ValueError_(Exception):
    """A value of the export that cannot be used; one English sentence."""


_ITEM = {"int": ("<i4", 1), "float": ("<f4", 1), "vector": ("<f4", 3), "color": ("<f4", 3)}


def hex_bytes(item):
    if is_packed(item.text):
        try:
            return unpack(item.text)
        except PackedListError as e:
            raise ValueError_(str(e))
    try:
        data = bytes.fromhex(item.text)
    except ValueError:
        raise ValueError_("a hexadecimal list holds characters that are not hexadecimal digits")
    if not item.zipped:
        return data
    if data[:3] == b"ZIP" and len(data) >= 12:
        size, packed = struct.unpack_from("<II", data, 4)
        stream = data[12:12 + packed]
    else:
        size, stream = None, data
    try:
        out = zlib.decompress(stream)
    except zlib.error:
        raise ValueError_("a compressed list does not hold a valid zlib stream")
    if size is not None and len(out) != size:
        raise ValueError_("a compressed list unpacks to %d bytes, its head says %d" % (len(out), size))
    return out


def array(value, kind=None):
    """The items of a list value as a NumPy array: (n,) for int and float lists, (n, 3) otherwise."""
    if value is None:
        return None
    if isinstance(value, NumberList):
        return value.values
    if isinstance(value, HexList):
        dtype, width = _ITEM[value.kind]
        data = hex_bytes(value)
        if len(data) % (4 * width):
            raise ValueError_("a %s list has %d bytes, not a whole number of items" % (value.kind, len(data)))
        a = np.frombuffer(data, dtype=dtype)
        return a.reshape(-1, width) if width > 1 else a
    if isinstance(value, Call) and value.word in ("List", ""):
        return np.array([number(v) for v in value.args], dtype=np.float64)
    raise ValueError_("a list was expected")


def number(value, default=0.0):
    if isinstance(value, bool):
        return float(value)
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, Call) and value.word == "interpolate" and value.args:
        first = value.args[0]
        if isinstance(first, Call) and len(first.args) >= 2:
            return number(first.args[1], default)
    return default


def within(v, lo, hi):
    """v limited to lo..hi, rounded to six places, for a project word of that range."""
    return round(min(max(float(v), lo), hi), 6)


def colour(value, default=None):
    """(r, g, b) of a Color, AColor or a plain number; None for anything else (a texture)."""
    if isinstance(value, tuple) and len(value) >= 3:
        return tuple(float(c) for c in value[:3])
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return (float(value),) * 3
    if isinstance(value, Call) and value.word == "interpolate":
        first = value.args[0] if value.args else None
        if isinstance(first, Call) and len(first.args) >= 2:
            return colour(first.args[1], default)
    return default


def vector(value, default=(0.0, 0.0, 0.0)):
    if isinstance(value, tuple) and len(value) == 3:
        return value
    return default


def transform_rows(value):
    """The 3 x 4 row-major matrix of a transform value, or None when it is not one."""
    if isinstance(value, Call) and value.word == "interpolate" and value.args:
        first = value.args[0]
        return transform_rows(first.args[1]) if isinstance(first, Call) and len(first.args) >= 2 else None
    if isinstance(value, Call) and value.word == "TransformHex" and value.args and isinstance(value.args[0], str):
        return _transform_hex(value.args[0])
    if not (isinstance(value, Call) and value.word == "Transform" and len(value.args) == 2):
        return None
    m, offset = value.args
    if not (isinstance(m, Call) and m.word == "Matrix" and len(m.args) == 3):
        return None
    columns = [vector(c, None) for c in m.args]
    offset = vector(offset, None)
    if any(c is None for c in columns) or offset is None:
        return None
    return np.array([[columns[0][i], columns[1][i], columns[2][i], offset[i]] for i in range(3)], dtype=np.float64)


def _transform_hex(text):
    try:
        data = bytes.fromhex(text)
    except ValueError:
        return None
    if len(data) >= 60:  # nine floats of the matrix, three doubles of the offset
        m = struct.unpack_from("<9f", data, 0)
        o = struct.unpack_from("<3d", data, 36)
    elif len(data) >= 48:
        m = struct.unpack_from("<9f", data, 0)
        o = struct.unpack_from("<3f", data, 36)
    else:
        return None
    return np.array([[m[0], m[3], m[6], o[0]], [m[1], m[4], m[7], o[1]], [m[2], m[5], m[8], o[2]]], dtype=np.float64)


def ref_name(value):
    return value.name if isinstance(value, Ref) else None


def refs(value):
    """Names referred to by a List(...) of plugins (None entries for non-references)."""
    if isinstance(value, Call):
        return [v.name if isinstance(v, Ref) else None for v in value.args]
    return []
