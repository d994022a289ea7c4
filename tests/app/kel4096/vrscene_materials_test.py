"""The converter's materials: every translated plugin and parameter of a small export, read
back from the tables it writes (rows, BSDF records, composites), and every parameter it
drops named in material-issues.json."""

import json
import math
import os
import struct
import tempfile
import unittest
import zlib

import numpy as np

import converter_support  # noqa: F401  (puts the helpers on the path)
import vrscene_writer as vw
from vrscene_folder import write_materials, write_side_files
from vrscene_parse import parse_export
from vrscene_scene import translate

C = vw.color


def mesh_and_node(material):
    return (vw.plugin("GeomStaticMesh", "cube", [("vertices", vw.vector_list(vw.CUBE_POSITIONS, "hex")),
                                                 ("faces", vw.int_list(vw.CUBE_TRIANGLES, "hex"))])
            + vw.plugin("Node", "node", [("geometry", "cube"), ("material", material)]))


def vraymtl(name, params):
    return vw.plugin("BRDFVRayMtl", "brdf_" + name, params) + vw.plugin("MtlSingleBRDF", name, [("brdf", "brdf_" + name)])


class Tables:
    """The material tables of a prepared folder, by row."""

    def __init__(self, folder):
        self.folder = folder
        with open(os.path.join(folder, "materials.bin"), "rb") as f:
            data = f.read()
        magic, faces, _, layers = struct.unpack_from("<4sIII", data)
        surface = os.path.join(folder, "surface-maps.bin")
        if os.path.exists(surface):
            with open(surface, "rb") as f:
                surface_magic = f.read(4)
            # A roughness map needs version 4, whose surface maps are SFP2.
            assert (magic, surface_magic) in ((b"PGM2", b"SFP1"), (b"PGM4", b"SFP2")), (magic, surface_magic)
        else:
            assert magic == b"PGM2"
        self.rows = layers + 1
        self.faces = np.frombuffer(data, "<u4", faces * 4, 16).reshape(-1, 4)
        self.checksum = zlib.crc32(data[16:16 + 16 * faces])
        self.optics = self._table("material-optics.bin", b"OPT1", 16)
        self.reflection = self._table("material-reflection.bin", b"RFL1", 32)
        self.bsdf = self._table("material-bsdf.bin", b"BSD1", 512)
        self.composites = None
        path = os.path.join(folder, "material-composite.bin")
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            magic, rows, entries, checksum = struct.unpack_from("<4sIII", data)
            assert (magic, rows, checksum) == (b"CMP1", self.rows, self.checksum)
            self.composite_index = struct.unpack_from("<%dI" % rows, data, 16)
            self.composites = data[16 + 4 * rows:]
            assert len(self.composites) == 16 * entries

    def _table(self, name, magic, size):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        head = struct.unpack_from("<4sIII", data)
        assert head[0] == magic and head[1] == self.rows and head[3] == self.checksum, (name, head)
        assert head[2] == size and len(data) == 16 + size * self.rows, name
        return data[16:]

    def words(self, table, row, size):
        return data_words(table[row * size:(row + 1) * size])

    def composite(self, row):
        """(kind, parts: [(layer, weights, second entry)], head entries 1 and 2) of a row's composite."""
        e = self.composite_index[row] - 1
        kind, count = struct.unpack_from("<II", self.composites, 16 * e)
        head = [struct.unpack_from("<4f", self.composites, 16 * (e + i)) for i in (1, 2)]
        parts = []
        for p in range(count):
            at = 16 * (e + 3 + 5 * p)
            layer, = struct.unpack_from("<I", self.composites, at)
            parts.append((layer, struct.unpack_from("<3f", self.composites, at + 4),
                          struct.unpack_from("<4f", self.composites, at + 16)))
        return kind, parts, head


def data_words(data):
    return np.frombuffer(data, "<u4"), np.frombuffer(data, "<f4")


