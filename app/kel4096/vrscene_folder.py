"""Writes a prepared scene folder from a translated Scene.

The folder holds what the program loads (scene.pgr, materials.bin in its PGM2 form with
RGBA8 layers and the material tables of vrscene_material_tables, surface-maps.bin when a
row has normal or height maps or a roughness of its own, reflection-maps.bin when one has a
reflection or metalness map; a row with a roughness map needs
version 4, PGM4 with an SFP2 surface file stamped with the face checksum; normals.bin, lights.bin,
environment.bin), the scene key scene.pgr.sha256,
and the side files the studio reads: scene.owners.json, material-audit.json,
light-audit.json, material-issues.json. The records of the preparation itself
(prepared.json, prepare-version.json, the project) are written by vrscene_records.
Every write goes through write_whole; the caller renames the whole folder in place.
"""

import hashlib
import os
import struct
import zlib

import numpy as np

from vrscene_bitmaps import FLAT_SURFACE, IDENTITY, face_words, gloss_values, linear_rgb, surface_words, with_alpha
from vrscene_look import BSDF_LOBE_MAPS, DEFAULT_ROUGHNESS
from vrscene_material_records import write_records
from vrscene_material_tables import face_flags, write_tables
from vrscene_files import TEXTURE_SIZE, write_json, write_whole  # noqa: F401 (used by the writers here)

ENVIRONMENT_TEXELS = 1024 * 512


def srgb_bytes(rgb):
    c = np.clip(np.asarray(rgb, dtype=np.float64), 0.0, 1.0)
    s = np.where(c <= 0.0031308, 12.92 * c, 1.055 * np.power(c, 1 / 2.4) - 0.055)
    return [int(v * 255 + 0.5) for v in s]


def rgba_word(rgb):
    r, g, b = srgb_bytes(rgb)
    return r | (g << 8) | (b << 16) | (0xFF << 24)


