#!/usr/bin/env python3
"""Writes V-Ray text exports (.vrscene) of test scenes.

A room is described by a small JSON file in world terms (metres, Z up):

    {"width": W, "height": H, "environment": [r, g, b],
     "camera": {"eye": [x, y, z], "target": [x, y, z], "fov": horizontal degrees},
     "materials": {"name": {"rgb": [r, g, b], "kind": "BRDFDiffuse" | "BRDFVRayMtl"}},
     "boxes": [{"name": N, "min": [x, y, z], "max": [x, y, z], "material": M}],
     "lights": [{"kind": "rect", "name": N, "centre": [..], "half": [hx, hy], "rgb": [..], "radiance": L},
                {"kind": "sphere", "name": N, "centre": [..], "radius": r, "rgb": [..], "radiance": L},
                {"kind": "omni", "name": N, "centre": [..], "rgb": [..], "intensity": I},
                {"kind": "sun", "name": N, "travel": [dx, dy, dz], "multiplier": m}]}

Rectangle lights face down (-z) with their half sides along x and y. Every box is a
placed instance of one shared unit-cube mesh. The same description is what the test
tree's reference writer (vrscene_room.cpp) turns into a scene folder directly, so the two
pictures agree only when the export is read right.

    vrscene_writer.py room ROOM.json                write the default room's description
    vrscene_writer.py write ROOM.json OUT.vrscene [--lists plain|hex|zip] [--meters-scale S]
                                                     [--up y] [--include]
    vrscene_writer.py grid OUT.vrscene --triangles N [--lists plain|hex|zip]
                                                     a flat grid of N triangles (benchmarks)

--meters-scale writes the export in a scene unit of S metres; --up y writes it Y-up;
--include puts the geometry into a second file that the first one includes.
"""

import argparse
import base64
import json
import math
import os
import struct
import sys
import zlib

import numpy as np

ROOM = {
    "width": 160, "height": 120,
    "environment": [0.3, 0.35, 0.45],
    "camera": {"eye": [0.6, 0.5, 1.4], "target": [3.0, 3.5, 0.6], "fov": 75.0},
    "materials": {
        "floor": {"rgb": [0.55, 0.4, 0.25], "kind": "BRDFVRayMtl"},
        "wall": {"rgb": [0.8, 0.78, 0.72], "kind": "BRDFDiffuse"},
        "red": {"rgb": [0.7, 0.1, 0.08], "kind": "BRDFVRayMtl"},
        "blue": {"rgb": [0.1, 0.2, 0.65], "kind": "BRDFDiffuse"},
    },
    "boxes": [
        {"name": "floor", "min": [0, 0, -0.1], "max": [4, 5, 0], "material": "floor"},
        {"name": "wall_back", "min": [0, 5, 0], "max": [4, 5.1, 2.6], "material": "wall"},
        {"name": "wall_left", "min": [-0.1, 0, 0], "max": [0, 5, 2.6], "material": "wall"},
        {"name": "wall_right", "min": [4, 0, 0], "max": [4.1, 5, 2.6], "material": "wall"},
        {"name": "box_a", "min": [1.0, 2.5, 0], "max": [1.8, 3.3, 0.8], "material": "red"},
        {"name": "box_b", "min": [2.4, 3.2, 0], "max": [3.0, 3.8, 1.4], "material": "blue"},
        {"name": "box_c", "min": [2.8, 1.6, 0], "max": [3.3, 2.1, 0.5], "material": "red"},
    ],
    "lights": [
        {"kind": "rect", "name": "ceiling_panel", "centre": [2.0, 2.5, 2.5], "half": [0.6, 0.4],
         "rgb": [1.0, 0.95, 0.85], "radiance": 6.0},
        {"kind": "sun", "name": "sun", "travel": [0.3, 0.5, -0.8], "multiplier": 1.0},
    ],
}

