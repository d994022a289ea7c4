"""The converter's reading of V-Ray text exports: lists, includes, units, materials, faults."""

import os
import tempfile
import unittest

import numpy as np

import converter_support  # noqa: F401  (puts the helpers on the path)
import vrscene_writer as vw
from vrscene_parse import ExportError, parse_export
from vrscene_scene import translate
from vrscene_units import world_matrix
from vrscene_values import array, transform_rows

VERTICES = np.array([[0, 0, 0], [1.5, 0, 0], [1.5, 2, 0], [0, 2, -0.25]], dtype=np.float32)
FACES = np.array([0, 1, 2, 0, 2, 3], dtype=np.int32)


class Folder(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def parse(self, text, name="scene.vrscene"):
        return parse_export(self.write(name, text))


def mesh_text(vertices, faces, form, extra=""):
    return vw.plugin("GeomStaticMesh", "mesh", [("vertices", vw.vector_list(vertices, form)),
                                                ("faces", vw.int_list(faces, form))]) + extra


class Lists(Folder):
    def test_every_list_form_gives_the_same_items(self):
        raw_zip = "ListIntZipHex(\"%s\")" % __import__("zlib").compress(FACES.astype("<i4").tobytes()).hex()
        cases = [
            ("plain", mesh_text(VERTICES, FACES, "plain")),
            ("hex", mesh_text(VERTICES, FACES, "hex")),
            ("zip with head", mesh_text(VERTICES, FACES, "zip")),
            ("lower-case hex", mesh_text(VERTICES, FACES, "hex").lower().replace("geomstaticmesh", "GeomStaticMesh")
             .replace("listvectorhex", "ListVectorHex").replace("listinthex", "ListIntHex")),
            ("zip without head", "GeomStaticMesh mesh { vertices=%s; faces=%s; }"
             % (vw.vector_list(VERTICES, "hex"), raw_zip)),
            ("plain over lines with comments", "// head\nGeomStaticMesh mesh {\n /* v */ vertices=ListVector(\n"
             + ",\n".join(vw.vec(v) for v in VERTICES) + "\n);\n faces=ListInt(0,1,2,\n0,2,3);\n}\n"),
        ]
        for name, text in cases:
            with self.subTest(name):
                (mesh,) = self.parse(text)
                np.testing.assert_array_equal(array(mesh.params["vertices"]), VERTICES)
                np.testing.assert_array_equal(array(mesh.params["faces"]), FACES)

    def test_compressed_lists_as_exports_write_them(self):
        # Every length of the zlib stream modulo two (a last single byte is two digits), lists
        # of every kind, line breaks inside the text; each reads back as its plain form.
        floats = np.linspace(-3.0, 7.5, 31, dtype=np.float32)
        colours = np.array([[0.25, 0.5, 1.0], [0.0, 0.125, 0.75]], dtype=np.float32)
        many = np.arange(3000, dtype=np.int32) % 97 - 40
        tables = [("ListVector", VERTICES, "vector"), ("ListInt", FACES, "int"), ("ListInt", many, "int"),
                  ("ListFloat", floats, "float"), ("ListColor", colours, "color"),
                  ("ListInt", np.zeros(0, np.int32), "int")]
        lengths = set()
        for form in ("zipb", "zipc"):
            for word, values, kind in tables:
                data = np.ascontiguousarray(values, dtype="<i4" if kind == "int" else "<f4").tobytes()
                text = vw.packed_text(data, form)
                lengths.add((form, len(__import__("zlib").compress(data)) % 2))
                for wrapped in (text, "\n".join(text[i:i + 64] for i in range(0, len(text), 64))):
                    with self.subTest(form=form, list=word, items=len(values), wrapped=wrapped is not text):
                        (p,) = self.parse('Thing t { a=%sHex("%s"); }' % (word, wrapped))
                        got = array(p.params["a"])
                        np.testing.assert_array_equal(got, np.asarray(values).reshape(got.shape))
                        self.assertEqual(got.size, np.asarray(values).size)
        self.assertIn(("zipb", 0), lengths)
        self.assertIn(("zipb", 1), lengths)

    def test_compressed_meshes_prepare_like_plain_ones(self):
        plain = translate(self.parse(mesh_text(VERTICES, FACES, "plain", "Node n { geometry=mesh; }\n")), self.dir)
        for form in ("zipb", "zipc"):
            with self.subTest(form):
                scene = translate(self.parse(mesh_text(VERTICES, FACES, form, "Node n { geometry=mesh; }\n")),
                                  self.dir)
                np.testing.assert_array_equal(scene.meshes[0].positions, plain.meshes[0].positions)
                np.testing.assert_array_equal(scene.meshes[0].indices, plain.meshes[0].indices)

    def test_damaged_compressed_lists_say_what_is_wrong(self):
        good = vw.packed_text(FACES.astype("<i4").tobytes(), "zipb")
        cases = [("short head", "ZIPB0800", "shorter than its head"),
                 ("not a digit", good[:24] + "~" + good[25:], "not a base-41 digit"),
                 ("one digit left", good + "0", "single base-41 digit"),
                 ("group above two bytes", good[:20] + "eee", "above two bytes"),
                 ("cut stream", good[:-6], "stream"),
                 ("wrong size", good[:4] + "09000000" + good[12:], "head says 9"),
                 ("not base64", vw.packed_text(FACES.astype("<i4").tobytes(), "zipc")[:-2] + "*!", "not Base64")]
        for name, text, phrase in cases:
            with self.subTest(name):
                (p,) = self.parse('Thing t { a=ListIntHex("%s"); }' % text)
                with self.assertRaises(Exception) as caught:
                    array(p.params["a"])
                self.assertIn(phrase, str(caught.exception))

    def test_values(self):
        (p,) = self.parse('Thing t { s="a \\"quoted\\" b"; r=tex@1::out_color; c=AColor(1, 0.5, 0.25, 1); '
                          'n=-2.5e-1; i=interpolate((0, 3)); m=Transform(Matrix(Vector(0,1,0), Vector(-1,0,0), '
                          'Vector(0,0,2)), Vector(5,6,7)); }')
        self.assertEqual(p.params["s"], 'a "quoted" b')
        self.assertEqual((p.params["r"].name, p.params["r"].output), ("tex@1", "out_color"))
        self.assertEqual(p.params["c"], (1.0, 0.5, 0.25, 1.0))
        self.assertEqual(p.params["n"], -0.25)
        rows = transform_rows(p.params["m"])
        # The Vectors are the images of the axes: x goes to (0, 1, 0).
        np.testing.assert_allclose(rows @ [1, 0, 0, 1], [5, 7, 7])
        np.testing.assert_allclose(rows @ [0, 0, 1, 1], [5, 6, 9])

    def test_damaged_lists_fail_the_mesh(self):
        for name, faces in [("odd hex", 'ListIntHex("0100000")'), ("not hex", 'ListIntHex("zz000000")'),
                            ("bad zip", 'ListIntZipHex("5a49504208000000040000000102030405")')]:
            with self.subTest(name):
                plugins = self.parse("GeomStaticMesh m { vertices=%s; faces=%s; }\nNode n { geometry=m; }"
                                     % (vw.vector_list(VERTICES, "hex"), faces))
                with self.assertRaises(Exception):
                    translate(plugins, self.dir)


class Faults(Folder):
    def test_messages_carry_the_phrases_the_studio_classifies(self):
        good = mesh_text(VERTICES, FACES, "hex")
        cases = [
            ("truncated", good[:len(good) // 2], "unclosed plugin"),
            ("no closing brace", "Node n { geometry=mesh;\n", "unclosed plugin"),
            ("missing value", "Node n { geometry=; }", "unexpected token"),
            ("stray brace", "} Node n { }", "unexpected token"),
            ("missing name", "Node { }", "unexpected token"),
            ("empty", "", "not a vrscene"),
            ("only comments", "// nothing\n/* here */\n", "not a vrscene"),
        ]
        for name, text, phrase in cases:
            with self.subTest(name):
                with self.assertRaises(ExportError) as caught:
                    self.parse(text)
                self.assertIn(phrase, str(caught.exception).lower())

    def test_binary_file_is_not_an_export(self):
        path = os.path.join(self.dir, "picture.vrscene")
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR")
        with self.assertRaises(ExportError) as caught:
            parse_export(path)
        self.assertIn("not a vrscene", str(caught.exception))

    def test_unknown_plugins_are_read_and_reported(self):
        text = mesh_text(VERTICES, FACES, "hex", "FancyScatter fs { density=3; targets=List(mesh); }\n"
                         "Node n { geometry=mesh; }\nLightAmbient la { intensity=2; }\n")
        scene = translate(self.parse(text), self.dir)
        self.assertEqual(len(scene.instances), 1)
        reasons = " | ".join(i["reason"] for i in scene.issues)
        self.assertIn("1 FancyScatter block not translated", reasons)
        self.assertIn("LightAmbient is not translated", reasons)


class Includes(Folder):
    def test_included_blocks_are_read_in_place(self):
        os.mkdir(os.path.join(self.dir, "parts"))
        self.write("parts/geometry.vrscene", mesh_text(VERTICES, FACES, "zip"))
        plugins = self.parse('SettingsOutput o { img_width=10; }\n#include "parts/geometry.vrscene"\n'
                             "Node n { geometry=mesh; }\n")
        self.assertEqual([p.type for p in plugins], ["SettingsOutput", "GeomStaticMesh", "Node"])

    def test_missing_and_circular_includes_fail(self):
        self.write("loop.vrscene", '#include "scene.vrscene"\n')
        for text, phrase in [('#include "nowhere.vrscene"\n', "failed at include"),
                             ('#include "loop.vrscene"\n', "includes itself")]:
            with self.subTest(text):
                with self.assertRaises(ExportError) as caught:
                    self.parse(text)
                self.assertIn(phrase, str(caught.exception))


class Units(Folder):
    def test_scale_and_up_axis(self):
        cases = [
            ("", (1, 2, 3)),
            ("SettingsUnitsInfo u { meters_scale=0.01; }", (0.01, 0.02, 0.03)),
            ("SettingsUnitsInfo u { meters_scale=1; scene_upDir=Vector(0, 1, 0); }", (1, -3, 2)),
            ("SettingsUnitsInfo u { meters_scale=0.0254; scene_upDir=Vector(0, 1, 0); }",
             (0.0254, -0.0762, 0.0508)),
        ]
        for text, expected in cases:
            with self.subTest(text):
                plugins = self.parse(text + "\nNode n { }") if text else self.parse("Node n { }")
                m, _ = world_matrix(plugins)
                np.testing.assert_allclose(m @ [1, 2, 3, 1], expected, atol=1e-12)

    def test_instances_carry_units_and_node_transform(self):
        text = ("SettingsUnitsInfo u { meters_scale=0.01; scene_upDir=Vector(0,1,0); }\n"
                + mesh_text(VERTICES, FACES, "hex")
                + "Node a { geometry=mesh; transform=Transform(Matrix(Vector(1,0,0),Vector(0,1,0),Vector(0,0,1)),"
                  " Vector(100, 0, 0)); }\n"
                  "Node b { geometry=mesh; transform=Transform(Matrix(Vector(1,0,0),Vector(0,1,0),Vector(0,0,1)),"
                  " Vector(0, 0, 100)); }\n")
        scene = translate(self.parse(text), self.dir)
        self.assertEqual(len(scene.meshes), 1, "shared geometry becomes one mesh with two instances")
        (m0, a, _), (m1, b, _) = scene.instances
        np.testing.assert_allclose(a @ [0, 0, 0, 1], [1, 0, 0], atol=1e-12)
        np.testing.assert_allclose(b @ [0, 0, 0, 1], [0, -1, 0], atol=1e-12)


class Materials(Folder):
    def scene(self, materials, ids=None):
        extra = materials + "Node n { geometry=mesh; material=mtl; }\n"
        text = vw.plugin("GeomStaticMesh", "mesh", [
            ("vertices", vw.vector_list(VERTICES, "hex")), ("faces", vw.int_list(np.tile(FACES, 3), "hex"))]
            + ([("face_mtlIDs", vw.int_list(ids, "plain"))] if ids is not None else [])) + extra
        return translate(self.parse(text), self.dir)

    def colours(self, scene):
        return [scene.materials.rows[int(r) - 1].rgb for r in scene.meshes[0].rows]

    BRDFS = ("BRDFDiffuse red { color=Color(1, 0, 0); }\nMtlSingleBRDF r { brdf=red; }\n"
             "BRDFVRayMtl green { diffuse=AColor(0, 1, 0, 1); }\nMtlSingleBRDF g { brdf=green; }\n"
             "BRDFDiffuse blue { color=Color(0, 0, 1); }\nMtlSingleBRDF b { brdf=blue; }\n")
    R, G, B = (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)

    def test_multi_material_ids(self):
        cases = [
            ("ids list", "MtlMulti mtl { mtls_list=List(r, g, b); ids_list=ListInt(7, 2, 4); }",
             [2, 2, 7, 7, 4, 4], [self.G, self.G, self.R, self.R, self.B, self.B]),
            ("by position", "MtlMulti mtl { mtls_list=List(r, g, b); }",
             [0, 1, 2, 0, 1, 2], [self.R, self.G, self.B, self.R, self.G, self.B]),
            ("unknown id takes the first", "MtlMulti mtl { mtls_list=List(r, g); ids_list=ListInt(1, 2); }",
             [2, 9, 1, 1, 2, 2], [self.G, self.R, self.R, self.R, self.G, self.G]),
            ("wrapped", "MtlMulti inner { mtls_list=List(r, g); ids_list=ListInt(0, 1); }\n"
             "MtlWrapper mtl { base_material=inner; }", [1, 1, 0, 0, 1, 1],
             [self.G, self.G, self.R, self.R, self.G, self.G]),
        ]
        for name, multi, ids, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.colours(self.scene(self.BRDFS + multi + "\n", ids)), expected)

    def test_bitmaps_fill_their_layer_or_give_grey(self):
        # A readable bitmap is the row's albedo layer (its mean is the face colour the program
        # shows where no layer is read); a missing one leaves a grey row and says so.
        from PIL import Image
        Image.new("RGB", (4, 4), (255, 255, 255)).save(os.path.join(self.dir, "white.png"))
        for name, file, rgb, fallbacks, bitmap in [("readable", "white.png", (1.0, 1.0, 1.0), [], "white.png"),
                                                   ("missing", "gone.png", (0.5, 0.5, 0.5), ["grey"], None)]:
            with self.subTest(name):
                scene = self.scene('BitmapBuffer bb { file="%s"; }\nTexBitmap tex { bitmap=bb; }\n'
                                   "BRDFVRayMtl wood { diffuse=tex::out_color; }\nMtlSingleBRDF mtl { brdf=wood; }\n"
                                   % file)
                np.testing.assert_allclose(self.colours(scene)[0], rgb)
                self.assertEqual([i["fallback"] for i in scene.materials.issues], fallbacks)
                look = scene.materials.rows[0].look
                self.assertEqual(look.bitmap and os.path.basename(look.bitmap.path), bitmap)

    def test_untranslated_materials_are_issues(self):
        scene = self.scene("MtlGLSL mtl { shader_file=\"x.glsl\"; }\n")
        self.assertEqual(self.colours(scene)[0], (0.5, 0.5, 0.5))
        self.assertEqual(scene.materials.issues[0]["severity"], "unsupported")


if __name__ == "__main__":
    unittest.main()
