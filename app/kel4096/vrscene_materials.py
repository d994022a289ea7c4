"""Materials of an export as material rows: looks, composites and issues.

Every distinct leaf material becomes one material row (rows count from 1) holding its Look
(vrscene_look): MtlSingleBRDF over BRDFVRayMtl, BRDFDiffuse or BRDFLight (vrscene_vraymtl),
or one of those BRDFs named directly. MtlMulti gives each face the sub-material of its
material id (face_mtlIDs of the mesh) through ids_list, or by position when the list is
absent. The wrappers and layered kinds become composite rows (vrscene_composites) whose
parts are rows of their own. A TexBitmap in the diffuse slot that names a readable image
fills the row's albedo layer with it (vrscene_bitmaps); another texture gives a constant
colour, a missing one grey. Everything not
translated faithfully becomes an issue record for material-issues.json; a parameter that is
dropped is one record naming the material, its plugin, the parameter, what was dropped and
what stands in.
"""

import os

import vrscene_composites
from vrscene_bitmaps import bitmap_of, load_layers
from vrscene_triplanar import triplanar_texture
from vrscene_look import Look
from vrscene_values import array, colour, ref_name, refs
from vrscene_vraymtl import translate_brdf

GREY = (0.5, 0.5, 0.5)
DEFAULT_NAME = "(no material)"
_BRDF_COLOUR = {"BRDFDiffuse": ("color", "color_tex"), "BRDFVRayMtl": ("diffuse", "diffuse_tex")}
BRDF_KINDS = ("BRDFVRayMtl", "BRDFDiffuse", "BRDFLight")


class Row:
    def __init__(self, name, look):
        self.name = name
        self.look = look
        self.composite = None   # (kind, head entries 1 and 2, [(row, weights, second entry)]) or None
        self.objects = []

    @property
    def rgb(self):
        return self.look.rgb

    def maps(self):
        """The bitmaps the row's faces read at their texture coordinates."""
        look = self.look
        gloss = look.gloss[0] if look.gloss else None
        return [b for b in (look.bitmap, look.normal, look.height, gloss, look.reflect_map, look.opacity,
                            look.metal_map, look.emission_map) if b is not None]