CUBE_POSITIONS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
CUBE_QUADS = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (3, 7, 6, 2), (0, 4, 7, 3), (1, 2, 6, 5)]
CUBE_TRIANGLES = [i for q in CUBE_QUADS for i in (q[0], q[1], q[2], q[0], q[2], q[3])]


# --- value text -------------------------------------------------------------------------
def num(v):
    return repr(float(v))


def vec(v):
    return "Vector(%s, %s, %s)" % tuple(num(c) for c in v)


def color(v):
    return "Color(%s, %s, %s)" % tuple(num(c) for c in v)


def transform(rows):
    """Transform text of a 3 x 4 matrix: the Vectors are its columns."""
    m = np.asarray(rows, dtype=np.float64)
    return "Transform(Matrix(%s, %s, %s), %s)" % (vec(m[:, 0]), vec(m[:, 1]), vec(m[:, 2]), vec(m[:, 3]))


def zip_payload(data):
    packed = zlib.compress(data)
    return b"ZIPB" + struct.pack("<II", len(data), len(packed)) + packed


# The text forms of compressed lists: base-41 digits (0-9, A-Z, a-e), two bytes to three
# characters, low digit first; or Base64.
BASE41 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"


def base41_text(data):
    out = []
    for i in range(0, len(data) - 1, 2):
        v = data[i] | (data[i + 1] << 8)
        out += [BASE41[v % 41], BASE41[v // 41 % 41], BASE41[v // 1681]]
    if len(data) % 2:
        out += [BASE41[data[-1] % 41], BASE41[data[-1] // 41]]
    return "".join(out)


def packed_text(data, form):
    """ZIPB (base-41) or ZIPC (Base64) text of a list's bytes, as an export writes it."""
    packed = zlib.compress(data)
    head = struct.pack("<II", len(data), len(packed)).hex().upper()
    body = base41_text(packed) if form == "zipb" else base64.b64encode(packed).decode("ascii")
    return ("ZIPB" if form == "zipb" else "ZIPC") + head + body


def vector_list(values, form):
    values = np.asarray(values, dtype="<f4").reshape(-1, 3)
    if form == "plain":
        return "ListVector(%s)" % ", ".join(vec(v) for v in values)
    data = values.tobytes()
    if form == "zip":
        return 'ListVectorZipHex("%s")' % zip_payload(data).hex().upper()
    if form in ("zipb", "zipc"):
        return 'ListVectorHex("%s")' % packed_text(data, form)
    return 'ListVectorHex("%s")' % data.hex().upper()


def int_list(values, form):
    values = np.asarray(values, dtype="<i4").reshape(-1)
    if form == "plain":
        return "ListInt(%s)" % ", ".join(str(int(v)) for v in values)
    data = values.tobytes()
    if form == "zip":
        return 'ListIntZipHex("%s")' % zip_payload(data).hex().upper()
    if form in ("zipb", "zipc"):
        return 'ListIntHex("%s")' % packed_text(data, form)
    return 'ListIntHex("%s")' % data.hex().upper()


def plugin(kind, name, params):
    body = "".join("  %s=%s;\n" % (k, v) for k, v in params)
    return "%s %s {\n%s}\n\n" % (kind, name, body)


# --- frames ---------------------------------------------------------------------------------
class Frame:
    """World (metres, Z up) to export coordinates in a unit of `scale` metres and an up axis."""

    def __init__(self, scale=1.0, up="z"):
        self.scale = scale
        self.up = up
        u = np.eye(3) if up == "z" else np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]], dtype=np.float64)
        self.world = np.hstack([u * scale, np.zeros((3, 1))])  # export -> world

    def export(self, world_rows, object_scale=1.0):
        """Export transform of an object placed by `world_rows`, with its sizes in export units
        when object_scale is the unit (sizes divided by it)."""
        w = np.vstack([self.world, [0, 0, 0, 1]])
        m = np.vstack([np.asarray(world_rows, dtype=np.float64), [0, 0, 0, 1]])
        s = np.diag([object_scale, object_scale, object_scale, 1.0])
        return (np.linalg.inv(w) @ m @ s)[:3]


def look_rows(eye, target):
    """Rows of a transform whose local -z looks from eye to target with +y towards world up."""
    forward = np.subtract(target, eye).astype(np.float64)
    forward /= np.linalg.norm(forward)
    right = np.cross(forward, [0, 0, 1.0])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    return np.column_stack([right, up, -forward, eye])


def travel_rows(travel):
    """Rows of a transform whose local -z is the direction `travel`."""
    t = np.asarray(travel, dtype=np.float64)
    t /= np.linalg.norm(t)
    side = np.cross(t, [1.0, 0, 0]) if abs(t[0]) < 0.9 else np.cross(t, [0, 1.0, 0])
    side /= np.linalg.norm(side)
    return np.column_stack([side, np.cross(-t, side), -t, [0, 0, 0]])


# --- the room -------------------------------------------------------------------------------
def room_text(room, lists="hex", scale=1.0, up="z"):
    """(main text, geometry text): the export of a room description."""
    frame = Frame(scale, up)
    head = "// Halcyte test export\n"
    head += plugin("SettingsUnitsInfo", "unitsInfo", [
        ("meters_scale", num(scale)), ("photometric_scale", num(0.002)),
        ("scene_upDir", vec((0, 0, 1) if up == "z" else (0, 1, 0)))])
    head += plugin("SettingsOutput", "output", [("img_width", room["width"]), ("img_height", room["height"])])
    head += plugin("SettingsEnvironment", "environment", [("gi_color", color(room["environment"])),
                                                          ("bg_color", color(room["environment"]))])
    cam = room["camera"]
    head += plugin("RenderView", "renderView", [
        ("transform", transform(frame.export(look_rows(cam["eye"], cam["target"]), scale))),
        ("fov", num(math.radians(cam["fov"]))), ("orthographic", 0)])
    for name, m in room["materials"].items():
        key = "diffuse" if m["kind"] == "BRDFVRayMtl" else "color"
        head += plugin(m["kind"], "brdf_" + name, [(key, color(m["rgb"]))])
        head += plugin("MtlSingleBRDF", "mtl_" + name, [("brdf", "brdf_" + name)])
    for light in room["lights"]:
        head += light_text(light, frame, scale)
    geometry = plugin("GeomStaticMesh", "geom_cube", [
        ("vertices", vector_list(CUBE_POSITIONS, lists)), ("faces", int_list(CUBE_TRIANGLES, lists))])
    for box in room["boxes"]:
        lo, hi = np.asarray(box["min"], dtype=np.float64), np.asarray(box["max"], dtype=np.float64)
        rows = np.hstack([np.diag(hi - lo), lo.reshape(3, 1)])
        geometry += plugin("Node", "node_" + box["name"], [
            ("geometry", "geom_cube"), ("material", "mtl_" + box["material"]),
            ("transform", transform(frame.export(rows))), ("visible", 1)])
    return head, geometry


def light_text(light, frame, scale):
    kind = light["kind"]
    if kind == "sun":
        return plugin("SunLight", light["name"], [
            ("transform", transform(frame.export(travel_rows(light["travel"]), scale))),
            ("intensity_multiplier", num(light["multiplier"])), ("enabled", 1)])
    rows = np.hstack([np.eye(3), np.asarray(light["centre"], dtype=np.float64).reshape(3, 1)])
    placed = transform(frame.export(rows, scale))
    if kind == "rect":
        return plugin("LightRectangle", light["name"], [
            ("transform", placed), ("color", color(light["rgb"])), ("intensity", num(light["radiance"])),
            ("u_size", num(light["half"][0] / scale)), ("v_size", num(light["half"][1] / scale)), ("units", 0)])
    if kind == "sphere":
        return plugin("LightSphere", light["name"], [
            ("transform", placed), ("color", color(light["rgb"])), ("intensity", num(light["radiance"])),
            ("radius", num(light["radius"] / scale)), ("units", 0)])
    if kind == "omni":
        return plugin("LightOmni", light["name"], [
            ("transform", placed), ("color", color(light["rgb"])), ("intensity", num(light["intensity"])),
            ("units", 0)])
    raise ValueError("unknown light kind " + kind)


def write_room(room, out, lists="hex", scale=1.0, up="z", include=False):
    head, geometry = room_text(room, lists, scale, up)
    if include:
        geometry_name = os.path.splitext(os.path.basename(out))[0] + "_geometry.vrscene"
        with open(os.path.join(os.path.dirname(os.path.abspath(out)), geometry_name), "w") as f:
            f.write(geometry)
        text = head + '#include "%s"\n' % geometry_name
    else:
        text = head + geometry
    with open(out, "w") as f:
        f.write(text)


# --- a large grid -----------------------------------------------------------------------------
def write_grid(out, triangles, lists="hex"):
    """A flat grid of at least `triangles` triangles, one mesh, one node, written as hex lists."""
    side = int(math.ceil(math.sqrt(triangles / 2)))
    xs, ys = np.meshgrid(np.arange(side + 1, dtype=np.float32), np.arange(side + 1, dtype=np.float32))
    vertices = np.stack([xs.ravel() * 0.01, ys.ravel() * 0.01, np.zeros(xs.size, np.float32)], axis=1)
    a = (np.arange(side)[None, :] + (side + 1) * np.arange(side)[:, None]).ravel()
    quads = np.stack([a, a + 1, a + side + 2, a, a + side + 2, a + side + 1], axis=1).reshape(-1, 3)
    faces = quads[:triangles]
    normals = np.tile(np.array([[0, 0, 1]], np.float32), (len(vertices), 1))
    with open(out, "w") as f:
        f.write(plugin("SettingsOutput", "output", [("img_width", 320), ("img_height", 240)]))
        f.write(plugin("BRDFDiffuse", "brdf_grey", [("color", color((0.5, 0.5, 0.5)))]))
        f.write(plugin("MtlSingleBRDF", "mtl_grey", [("brdf", "brdf_grey")]))
        f.write(plugin("GeomStaticMesh", "geom_grid", [
            ("vertices", vector_list(vertices, lists)), ("faces", int_list(faces, lists)),
            ("normals", vector_list(normals, lists)), ("faceNormals", int_list(faces, lists)),
            ("face_mtlIDs", int_list(np.zeros(len(faces)), lists))]))
        f.write(plugin("Node", "node_grid", [("geometry", "geom_grid"), ("material", "mtl_grey"),
                                             ("transform", transform(np.hstack([np.eye(3), np.zeros((3, 1))])))]))
        f.write(plugin("LightOmni", "lamp", [("transform", transform(np.hstack([np.eye(3), [[1], [1], [2]]]))),
                                             ("intensity", num(10))]))
        f.write(plugin("RenderView", "view", [("transform", transform(look_rows([-1, -1, 3], [2, 2, 0]))),
                                              ("fov", num(1.2))]))
    return len(faces)


def main(argv):
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("room")
    r.add_argument("json")
    w = sub.add_parser("write")
    w.add_argument("json")
    w.add_argument("out")
    w.add_argument("--lists", choices=("plain", "hex", "zip"), default="hex")
    w.add_argument("--meters-scale", type=float, default=1.0)
    w.add_argument("--up", choices=("y", "z"), default="z")
    w.add_argument("--include", action="store_true")
    g = sub.add_parser("grid")
    g.add_argument("out")
    g.add_argument("--triangles", type=int, default=1000000)
    g.add_argument("--lists", choices=("plain", "hex", "zip"), default="hex")
    args = p.parse_args(argv)
    if args.command == "room":
        with open(args.json, "w") as f:
            json.dump(ROOM, f, indent=1)
    elif args.command == "write":
        with open(args.json) as f:
            room = json.load(f)
        write_room(room, args.out, args.lists, args.meters_scale, args.up, args.include)
    else:
        write_grid(args.out, args.triangles, args.lists)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