class Materials(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def prepare(self, materials_text, material):
        path = os.path.join(self.dir, "scene.vrscene")
        with open(path, "w") as f:
            f.write(materials_text + mesh_and_node(material))
        scene = translate(parse_export(path), self.dir)
        folder = os.path.join(self.dir, "prepared")
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        write_materials(folder, scene, lambda: None)
        write_side_files(folder, scene)
        with open(os.path.join(folder, "material-issues.json")) as f:
            issues = json.load(f)["issues"]
        return scene, Tables(folder), issues

    def row_of(self, scene, name):
        return next(i + 1 for i, r in enumerate(scene.materials.rows) if r.name == name)

    def test_vraymtl_parameters_become_rows_and_records(self):
        # (case, parameters, check(tables, row)): every translated parameter on its own.
        def reflection(colour, ior, flags):
            def check(t, r):
                if t.reflection is None:  # the program's defaults: white, 1.5, no layer
                    self.assertEqual((tuple(colour), ior, flags), ((1, 1, 1), 1.5, 0))
                    return
                u, f = t.words(t.reflection, r, 32)
                np.testing.assert_allclose(f[:3], colour, atol=1e-6)
                self.assertAlmostEqual(f[3], ior, places=5)
                self.assertEqual(u[4], flags)
            return check

        def bsdf(flags, **words):
            def check(t, r):
                u, f = t.words(t.bsdf, r, 512)
                self.assertEqual(u[0] & flags, flags)
                for w, v in words.items():
                    np.testing.assert_allclose(f[int(w[1:])], v, atol=1e-5, err_msg=w)
            return check

        def optics(ior, transmission):
            def check(t, r):
                _, f = t.words(t.optics, r, 16)
                self.assertAlmostEqual(f[0], ior, places=5)
                np.testing.assert_allclose(f[1:4], transmission, atol=1e-6)
                self.assertTrue(t.faces[0, 3] & (1 << 28), "the face is glass")
            return check

        def layer_word(mask, value):
            return lambda t, r: self.assertEqual(int(t.faces[0, 3]) & mask, value)

        red = [("diffuse", C((0.8, 0.05, 0.05)))]
        cases = [
            ("glossy reflection", red + [("reflect", C((0.8, 0.8, 0.8))), ("reflect_glossiness", 0.7),
                                         ("fresnel", 1), ("fresnel_ior_lock", 0), ("fresnel_ior", 1.8)],
             [reflection((0.8,) * 3, 1.8, 0x33), bsdf(0x1, w1=1, w4=0.3, w5=0), layer_word(0x78000000, 0)]),
            ("roughness in place of glossiness", red + [("reflect", C((1, 1, 1))), ("reflect_glossiness", 0.2),
                                                        ("option_use_roughness", 1)], [bsdf(0x1, w4=0.2)]),
            ("Fresnel index locked to the refraction's", red + [("reflect", C((1, 1, 1))), ("fresnel_ior_lock", 1),
                                                                ("refract_ior", 2.0)],
             [reflection((1,) * 3, 2.0, 0x37), lambda t, r: self.assertAlmostEqual(t.words(t.optics, r, 16)[1][0], 2.0)]),
            ("Fresnel off", red + [("reflect", C((0.5, 0.5, 0.5))), ("fresnel", 0)], [reflection((0.5,) * 3, 1.5, 0x31)]),
            ("metalness", red + [("reflect", C((1, 1, 1))), ("metalness", 1.0), ("reflect_glossiness", 0.9)],
             [bsdf(0x1, w4=0.1, w5=1.0)]),
            ("anisotropy", red + [("reflect", C((1, 1, 1))), ("anisotropy", 0.5), ("anisotropy_rotation", 0.25)],
             [bsdf(0x4001, w32=0.5, w33=90.0)]),
            ("glass with fog", [("diffuse", C((0, 0, 0))), ("reflect", C((1, 1, 1))), ("refract", C((1, 1, 1))),
                                ("refract_ior", 1.45), ("refract_glossiness", 0.8), ("fog_color", C((0.5, 0.8, 1))),
                                ("fog_mult", 2.0)],
             [optics(1.45, (1, 1, 1)), bsdf(0x30, w15=0.2, w16=-2 * math.log(0.5), w17=-2 * math.log(0.8), w18=0),
              reflection((1,) * 3, 1.5, 0)]),
            ("glass that does not reflect", [("diffuse", C((0, 0, 0))), ("refract", C((0.9, 0.9, 1)))],
             [optics(1.6, (0.9, 0.9, 1)), reflection((0,) * 3, 1.5, 0)]),
            ("sheen", red + [("sheen_color", C((0.6, 0.2, 0.2))), ("sheen_glossiness", 0.5)],
             [bsdf(0x8, w20=0.6, w21=0.2, w22=0.2, w23=0.5, w24=1.0), layer_word(1 << 27, 0)]),
            ("coat", red + [("coat_amount", 0.7), ("coat_color", C((0.9, 0.9, 1))), ("coat_glossiness", 0.9),
                            ("coat_ior", 1.4)],
             [bsdf(0x4, w12=0.7, w13=0.9, w15=1.0, w16=0.1, w17=1.4)]),
            ("self-illumination", red + [("self_illumination", C((2, 1, 0.5)))],
             [bsdf(0x1000, w60=2, w61=1, w62=0.5)]),
            ("plain diffuse", red, [layer_word(0x78000000, 1 << 27),
                                    lambda t, r: self.assertIsNone(t.bsdf), lambda t, r: self.assertIsNone(t.reflection)]),
        ]
        for name, params, checks in cases:
            with self.subTest(name):
                scene, tables, issues = self.prepare(vraymtl("mtl", params), "mtl")
                self.assertEqual(issues, [], "nothing is dropped")
                np.testing.assert_allclose(scene.materials.rows[0].rgb, dict(params)["diffuse"] and
                                           [float(v) for v in dict(params)["diffuse"][6:-1].split(",")], atol=1e-6)
                for check in checks:
                    check(tables, self.row_of(scene, "mtl"))

    def test_every_dropped_parameter_is_one_issue(self):
        cases = [("roughness", [("roughness", 0.5)]),
                 ("reflect_tex", [("reflect", C((1, 1, 1))), ("reflect_tex", "noise")]),
                 ("translucency", [("translucency", 1), ("translucency_color", C((1, 0.5, 0.5)))]),
                 ("opacity", [("opacity", 0.5)]),
                 ("bump_map", [("bump_map", "noise"), ("bump_amount", 0.5)]),
                 ("brdf_type", [("brdf_type", 1), ("reflect", C((1, 1, 1)))]),
                 ("fog_bias", [("refract", C((1, 1, 1))), ("fog_color", C((0.5, 0.5, 0.5))), ("fog_bias", 0.3)]),
                 ("option_from_a_newer_exporter", [("option_from_a_newer_exporter", 1)])]
        noise = vw.plugin("TexNoise", "noise", [("color1", C((1, 1, 1)))])
        for parameter, params in cases:
            with self.subTest(parameter):
                _, _, issues = self.prepare(noise + vraymtl("mtl", params), "mtl")
                mine = [i for i in issues if i.get("parameter") == parameter]
                self.assertEqual(len(mine), 1, issues)
                (issue,) = mine
                self.assertEqual((issue["material"], issue["plugin"], issue["severity"]), ("mtl", "BRDFVRayMtl",
                                                                                           "material"))
                self.assertTrue(issue["reason"] and issue["fallback"], issue)

    def test_an_exporters_whole_parameter_list_at_rest_drops_nothing(self):
        # Exporters write every parameter; at their neutral values none of them is an issue.
        params = [("diffuse", C((0.5, 0.5, 0.5))), ("roughness", 0.0), ("reflect", C((0.5, 0.5, 0.5))),
                  ("reflect_glossiness", 0.8), ("hilight_glossiness", 0.8), ("hilight_glossiness_lock", 1),
                  ("fresnel", 1), ("fresnel_ior", 1.6), ("fresnel_ior_lock", 1), ("reflect_subdivs", 8),
                  ("reflect_trace", 1), ("reflect_depth", 5), ("reflect_exit_color", C((0, 0, 0))),
                  ("reflect_dim_distance_on", 0), ("reflect_dim_distance", 1.0), ("metalness", 0.0),
                  ("anisotropy", 0.0), ("anisotropy_rotation", 0.0), ("anisotropy_derivation", 0),
                  ("anisotropy_axis", 2), ("refract", C((0, 0, 0))), ("refract_ior", 1.6),
                  ("refract_glossiness", 1.0), ("refract_subdivs", 8), ("refract_depth", 5),
                  ("fog_color", C((1, 1, 1))), ("fog_mult", 1.0), ("fog_bias", 0.0), ("fog_unit_scale", 1),
                  ("refract_affect_shadows", 0), ("refract_affect_alpha", 0), ("dispersion_on", 0),
                  ("dispersion", 50.0), ("translucency", 0), ("translucency_color", C((1, 1, 1))),
                  ("translucency_light_mult", 1.0), ("translucency_scatter_dir", 0.5),
                  ("translucency_scatter_coeff", 0.0), ("translucency_thickness", 1000.0),
                  ("sheen_color", C((0, 0, 0))), ("sheen_glossiness", 0.8), ("coat_amount", 0.0),
                  ("coat_color", C((1, 1, 1))), ("coat_glossiness", 1.0), ("coat_ior", 1.6),
                  ("coat_bump_amount", 1.0), ("self_illumination", C((0, 0, 0))), ("self_illumination_gi", 1),
                  ("opacity", 1.0), ("opacity_mode", 0), ("brdf_type", 4), ("gtr_gamma", 2.0),
                  ("gtr_energy_compensation", 1), ("option_use_roughness", 0), ("option_double_sided", 1),
                  ("option_reflect_on_back", 0), ("option_glossy_rays_as_gi", 1), ("option_cutoff", 0.001),
                  ("option_energy_mode", 0), ("option_use_irradiance_map", 1), ("environment_priority", 0),
                  ("thin_film_on", 0), ("thin_film_thickness_min", 0.0), ("thin_film_thickness_max", 3000.0),
                  ("thin_film_ior", 1.47), ("bump_amount", 1.0), ("bump_type", 0), ("subdivs_scale", 1.0)]
        _, _, issues = self.prepare(vraymtl("mtl", params), "mtl")
        self.assertEqual(issues, [])

    def test_composites(self):
        front = vraymtl("front", [("diffuse", C((0.8, 0.2, 0.2)))])
        back = vraymtl("back", [("diffuse", C((0.2, 0.2, 0.8)))])
        shiny = vraymtl("shiny", [("diffuse", C((0.1, 0.1, 0.1))), ("reflect", C((1, 1, 1)))])
        top = vw.plugin("BRDFVRayMtl", "top", [("diffuse", C((0.9, 0.9, 0.9)))])
        bottom = vw.plugin("BRDFDiffuse", "bottom", [("color", C((0.1, 0.5, 0.1)))])
        cases = [
            ("two-sided", front + back + vw.plugin("Mtl2Sided", "two", [("front", "front"), ("back", "back"),
                                                                        ("translucency", C((0.3, 0.3, 0.3)))]),
             "two", 2, [("back", (0.3, 0.3, 0.3))], []),
            ("two-sided by its other name", front + back + vw.plugin("MtlTwoSided", "two", [
                ("front", "front"), ("back", "back"), ("translucency", C((0.5, 0.4, 0.3)))]),
             "two", 2, [("back", (0.5, 0.4, 0.3))], []),
            ("override", front + shiny + vw.plugin("MtlOverride", "over", [("base_mtl", "front"),
                                                                           ("reflect_mtl", "shiny")]),
             "over", 3, [("front", (0, 0, 0)), ("shiny", (1, 1, 1))], []),
            ("wrapper", front + vw.plugin("MtlWrapper", "wrap", [("base_material", "front"), ("generate_gi", 0.5),
                                                                 ("receive_gi", 1.0), ("receive_caustics", 0.0),
                                                                 ("matte_surface", 1)]),
             "wrap", 4, [("front", (0.5, 1.0, 0.0))], ["matte_surface"]),
            ("layered", top + bottom + vw.plugin("BRDFLayered", "layers", [
                ("brdfs", "List(top, bottom)"), ("weights", "List(AColor(0.3, 0.3, 0.3, 1))")])
             + vw.plugin("MtlSingleBRDF", "layered", [("brdf", "layers")]),
             "layered", 1, [("top", (0.3, 0.3, 0.3))], []),
        ]
        for name, text, material, kind, parts, dropped in cases:
            with self.subTest(name):
                scene, tables, issues = self.prepare(text, material)
                row = self.row_of(scene, material)
                got_kind, got_parts, _ = tables.composite(row)
                self.assertEqual(got_kind, kind)
                self.assertEqual(len(got_parts), len(parts))
                for (layer, weights, _), (part, expected) in zip(got_parts, parts):
                    self.assertEqual(layer, self.row_of(scene, part))
                    np.testing.assert_allclose(weights, expected, atol=1e-6)
                self.assertEqual(sorted(i["parameter"] for i in issues if "parameter" in i), dropped)
                self.assertEqual(tables.faces[0, 3] & 0xFFFF, row)
                self.assertFalse(tables.faces[0, 3] & (1 << 27), "a composite is not pure diffuse")

    def test_car_paint(self):
        text = vw.plugin("BRDFCarPaint", "paint", [
            ("base_color", C((0.6, 0.05, 0.05))), ("base_reflection", 0.4), ("base_glossiness", 0.7),
            ("flake_color", C((0.9, 0.8, 0.7))), ("flake_density", 0.6), ("flake_scale", 0.02), ("flake_size", 0.5),
            ("flake_orientation", 0.25), ("coat_color", C((1, 1, 0.9))), ("coat_strength", 0.3),
            ("coat_glossiness", 0.95)]) + vw.plugin("MtlSingleBRDF", "car", [("brdf", "paint")])
        scene, tables, issues = self.prepare(text, "car")
        kind, parts, head = tables.composite(self.row_of(scene, "car"))
        self.assertEqual(kind, 5)
        (base, _, _), (flakes, density, second) = parts
        np.testing.assert_allclose(scene.materials.rows[base - 1].rgb, (0.6, 0.05, 0.05))
        np.testing.assert_allclose(scene.materials.rows[flakes - 1].rgb, (0.9, 0.8, 0.7))
        np.testing.assert_allclose(density, (0.6,) * 3, atol=1e-6)
        np.testing.assert_allclose(second[:2], (0.01, 0.25), atol=1e-6)
        np.testing.assert_allclose(head[0][:3], (0.3, 1.5, 0.05), atol=1e-6)
        np.testing.assert_allclose(head[1][:3], (1, 1, 0.9), atol=1e-6)
        u, f = tables.words(tables.reflection, base, 32)
        self.assertEqual(u[4], 0x33)
        np.testing.assert_allclose(tables.words(tables.bsdf, base, 512)[1][4], 0.3, atol=1e-6)
        self.assertEqual([i["parameter"] for i in issues if "parameter" in i], [])

    def test_bitmap_layers_colour_spaces_and_placement(self):
        from PIL import Image
        Image.new("RGB", (4, 4), (128, 64, 255)).save(os.path.join(self.dir, "flat.png"))

        def srgb(x):
            return int(255 * (12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055) + 0.5)

        cases = [("sRGB", 2, "", (128, 64, 255)),
                 ("linear", 0, "", tuple(srgb(c / 255) for c in (128, 64, 255))),
                 ("gamma 2.2", 1, "gamma=2.2;", tuple(srgb((c / 255) ** 2.2) for c in (128, 64, 255)))]
        for name, space, extra, expected in cases:
            with self.subTest(name):
                text = ('BitmapBuffer bb { file="flat.png"; color_space=%d; %s }\n'
                        "UVWGenChannel uvw { uvw_channel=1; uvw_transform=%s; }\n"
                        "TexBitmap tex { bitmap=bb; uvwgen=uvw; invert=1; }\n" %
                        (space, extra, vw.transform([[2, 0, 0, 0.25], [0, 3, 0, 0.5], [0, 0, 1, 0]])))
                scene, tables, issues = self.prepare(text + vraymtl("mtl", [("diffuse", "tex")]), "mtl")
                with open(os.path.join(tables.folder, "materials.bin"), "rb") as f:
                    data = f.read()
                faces = len(tables.faces)
                texel = data[16 + 16 * faces:16 + 16 * faces + 4]
                self.assertEqual(tuple(texel[:3]), expected)
                self.assertEqual([i["parameter"] for i in issues if "parameter" in i], ["invert"])
                self.assertEqual(scene.materials.rows[0].look.bitmap.placement, (2, 0, 0.25, 0, 3, 0.5))

    def test_surface_maps(self):
        from PIL import Image
        Image.new("RGB", (4, 4), (200, 60, 230)).save(os.path.join(self.dir, "normal.png"))
        Image.new("L", (4, 4), 90).save(os.path.join(self.dir, "height.png"))
        textures = ('BitmapBuffer nb { file="normal.png"; color_space=0; }\nTexBitmap ntex { bitmap=nb; }\n'
                    "TexNormalBump nbump { bump_tex_color=ntex; map_type=1; bump_tex_mult=0.5; }\n"
                    'BitmapBuffer hb { file="height.png"; color_space=0; }\nTexBitmap htex { bitmap=hb; }\n')
        cases = [("normal map", [("bump_map", "nbump"), ("bump_amount", 3.0)], 1, 1.5, (200, 255 - 60, 230, 255)),
                 ("height map", [("bump_map", "htex"), ("bump_amount", 2.0)], 2, 2.0, (128, 128, 255, 90))]
        for name, params, flags, strength, texel in cases:
            with self.subTest(name):
                scene, tables, issues = self.prepare(textures + vraymtl("mtl", params), "mtl")
                self.assertEqual(issues, [])
                with open(os.path.join(tables.folder, "surface-maps.bin"), "rb") as f:
                    data = f.read()
                magic, size, layers, zero = struct.unpack_from("<4sIII", data)
                self.assertEqual((magic, layers, zero), (b"SFP1", 1, 0))
                self.assertEqual(len(data), 16 + 16 + 4 * size * size)
                got_flags, word1, got_strength, roughness = struct.unpack_from("<IIff", data, 16)
                self.assertEqual((got_flags, word1), (flags, 0))
                self.assertAlmostEqual(got_strength, strength, places=5)
                self.assertAlmostEqual(roughness, 0.65, places=5)
                self.assertEqual(tuple(data[32:36]), texel)
                self.assertFalse(tables.faces[0, 3] & (1 << 27), "a mapped row is not pure diffuse")

    def test_a_glossiness_bitmap_is_the_surface_layers_roughness_map(self):
        # Left half glossiness 1 (smooth), right half 0.2; as data (linear) and as roughness.
        from PIL import Image
        pixels = np.zeros((4, 8), dtype=np.uint8)
        pixels[:, :4], pixels[:, 4:] = 255, 51
        Image.fromarray(pixels, "L").save(os.path.join(self.dir, "gloss.png"))
        textures = 'BitmapBuffer gb { file="gloss.png"; color_space=0; }\nTexBitmap gtex { bitmap=gb; }\n'
        shiny = [("reflect", C((0.9, 0.9, 0.9))), ("reflect_glossiness", "gtex")]
        cases = [("glossiness", shiny, (0.0, 0.8)),
                 ("roughness", shiny + [("option_use_roughness", 1)], (1.0, 0.2))]
        for name, params, (left, right) in cases:
            with self.subTest(name):
                scene, tables, issues = self.prepare(textures + vraymtl("mtl", params), "mtl")
                self.assertEqual(issues, [], "the map is translated, not dropped")
                with open(os.path.join(tables.folder, "surface-maps.bin"), "rb") as f:
                    data = f.read()
                size = struct.unpack_from("<I", data, 4)[0]
                flags = struct.unpack_from("<I", data, 16)[0]
                self.assertEqual(flags, 0x4, "a roughness map, no normal or height map")
                self.assertEqual(struct.unpack_from("<4s3I", data), (b"SFP2", size, 1, tables.checksum))
                alpha = np.frombuffer(data, np.uint8, 4 * size * size, 32).reshape(size, size, 4)[..., 3]
                self.assertAlmostEqual(alpha[size // 2, size // 8] / 255, left, delta=0.01)
                self.assertAlmostEqual(alpha[size // 2, size - size // 8] / 255, right, delta=0.01)
                u, f = tables.words(tables.bsdf, self.row_of(scene, "mtl"), 512)
                self.assertAlmostEqual(f[4], max((left + right) / 2, 0.04), delta=0.02, msg="the map's mean")

        with self.subTest("beside a bump map the bump map keeps the layer"):
            Image.new("L", (4, 4), 90).save(os.path.join(self.dir, "height.png"))
            bump = 'BitmapBuffer hb { file="height.png"; color_space=0; }\nTexBitmap htex { bitmap=hb; }\n'
            _, _, issues = self.prepare(textures + bump + vraymtl("mtl", shiny + [("bump_map", "htex")]), "mtl")
            self.assertEqual([i["parameter"] for i in issues], ["reflect_glossiness"])

    def test_a_reflect_bitmap_is_the_rows_reflection_map(self):
        from PIL import Image
        pixels = np.zeros((4, 8, 3), dtype=np.uint8)
        pixels[:, :4] = (255, 128, 0)
        Image.fromarray(pixels).save(os.path.join(self.dir, "reflect.png"))
        textures = 'BitmapBuffer rb { file="reflect.png"; color_space=2; }\nTexBitmap rtex { bitmap=rb; }\n'
        cases = [("the reflect colour", [("reflect", "rtex")], (1.0, 1.0, 1.0)),
                 ("the reflect colour's map", [("reflect", C((0.5, 0.5, 0.5))), ("reflect_tex", "rtex")],
                  (0.5, 0.5, 0.5))]
        for name, params, tint in cases:
            with self.subTest(name):
                scene, tables, issues = self.prepare(textures + vraymtl("other", [("diffuse", C((1, 1, 1)))]) +
                                                     vraymtl("mtl", params), "mtl")
                self.assertEqual(issues, [], "the map is translated, not dropped")
                row = self.row_of(scene, "mtl")
                u, f = tables.words(tables.reflection, row, 32)
                np.testing.assert_allclose(f[:3], tint, atol=1e-6)
                self.assertEqual(u[4] & 0x9, 0x9, "reflection on, mapped")
                with open(os.path.join(tables.folder, "reflection-maps.bin"), "rb") as fh:
                    data = fh.read()
                head = struct.unpack_from("<4s7I", data)
                self.assertEqual(head[:3], (b"RFM1", tables.rows, 1))
                size = head[3]
                self.assertEqual(head[4:], (tables.checksum, 16, 0, 0))
                numbers = np.frombuffer(data, "<u4", 4 * tables.rows, 32).reshape(-1, 4)
                self.assertEqual(numbers[row].tolist(), [1, 0, 0, 0])
                self.assertEqual(int(numbers[:, 0].sum()), 1, "no other row is mapped")
                texels = np.frombuffer(data, "<f2", 4 * size * size, 32 + 16 * tables.rows).reshape(size, size, 4)
                np.testing.assert_allclose(texels[size // 2, size // 8], [1, 0.2158, 0, 1], atol=2e-3)
                np.testing.assert_allclose(texels[size // 2, size - size // 8], [0, 0, 0, 1], atol=2e-3)

    def test_an_opacity_bitmap_is_the_albedo_layers_alpha_and_cuts_the_faces_out(self):
        from PIL import Image
        pixels = np.zeros((4, 8), dtype=np.uint8)
        pixels[:, 4:] = 255
        Image.fromarray(pixels, "L").save(os.path.join(self.dir, "opacity.png"))
        textures = 'BitmapBuffer ob { file="opacity.png"; color_space=0; }\nTexBitmap otex { bitmap=ob; }\n'
        scene, tables, issues = self.prepare(textures + vraymtl("mtl", [("diffuse", C((0.2, 0.4, 0.6))),
                                                                       ("opacity", "otex")]), "mtl")
        self.assertEqual(issues, [], "the map is translated, not dropped")
        row = self.row_of(scene, "mtl")
        self.assertTrue((tables.faces[:, 3] & (1 << 30)).all(), "cut-out faces")
        self.assertFalse((tables.faces[:, 3] & (1 << 27)).any(), "not pure diffuse")
        with open(os.path.join(tables.folder, "materials.bin"), "rb") as f:
            data = f.read()
        size = struct.unpack_from("<I", data, 8)[0]
        at = 16 + 16 * len(tables.faces) + 4 * size * size * (row - 1)
        layer = np.frombuffer(data, np.uint8, 4 * size * size, at).reshape(size, size, 4)
        self.assertEqual((layer[size // 2, size // 8, 3], layer[size // 2, size - size // 8, 3]), (0, 255))
        np.testing.assert_array_equal(layer[0, 0, :3], layer[size - 1, size - 1, :3], "the colour stays")

    def test_a_metalness_bitmap_is_the_records_metalness_lobe_map(self):
        from PIL import Image
        pixels = np.zeros((4, 8), dtype=np.uint8)
        pixels[:, 4:] = 255
        Image.fromarray(pixels, "L").save(os.path.join(self.dir, "metal.png"))
        Image.new("RGB", (4, 4), (255, 255, 255)).save(os.path.join(self.dir, "reflect.png"))
        textures = ('BitmapBuffer mb { file="metal.png"; color_space=0; }\nTexBitmap mtex { bitmap=mb; }\n'
                    'BitmapBuffer rb { file="reflect.png"; color_space=0; }\nTexBitmap rtex { bitmap=rb; }\n')
        scene, tables, issues = self.prepare(textures + vraymtl("mtl", [("reflect", "rtex"), ("metalness", "mtex")]),
                                             "mtl")
        self.assertEqual(issues, [], "the map is translated, not dropped")
        u, f = tables.words(tables.bsdf, self.row_of(scene, "mtl"), 512)
        self.assertEqual(u[0] & 0x2001, 0x2001, "a base record with lobe maps")
        self.assertEqual((f[5], f[64], f[65], f[66], u[67]), (1.0, 2.0, 0.0, 0.0, 0x4), "slice 1 drives the metalness")
        with open(os.path.join(tables.folder, "reflection-maps.bin"), "rb") as fh:
            data = fh.read()
        count, size = struct.unpack_from("<II", data, 8)
        self.assertEqual(count, 2, "the reflect map, then the metalness map")
        at = 32 + 16 * tables.rows + 8 * size * size
        metal = np.frombuffer(data, "<f2", 4 * size * size, at).reshape(size, size, 4)
        self.assertEqual((float(metal[size // 2, size // 8, 2]), float(metal[size // 2, size - size // 8, 2])),
                         (0.0, 1.0))

    def test_car_paint_flakes_keep_their_glossiness_as_their_roughness(self):
        text = vw.plugin("BRDFCarPaint", "paint", [("flake_glossiness", 0.8)]) + \
            vw.plugin("MtlSingleBRDF", "car", [("brdf", "paint")])
        scene, tables, _ = self.prepare(text, "car")
        flakes = self.row_of(scene, "car (flakes)")
        with open(os.path.join(tables.folder, "surface-maps.bin"), "rb") as f:
            data = f.read()
        self.assertAlmostEqual(struct.unpack_from("<f", data, 16 * flakes + 12)[0], 0.2, places=5)

    def test_a_self_illumination_bitmap_is_the_material_records_emission_map(self):
        import hashlib
        from PIL import Image
        Image.new("RGB", (4, 4), (250, 120, 10)).save(os.path.join(self.dir, "glow.png"))
        with open(os.path.join(self.dir, "glow.exr"), "wb") as f:
            f.write(b"v/1\x01")
        glow = os.path.join(self.dir, "glow.png")
        with open(glow, "rb") as f:
            digest = hashlib.sha256(f.read()).digest()
        twice = vw.transform(np.array([[2.0, 0, 0, 0], [0, 2.0, 0, 0], [0, 0, 1, 0]]))
        none = 0xFFFFFFFF
        # name, buffer parameters, material parameters, (transfer, exponent), emission
        cases = [
            ("sRGB", [("color_space", 2)], [("self_illumination", "gtex")], (2, 1.0), (1, 1, 1)),
            ("gamma", [("color_space", 1), ("gamma", 2.2)],
             [("self_illumination", "gtex"), ("self_illumination_multiplier", 3.0)], (1, 2.2), (3, 3, 3)),
            ("linear", [("color_space", 0)], [("self_illumination", C((0.5, 0.5, 0.5))), ("self_illumination_tex", "gtex")],
             (0, 1.0), (1, 1, 1)),
        ]
        for name, buffer, params, (transfer, exponent), emission in cases:
            with self.subTest(name):
                textures = vw.plugin("BitmapBuffer", "gb", [("file", '"glow.png"')] + buffer) + \
                    vw.plugin("TexBitmap", "gtex", [("bitmap", "gb")])
                scene, tables, issues = self.prepare(textures + vraymtl("other", [("diffuse", C((1, 1, 1)))]) +
                                                     vraymtl("mtl", [("diffuse", C((0, 0, 0)))] + params), "mtl")
                self.assertEqual(issues, [], "the map is translated, not dropped")
                row = self.row_of(scene, "mtl")
                u, f = tables.words(tables.bsdf, row, 512)
                self.assertTrue(u[0] & 0x1000, "the row emits")
                np.testing.assert_allclose(f[60:63], emission, rtol=1e-6)
                with open(os.path.join(tables.folder, "material-records.bin"), "rb") as fh:
                    data = fh.read()
                magic, version, layers, bitmaps, slots, ops, programs, params_, checksum = \
                    struct.unpack_from("<4s8I", data)
                self.assertEqual((magic, version, layers, bitmaps, slots, ops, programs, params_, checksum),
                                 (b"HMR1", 1, tables.rows, 1, 1, 0, 0, 0, tables.checksum))
                offsets = struct.unpack_from("<7Q", data, 40)
                self.assertTrue(all(o % 16 == 0 and o >= 128 for o in offsets), offsets)
                strings = data[offsets[6]:offsets[6] + struct.unpack_from("<I", data, 100)[0]]
                for r in range(tables.rows):
                    words = struct.unpack_from("<10I", data, offsets[0] + 128 * r)
                    want = [none] * 3 + [0] + [none] * 6
                    if r == row:
                        want[7] = 0  # the self-illumination map: slot 0
                    self.assertEqual(list(words), want, "row %d" % r)
                self.assertEqual(struct.unpack_from("<I", data, offsets[2])[0], 0, "slot 0 samples bitmap 0")
                record = data[offsets[1]:offsets[1] + 96]
                self.assertEqual(record[:32], digest)
                self.assertEqual(tuple(record[32:36]), (0, 1, transfer, 0), "albedo use, BC1 sRGB storage")
                self.assertAlmostEqual(struct.unpack_from("<f", record, 36)[0], exponent, places=6)
                name_at = struct.unpack_from("<I", record, 44)[0]
                self.assertEqual(strings[name_at:strings.index(b"\0", name_at)].decode(), glow)
                self.assertEqual(strings[-1:], b"\0")

        # name, file, TexBitmap parameters, what the issue says, what stands in, records written
        others = [("an OpenEXR map", '"glow.exr"', [], "OpenEXR", "the self-illumination colour", False),
                  ("a placement of its own", '"glow.png"', [("uvwgen", "guvw")], "placement",
                   "the diffuse bitmap's placement", True)]
        for name, file, tex, reason, stands_in, records in others:
            with self.subTest(name):
                textures = vw.plugin("BitmapBuffer", "gb", [("file", file)]) + \
                    vw.plugin("UVWGenChannel", "guvw", [("uvw_transform", twice)]) + \
                    vw.plugin("TexBitmap", "gtex", [("bitmap", "gb")] + tex)
                scene, tables, issues = self.prepare(textures + vraymtl("mtl", [("self_illumination", "gtex")]), "mtl")
                self.assertEqual([(i["parameter"], i["fallback"]) for i in issues],
                                 [("self_illumination", stands_in)], issues)
                self.assertIn(reason, issues[0]["reason"])
                self.assertEqual(os.path.exists(os.path.join(tables.folder, "material-records.bin")), records)

        with self.subTest("a BRDFLight's colour bitmap"):
            textures = vw.plugin("BitmapBuffer", "gb", [("file", '"glow.png"')]) + \
                vw.plugin("TexBitmap", "gtex", [("bitmap", "gb")])
            text = textures + vw.plugin("BRDFLight", "lamp_brdf", [("color", "gtex"), ("colorMultiplier", 4.0)]) + \
                vw.plugin("MtlSingleBRDF", "lamp", [("brdf", "lamp_brdf")])
            scene, tables, issues = self.prepare(text, "lamp")
            self.assertEqual(issues, [])
            row = self.row_of(scene, "lamp")
            u, f = tables.words(tables.bsdf, row, 512)
            self.assertTrue(u[0] & 0x1000)
            np.testing.assert_allclose(f[60:63], (4, 4, 4), rtol=1e-6)
            with open(os.path.join(tables.folder, "material-records.bin"), "rb") as fh:
                data = fh.read()
            layers_at = struct.unpack_from("<Q", data, 40)[0]
            self.assertEqual(struct.unpack_from("<I", data, layers_at + 128 * row + 28)[0], 0, "its emission map")

        with self.subTest("a colour alone writes no records"):
            _, tables, _ = self.prepare(vraymtl("mtl", [("self_illumination", C((1, 0.5, 0.2)))]), "mtl")
            self.assertFalse(os.path.exists(os.path.join(tables.folder, "material-records.bin")))

    def test_faces_carry_the_map_channel_their_materials_bitmaps_read(self):
        from PIL import Image
        Image.new("RGB", (4, 4), (128, 64, 255)).save(os.path.join(self.dir, "flat.png"))
        # A square whose map channel 1 runs 0..1 and channel 2 0..0.5.
        square = [(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)]
        one = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
        two = [(0, 0, 0), (0.5, 0, 0), (0.5, 0.5, 0), (0, 0.5, 0)]
        faces = vw.int_list([0, 1, 2, 0, 2, 3], "hex")
        mesh = vw.plugin("GeomStaticMesh", "square", [
            ("vertices", vw.vector_list(square, "hex")), ("faces", faces),
            ("map_channels", "List(List(1, %s, %s), List(2, %s, %s))" % (vw.vector_list(one, "hex"), faces,
                                                                       vw.vector_list(two, "hex"), faces))])
        text = 'BitmapBuffer bb { file="flat.png"; }\n'
        for channel in (1, 2, 3):
            text += "UVWGenChannel uvw%d { uvw_channel=%d; }\nTexBitmap tex%d { bitmap=bb; uvwgen=uvw%d; }\n" % (
                (channel,) * 4)
            text += vraymtl("mtl%d" % channel, [("diffuse", "tex%d" % channel)])
            text += vw.plugin("Node", "node%d" % channel, [("geometry", "square"), ("material", "mtl%d" % channel)])
        text += vraymtl("mixed", [("diffuse", "tex1"), ("reflect", "tex2")])
        text += vw.plugin("Node", "node_mixed", [("geometry", "square"), ("material", "mixed")])
        path = os.path.join(self.dir, "channels.vrscene")
        with open(path, "w") as f:
            f.write(mesh + text)
        scene = translate(parse_export(path), self.dir)
        folder = os.path.join(self.dir, "prepared")
        os.makedirs(folder)
        write_materials(folder, scene, lambda: None)
        write_side_files(folder, scene)
        tables = Tables(folder)
        with open(os.path.join(folder, "material-issues.json")) as f:
            issues = json.load(f)["issues"]
        s = (tables.faces[:, :3] & 0xFFFF).astype(np.uint16).view(np.float16).astype(np.float64)
        # The meshes in node order, two faces each; the farthest corner's s tells the channel.
        self.assertEqual([float(s[2 * m].max()) for m in range(4)], [1.0, 0.5, 1.0, 1.0])
        self.assertEqual(sorted((i["material"], i["reason"], i["fallback"]) for i in issues), [
            ("mixed", "map channel 2 beside a map of channel 1 is not translated", "map channel 1"),
            ("node3", "the mesh has no map channel 3", "the first map channel")])

    def test_a_triplanar_texture_is_the_rows_triplanar_texture_graph(self):
        from PIL import Image
        Image.new("RGB", (4, 4), (200, 100, 50)).save(os.path.join(self.dir, "tile.png"))
        Image.new("RGB", (4, 4), (50, 100, 200)).save(os.path.join(self.dir, "other.png"))
        bitmaps = ('BitmapBuffer tb { file="tile.png"; }\nTexBitmap tile { bitmap=tb; }\n'
                   'BitmapBuffer ob { file="other.png"; }\nTexBitmap other { bitmap=ob; }\n')
        # name, TexTriPlanar parameters, (scale, blend) recorded, dropped parameters
        cases = [("one texture", [("texture_x", "tile"), ("scale", 2.0), ("blend", 0.3)], (2.0, 0.3), []),
                 ("defaults", [("texture_x", "tile"), ("texture_y", "tile"), ("texture_z", "tile")], (1.0, 0.1), []),
                 ("the hardest edge", [("texture_x", "tile"), ("blend", 0.0)], (1.0, 0.0), []),
                 ("what it cannot carry", [("texture_x", "tile"), ("texture_y", "other"), ("texture_mode", 1),
                                           ("ref_space", 1), ("texture_rotation", "Vector(0, 0, 45)")], (1.0, 0.1),
                  ["ref_space", "texture_mode", "texture_rotation", "texture_y"])]
        for name, params, (scale, blend), dropped in cases:
            with self.subTest(name):
                text = bitmaps + vw.plugin("TexTriPlanar", "tri", params) + \
                    vraymtl("other_mtl", [("diffuse", C((1, 1, 1)))]) + vraymtl("mtl", [("diffuse", "tri")])
                scene, tables, issues = self.prepare(text, "mtl")
                self.assertEqual(sorted(i["parameter"] for i in issues), dropped, issues)
                row = self.row_of(scene, "mtl")
                look = scene.materials.rows[row - 1].look
                self.assertEqual(look.bitmap.path, os.path.join(self.dir, "tile.png"), "the albedo layer is the bitmap")
                self.assertFalse((tables.faces[:, 3] & (1 << 27)).any(), "not pure diffuse")
                with open(os.path.join(tables.folder, "material-texgraph.bin"), "rb") as f:
                    data = f.read()
                self.assertEqual(struct.unpack_from("<4sIII", data), (b"TXG1", tables.rows, 32, tables.checksum))
                self.assertEqual(len(data), 16 + 32 * tables.rows)
                for r in range(tables.rows):
                    u, f = data_words(data[16 + 32 * r:48 + 32 * r])
                    if r == row:
                        self.assertEqual(u[3], 0x2, "triplanar")
                        np.testing.assert_allclose(f[[0, 1]], (scale, blend), rtol=1e-6)
                        self.assertEqual(np.count_nonzero(u[[2, 4, 5, 6, 7]]), 0)
                    else:
                        self.assertEqual(np.count_nonzero(u), 0, "row %d has no texture graph" % r)

    def test_a_uvw_randomizer_keeps_its_inputs_placement_and_lists_its_variation(self):
        from PIL import Image
        Image.new("RGB", (4, 4), (128, 64, 255)).save(os.path.join(self.dir, "flat.png"))
        text = ('BitmapBuffer bb { file="flat.png"; }\n'
                "UVWGenChannel uvw { uvw_channel=1; uvw_transform=%s; }\n"
                "UVWGenRandomizer rand { input=uvw; variance_u_min=-0.5; variance_u_max=0.5; }\n"
                "TexBitmap tex { bitmap=bb; uvwgen=rand; }\n" %
                vw.transform([[2, 0, 0, 0.25], [0, 3, 0, 0.5], [0, 0, 1, 0]]))
        scene, _, issues = self.prepare(text + vraymtl("mtl", [("diffuse", "tex")]), "mtl")
        self.assertEqual(scene.materials.rows[0].look.bitmap.placement, (2, 0, 0.25, 0, 3, 0.5))
        self.assertEqual([(i["plugin"], i["parameter"], i["fallback"]) for i in issues],
                         [("UVWGenRandomizer", "uvwgen", "the placement of its input")])

    def test_face_coordinates_carry_the_placement(self):
        from vrscene_bitmaps import face_words
        uvs = np.array([[[0.25, 0.75], [0.0, 0.0], [1.0, 1.0]]], dtype=np.float32)
        placements = np.array([(1, 0, 0, 0, 1, 0), (2, 0, 0.25, 0, 3, 0.5)], dtype=np.float64)
        words = face_words(uvs, np.array([1]), placements)
        s = (words & 0xFFFF).astype(np.uint16).view(np.float16).astype(np.float64)
        t = (words >> 16).astype(np.uint16).view(np.float16).astype(np.float64)
        np.testing.assert_allclose(s, [[0.75, 0.25, 2.25]])
        np.testing.assert_allclose(t, [[1 - 2.75, 1 - 0.5, 1 - 3.5]])


if __name__ == "__main__":
    unittest.main()