class Materials:
    def __init__(self, plugins, export_folder, metres=1.0):
        self.by_name = {p.name: p for p in plugins}
        self.folder = export_folder
        self.metres = metres    # metres per export unit
        self.rows = []          # row r is rows[r - 1]
        self._row_of = {}       # leaf material name -> row
        self.issues = []
        self._issue_keys = set()
        self._bitmap_means = {}
        self._pending = []      # (material, Bitmap) of albedo layers not read yet
        self._building = set()

    # --- issues ---------------------------------------------------------------------------
    def issue(self, material, severity, reason, fallback, map_name="", slot=""):
        key = (material, severity, reason)
        if key in self._issue_keys:
            return
        self._issue_keys.add(key)
        record = {"material": material, "severity": severity, "stage": "materials", "reason": reason,
                  "fallback": fallback}
        if map_name:
            record["map"] = map_name
            record["slot"] = slot
        self.issues.append(record)

    def dropped(self, material, plugin, parameter, what, stands_in):
        """One record for a parameter of a material that the rows do not carry."""
        key = (material, plugin, parameter, what)
        if key in self._issue_keys:
            return
        self._issue_keys.add(key)
        self.issues.append({"material": material, "plugin": plugin, "parameter": parameter, "severity": "material",
                            "stage": "materials", "slot": parameter, "reason": what, "fallback": stands_in})

    # --- rows -------------------------------------------------------------------------------
    def row(self, name, look):
        if name not in self._row_of:
            self.rows.append(Row(name, look))
            self._row_of[name] = len(self.rows)
        return self._row_of[name]

    def channel(self, row):
        """The map channel the faces of a row carry: its first map's; a map of another channel
        beside it reads that one too, and says so (once per row)."""
        r = self.rows[row - 1]
        maps = r.maps()
        if not maps:
            return 1
        first = maps[0].channel
        for other in maps[1:]:
            if other.channel != first:
                self.dropped(r.name, "TexBitmap", "uvw_channel", "map channel %d beside a map of channel %d is not "
                             "translated" % (other.channel, first), "map channel %d" % first)
        return first

    def default_row(self):
        return self.row(DEFAULT_NAME, Look(GREY))

    def resolve(self, name):
        """For a node's material: ("single", row) or ("multi", {id: row}, [rows by position])."""
        name = vrscene_composites.plain_base(self, name)
        plugin = self.by_name.get(name) if name else None
        if plugin is None:
            if name:
                self.issue(name, "material", "the material is not defined in the export", "grey")
            return ("single", self.default_row())
        if plugin.type == "MtlMulti":
            subs = [self.leaf_row(n) for n in refs(plugin.params.get("mtls_list"))]
            ids = plugin.params.get("ids_list")
            id_values = [int(i) for i in array(ids)] if ids is not None else list(range(len(subs)))
            return ("multi", dict(zip(id_values, subs)), subs)
        return ("single", self.leaf_row(name))

    def leaf_row(self, name):

        if name in self._row_of:
            return self._row_of[name]
        name = vrscene_composites.plain_base(self, name)
        if name in self._row_of:
            return self._row_of[name]
        plugin = self.by_name.get(name) if name else None
        if plugin is None:
            if name:
                self.issue(name, "material", "the material is not defined in the export", "grey")
            return self.default_row()
        if name in self._building:
            self.issue(name, "material", "the material contains itself", "grey")
            return self.default_row()
        self._building.add(name)
        try:
            if plugin.type == "MtlSingleBRDF":
                brdf = self.by_name.get(ref_name(plugin.params.get("brdf")))
                if brdf is None:
                    self.issue(name, "material", "the material names no BRDF", "grey")
                    return self.row(name, Look(GREY))
                if brdf.type in BRDF_KINDS:
                    return self.row(name, translate_brdf(self, name, brdf))
                return vrscene_composites.composite_row(self, name, brdf)
            if plugin.type in BRDF_KINDS:
                return self.row(name, translate_brdf(self, name, plugin))
            if plugin.type == "MtlMulti":
                self.issue(name, "material", "a multi-material inside another material is shown by its first part",
                           "base-colour")
                first = [n for n in refs(plugin.params.get("mtls_list")) if n]
                return self.leaf_row(first[0]) if first else self.default_row()
            return vrscene_composites.composite_row(self, name, plugin)
        finally:
            self._building.discard(name)

    def base_colour(self, material, brdf, key, tex_key):
        """(linear colour, Bitmap or None) of a BRDF's diffuse slot: a TexBitmap fills the row's
        albedo layer with its texels, its mean colour standing for it where no layer is read."""
        value = brdf.params.get(key)
        texture = ref_name(brdf.params.get(tex_key)) or ref_name(value)
        if texture:
            tex = self.by_name.get(texture)
            projection = None
            if tex is not None and tex.type == "TexTriPlanar":
                tex, projection = triplanar_texture(self, material, tex)
            bitmap = bitmap_of(self, material, tex) if tex is not None and tex.type == "TexBitmap" else None
            if bitmap is not None:
                bitmap.triplanar = projection
            if bitmap is not None:
                # The colour is the layer's mean once load_layers has read the bitmaps.
                self._pending.append((material, bitmap))
                return GREY, bitmap
            return self.texture_colour(material, tex.name if tex is not None else texture), None
        rgb = colour(value)
        if rgb is None:
            return (GREY if value is None else self._unknown_value(material)), None
        return rgb, None

    def load_layers(self, size):
        """Reads every albedo bitmap into its layer (in parallel); a row whose bitmap cannot be
        read is grey, and says so."""
        pending, self._pending = self._pending, []
        failed = load_layers([b for _, b in pending], size)
        for row in self.rows:
            bitmap = row.look.bitmap
            if bitmap is None:
                continue
            if bitmap.layer is None:
                row.look.bitmap = None
                row.look.rgb = GREY
            else:
                row.look.rgb = bitmap.mean
        for material, bitmap in pending:
            if bitmap.path in failed:
                self.issue(material, "map", "the bitmap file could not be read", "grey", os.path.basename(bitmap.path),
                           "diffuse")

    def _unknown_value(self, material):
        self.issue(material, "material", "the diffuse colour could not be read", "grey")
        return GREY

    def texture_colour(self, material, name):
        tex = self.by_name.get(name)
        if tex is None:
            self.issue(material, "map", "the texture is not defined in the export", "grey", name, "diffuse")
            return GREY
        if tex.type != "TexBitmap":
            rgb = colour(tex.params.get("color", tex.params.get("texture")))
            self.issue(material, "map", "%s is shown by a constant colour" % tex.type, "map-dropped", name, "diffuse")
            return rgb if rgb else GREY
        buffer = self.by_name.get(ref_name(tex.params.get("bitmap")))
        path = buffer.params.get("file") if buffer is not None else None
        if not isinstance(path, str) or not path:
            self.issue(material, "map", "the bitmap names no file", "grey", name, "diffuse")
            return GREY
        mean = self.bitmap_mean(path)
        if mean is None:
            self.issue(material, "map", "the bitmap file could not be read", "grey", os.path.basename(path), "diffuse")
            return GREY
        self.issue(material, "map", "the bitmap is shown by its mean colour", "map-dropped", os.path.basename(path),
                   "diffuse")
        return mean

    def bitmap_mean(self, path):
        if path in self._bitmap_means:
            return self._bitmap_means[path]
        full = path if os.path.isabs(path) else os.path.join(self.folder, path)
        mean = None
        try:
            import numpy as np
            if full.lower().endswith(".exr"):
                from texture_cache import read_exr_linear
                linear = np.clip(read_exr_linear(full)[..., :3], 0.0, 1.0)
            else:
                from PIL import Image
                with Image.open(full) as image:
                    pixels = np.asarray(image.convert("RGB"), dtype=np.float64) / 255.0
                linear = np.where(pixels <= 0.04045, pixels / 12.92, ((pixels + 0.055) / 1.055) ** 2.4)
            mean = tuple(float(c) for c in linear.reshape(-1, 3).mean(axis=0))
        except Exception:
            mean = None
        self._bitmap_means[path] = mean
        return mean


def face_rows(resolved, face_ids, face_count, materials, node_name):
    """The material row of each face of a mesh placed with a resolved material."""
    import numpy as np
    if resolved[0] == "single":
        return np.full(face_count, resolved[1], dtype=np.uint32)
    _, by_id, by_position = resolved
    if not by_position:
        return np.full(face_count, materials.default_row(), dtype=np.uint32)
    ids = np.zeros(face_count, dtype=np.int64) if face_ids is None else np.asarray(face_ids, dtype=np.int64)
    if ids.size != face_count:
        materials.issue(node_name, "scene", "the material ids do not match the faces", "base-colour")
        ids = np.zeros(face_count, dtype=np.int64)
    table_ids = np.array(sorted(by_id), dtype=np.int64)
    table_rows = np.array([by_id[i] for i in sorted(by_id)], dtype=np.uint32)
    where = np.searchsorted(table_ids, ids)
    where = np.clip(where, 0, len(table_ids) - 1)
    found = table_ids[where] == ids
    rows = np.where(found, table_rows[where], table_rows[0])
    if not found.all():
        materials.issue(node_name, "scene", "faces with a material id the multi-material does not list use its first "
                        "material", "base-colour")
    return rows.astype(np.uint32)