def file_time(path):
    st = os.stat(path)
    return (st.st_mtime_ns // 1000000000 + 11644473600) * 10000000 + (st.st_mtime_ns % 1000000000) // 100


def write_geometry(folder, scene, check):
    """scene.pgr and its key file."""
    colours = np.array([0] + [rgba_word(r.rgb) for r in scene.materials.rows], dtype=np.uint32)
    path = os.path.join(folder, "scene.pgr")
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        def put(data):
            data = memoryview(data).cast("B")
            digest.update(data)
            f.write(data)
        put(b"PGR1" + struct.pack("<III", len(scene.meshes), len(scene.instances), 0))
        for mesh in scene.meshes:
            check()
            put(struct.pack("<II", len(mesh.positions), len(mesh.indices)))
            put(np.ascontiguousarray(mesh.positions, dtype="<f4"))
            put(np.ascontiguousarray(mesh.indices, dtype="<u4"))
            put(np.ascontiguousarray(colours[mesh.rows], dtype="<u4"))
        rows = bytearray()
        for mesh, m, _ in scene.instances:
            rows += struct.pack("<I12f", mesh, *[float(v) for v in m.reshape(-1)])
        put(bytes(rows))
    line = "HalcyteSceneKey 1 %s %d %d\n" % (digest.hexdigest(), os.path.getsize(path), file_time(path))
    write_whole(path + ".sha256", line.encode("ascii"))


def write_materials(folder, scene, check):
    """materials.bin (PGM2, or PGM4 with a roughness map: face records with their texture coordinates, then one RGBA8 layer
    per row: its bitmap, else its colour), the material tables of the rows' looks and
    composites, and normals.bin."""
    rows = scene.materials.rows
    faces = sum(len(m.indices) for m in scene.meshes)
    flags = np.array([0] + [face_flags(r) for r in rows], dtype=np.uint32)
    placements = np.array([IDENTITY] + [r.look.bitmap.placement if r.look.bitmap else IDENTITY for r in rows],
                          dtype=np.float64)
    checksum = 0
    version4 = any(r.look.gloss for r in rows)
    with open(os.path.join(folder, "materials.bin"), "wb") as f:
        f.write((b"PGM4" if version4 else b"PGM2") + struct.pack("<III", faces, TEXTURE_SIZE, len(rows)))
        for mesh in scene.meshes:
            check()
            records = np.zeros((len(mesh.rows), 4), dtype="<u4")
            records[:, 3] = mesh.rows | flags[mesh.rows]
            if mesh.uvs is not None:
                records[:, :3] = face_words(mesh.uvs, mesh.rows, placements)
            data = memoryview(records).cast("B")
            checksum = zlib.crc32(data, checksum)
            f.write(data)
        for row in rows:
            check()
            if row.look.bitmap is not None:
                layer = row.look.bitmap.layer
            else:
                layer = np.full(TEXTURE_SIZE * TEXTURE_SIZE, rgba_word(row.rgb), dtype="<u4")
            if row.look.opacity is not None:
                layer = with_alpha(layer, row.look.opacity, TEXTURE_SIZE)
            f.write(layer.tobytes())
    maps, numbers = plan_reflection_maps(rows)
    write_tables(folder, rows, checksum)
    write_records(folder, rows, checksum)
    if maps:
        write_reflection_maps(folder, maps, numbers, checksum, check)
    if version4 or any(r.look.normal or r.look.height or r.look.roughness != DEFAULT_ROUGHNESS for r in rows):
        write_surface_maps(folder, rows, check, checksum if version4 else None)
    # Zero words: every corner takes the face normal.
    with open(os.path.join(folder, "normals.bin"), "wb") as f:
        f.truncate(12 * faces)


REFLECTION_MAP_SIZE = 256
LOBE_MAP_METALNESS = 0x004  # lobe map mask bit: slice 1's blue multiplies the metalness


def plan_reflection_maps(rows):
    """The maps of reflection-maps.bin, each (Bitmap, "colour" or "grey"), and each row's
    reflection map number (row 0 first, 1-based, 0 for none); a row's metalness bitmap is a
    map of its own that the row's record names as its lobe map (slice 1, metalness bit)."""
    maps, numbers = [], [0]
    for row in rows:
        look = row.look
        numbers.append(0)
        if look.reflect_map is not None:
            maps.append((look.reflect_map, "colour"))
            numbers[-1] = len(maps)
        if look.metal_map is not None:
            maps.append((look.metal_map, "grey"))
            look.put(BSDF_LOBE_MAPS, {64: float(len(maps)), 67: _bits(LOBE_MAP_METALNESS)})
    return maps, numbers


def _bits(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def write_reflection_maps(folder, maps, numbers, checksum, check):
    """reflection-maps.bin (RFM1): the rows' reflection map numbers, then each map,
    REFLECTION_MAP_SIZE a side, of half-float linear RGBA texels (A = 1), rows top first as the
    albedo layers': a colour map's colour, which multiplies the row's reflection colour, or a
    grey map's value in R, G and B."""
    size = REFLECTION_MAP_SIZE
    with open(os.path.join(folder, "reflection-maps.bin"), "wb") as f:
        f.write(b"RFM1" + struct.pack("<7I", len(numbers), len(maps), size, checksum, 16, 0, 0))
        f.write(np.array([[n, 0, 0, 0] for n in numbers], dtype="<u4").tobytes())
        for bitmap, kind in maps:
            check()
            texels = np.ones((size, size, 4), dtype=np.float64)
            if kind == "colour":
                texels[..., :3] = np.clip(linear_rgb(bitmap, size), 0.0, 1.0)
            else:
                texels[..., :3] = np.clip(gloss_values(bitmap, True, size), 0.0, 1.0)[..., None]
            f.write(texels.astype("<f2").tobytes())


def write_surface_maps(folder, rows, check, checksum=None):
    """surface-maps.bin (SFP1, or SFP2 stamped with the face checksum when given): per row its
    flags (0x1 normal map, 0x2 height map, 0x4 roughness map, SFP2 only), bump strength and own
    roughness, then one RGBA8 surface layer per row."""
    with open(os.path.join(folder, "surface-maps.bin"), "wb") as f:
        f.write((b"SFP1" if checksum is None else b"SFP2") + struct.pack("<III", TEXTURE_SIZE, len(rows),
                                                                         checksum or 0))
        for row in rows:
            look = row.look
            flags = (1 if look.normal else 0) | (2 if look.height else 0) | (4 if look.gloss else 0)
            f.write(struct.pack("<IIff", flags, 0, look.bump if flags else 0.0, look.roughness))
        for row in rows:
            check()
            look = row.look
            if look.normal or look.height or look.gloss:
                f.write(surface_words(look.normal, look.height, TEXTURE_SIZE, look.gloss).tobytes())
            else:
                f.write(np.full(TEXTURE_SIZE * TEXTURE_SIZE, FLAT_SURFACE, dtype="<u4").tobytes())


def write_lights(folder, scene):
    lights = scene.lights
    if lights.records:
        head = b"LGT1" + struct.pack("<III", len(lights.records), 96, lights.table.rows)
        write_whole(os.path.join(folder, "lights.bin"), head + b"".join(lights.records) + lights.table.data())
    write_json(os.path.join(folder, "light-audit.json"),
               {"lights": [{"source": name, "id": i} for i, name in enumerate(lights.names)]})


def write_environment(folder, scene):
    """A dome's image as the environment preparation helper prepares one (with its importance
    table), times the dome's intensity; else the uniform colour of the dome or environment."""
    if scene.lights.dome is not None:
        import prepare_environment as env
        path, space, multiplier = scene.lights.dome
        try:
            pixels, is_float, to_float = env.read_image(path)
            table = env.environment_map(pixels, lambda band: env.decode(to_float(band), is_float, space, False))
        except Exception as e:
            raise RuntimeError("the dome image %s could not be read: %s" % (os.path.basename(path), e))
        table[..., :3] *= np.float32(max(multiplier, 0.0))
        data = table.astype("<f4").tobytes()
        write_whole(os.path.join(folder, "environment.bin"), data)
        write_whole(os.path.join(folder, "environment-alias.bin"), env.alias_file_bytes(data, table))
        return
    rgb = scene.lights.environment or (0.0, 0.0, 0.0)
    texel = np.array([rgb[0], rgb[1], rgb[2], 1.0], dtype="<f4")
    write_whole(os.path.join(folder, "environment.bin"), np.tile(texel, ENVIRONMENT_TEXELS).tobytes())


def write_side_files(folder, scene):
    owners = [{"first": i, "count": 1, "export_node": name, "host_name": name, "instancer": False}
              for i, (_, _, name) in enumerate(scene.instances)]
    write_json(os.path.join(folder, "scene.owners.json"),
               {"format": "PentraxExportOwners", "instance_count": len(scene.instances), "owners": owners})
    write_json(os.path.join(folder, "material-audit.json"),
               {"surface_maps": [{"material": r.name, "layer": i + 1} for i, r in enumerate(scene.materials.rows)]})
    issues = []
    for record in scene.materials.issues + scene.lights.issues + scene.issues:
        record = dict(record)
        row = next((r for r in scene.materials.rows if r.name == record["material"]), None)
        if row is not None and row.objects:
            record["objects"] = len(row.objects)
            record["object_names"] = row.objects[:32]
        issues.append(record)
    write_json(os.path.join(folder, "material-issues.json"),
               {"format": "HalcyteMaterialIssues", "host": "V-Ray scene export", "issues": issues})
