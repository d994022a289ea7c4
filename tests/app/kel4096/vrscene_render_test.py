"""Prepared exports rendered by the program look as they were authored: the camera frames
the export where its field of view says, materials keep their reflections."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from converter_support import HALCYTE, HELPERS, line_after, run_helper, vrscene_writer as vw

WIDTH, HEIGHT = 320, 180


def render_logged(project, out, samples=16, rows=None, columns=None):
    """(the rendered image as 0..1 floats, the program's log). With `rows` (or `columns`), a
    range of pixels, only those rows (columns) of the frame are rendered, a pixel more on either
    side, each pixel as the whole frame's render has it; the others are not read."""
    region = []
    if rows or columns:
        r, c = rows or (0, HEIGHT), columns or (0, WIDTH)
        edges = (max(c[0] - 1, 0) / WIDTH, max(r[0] - 1, 0) / HEIGHT, min(c[1] + 1, WIDTH) / WIDTH,
                 min(r[1] + 1, HEIGHT) / HEIGHT)
        region = ["--region", ",".join("%.6f" % e for e in edges)]
    done = subprocess.run([HALCYTE, "--render", project, out, str(samples)] + region, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600)
    log = done.stdout.decode()
    if done.returncode != 0:
        raise AssertionError("render of %s failed:\n%s" % (project, log[-3000:]))
    from PIL import Image
    return np.asarray(Image.open(out).convert("RGB"), dtype=np.float64) / 255.0, log


def render(project, out, samples=16):
    return render_logged(project, out, samples)[0]


def box(name, lo, hi, material):
    lo, hi = np.asarray(lo, dtype=np.float64), np.asarray(hi, dtype=np.float64)
    rows = np.hstack([np.diag(hi - lo), lo.reshape(3, 1)])
    return vw.plugin("Node", name, [("geometry", "cube"), ("material", material), ("transform", vw.transform(rows)),
                                    ("visible", 1)])


def export_head(eye, target, fov_degrees, sky=(1.0, 1.0, 1.0)):
    return (vw.plugin("SettingsOutput", "output", [("img_width", WIDTH), ("img_height", HEIGHT)])
            + vw.plugin("SettingsEnvironment", "environment", [("gi_color", vw.color(sky)),
                                                               ("bg_color", vw.color(sky))])
            + vw.plugin("RenderView", "view", [("transform", vw.transform(vw.look_rows(eye, target))),
                                               ("fov", vw.num(math.radians(fov_degrees))), ("orthographic", 0)])
            + vw.plugin("GeomStaticMesh", "cube", [("vertices", vw.vector_list(vw.CUBE_POSITIONS, "zipb")),
                                                   ("faces", vw.int_list(vw.CUBE_TRIANGLES, "zipc"))]))


class Rendered(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def prepare(self, text, name="scene.vrscene", helpers=None):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        args = [path, "--cache-root", os.path.join(self.dir, "cache"), "--viewer-pid", str(os.getpid())]
        if helpers:
            done = subprocess.run([sys.executable, "-B", os.path.join(helpers, "prepare_open.py")] + args,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            code, lines = done.returncode, done.stdout.decode().splitlines()
        else:
            code, lines = run_helper("prepare_open.py", *args)
        project = line_after(lines, "HALCYTE_PREPARED ")
        self.lines = lines
        self.assertEqual(code, 0, lines)
        self.assertTrue(project, lines)
        return project


def square_mesh(half):
    """GeomStaticMesh "square": a square of side 2 half in the x-z plane, its map channel 0..1."""
    corners = [(-half, 0, -half), (half, 0, -half), (half, 0, half), (-half, 0, half)]
    uvs = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
    return vw.plugin("GeomStaticMesh", "square", [
        ("vertices", vw.vector_list(corners, "hex")), ("faces", vw.int_list([0, 1, 2, 0, 2, 3], "hex")),
        ("map_channels", "List(List(0, %s, %s))" % (vw.vector_list(uvs, "zipb"),
                                                  vw.int_list([0, 1, 2, 0, 2, 3], "hex")))])


@unittest.skipUnless(HALCYTE, "needs the program")
class Camera(Rendered):
    def test_the_export_frames_its_corners_where_its_fov_says(self):
        # Thin black squares near the four corners of the frame, facing the camera, in front of
        # a white sky: each square's centre must show where the export's horizontal angle puts it.
        eye, fov, depth = np.array([0.0, 0.0, 1.0]), 60.0, 5.0
        half_w = depth * math.tan(math.radians(fov) / 2)
        half_h = half_w * HEIGHT / WIDTH
        text = export_head(eye, eye + [0, 10, 0], fov)
        text += vw.plugin("BRDFDiffuse", "black", [("color", vw.color((0, 0, 0)))])
        text += vw.plugin("MtlSingleBRDF", "mtl_black", [("brdf", "black")])
        expected = {}
        size = 0.25
        for i, (sx, sz) in enumerate([(-1, 1), (1, 1), (-1, -1), (1, -1)]):
            x, z = sx * 0.8 * half_w, sz * 0.7 * half_h
            text += box("marker%d" % i, [x - size / 2, depth, eye[2] + z - size / 2],
                        [x + size / 2, depth + 0.001, eye[2] + z + size / 2], "mtl_black")
            expected[(sx, sz)] = (WIDTH / 2 * (1 + x / half_w), HEIGHT / 2 * (1 - z / half_h))
        image = render(self.prepare(text), os.path.join(self.dir, "frame.png"))
        self.assertEqual(image.shape[:2], (HEIGHT, WIDTH))
        grey = image.mean(axis=2)
        sky = np.median(grey)
        self.assertGreater(sky, 0.3, "the sky is not bright")
        weight = np.clip((sky - grey) / sky, 0.0, 1.0)
        weight[weight < 0.05] = 0.0
        ys, xs = np.mgrid[0:HEIGHT, 0:WIDTH] + 0.5
        for (sx, sz), (ex, ey) in expected.items():
            with self.subTest(corner=(sx, sz)):
                part = (np.sign(xs - WIDTH / 2) == sx) & (np.sign(HEIGHT / 2 - ys) == sz)
                w = weight * part
                self.assertGreater(w.sum(), 4.0, "no marker in that quarter of the frame")
                cx, cy = (w * xs).sum() / w.sum(), (w * ys).sum() / w.sum()
                self.assertLessEqual(abs(cx - ex), 1.0, (cx, cy, ex, ey))
                self.assertLessEqual(abs(cy - ey), 1.0, (cx, cy, ex, ey))


@unittest.skipUnless(HALCYTE, "needs the program")
class Reflections(Rendered):
    # The profiles of walls without bitmaps, by their parameters: the cases that render the same
    # wall share its render.
    _plain_edges = {}

    def edge(self, reflection, extra="", diffuse=(0.8, 0.02, 0.02)):
        """The rendered wall's green across the image's middle rows: a red wall that reflects
        a black panel on the left and the white sky on the right, the edge at the centre."""
        if not extra:
            key = (repr(reflection), diffuse)
            if key not in Reflections._plain_edges:
                Reflections._plain_edges[key] = self.rendered_edge(reflection, extra, diffuse)
            return Reflections._plain_edges[key].copy()
        return self.rendered_edge(reflection, extra, diffuse)

    def rendered_edge(self, reflection, extra, diffuse):
        eye = np.array([0.0, 0.0, 1.0])
        text = export_head(eye, eye + [0, 10, 0], 60.0)
        text += vw.plugin("BRDFDiffuse", "black", [("color", vw.color((0, 0, 0)))])
        text += vw.plugin("MtlSingleBRDF", "mtl_black", [("brdf", "black")])
        text += extra
        text += vw.plugin("BRDFVRayMtl", "red", [("diffuse", vw.color(diffuse))] + reflection)
        text += vw.plugin("MtlSingleBRDF", "mtl_red", [("brdf", "red")])
        text += box("wall", [-8, 5, -4], [8, 5.2, 6], "mtl_red")
        text += box("panel", [-30, -3.2, -20], [0, -3, 20], "mtl_black")
        rows = (HEIGHT // 3, 2 * HEIGHT // 3)
        # 16 samples: over the 60 rows averaged, the edge widths come out as at 32 to a pixel or
        # two and the steps to about 0.01, far inside what the cases tell apart.
        image = render_logged(self.prepare(text, "wall.vrscene"), os.path.join(self.dir, "wall.png"), 16, rows)[0]
        return image[rows[0]:rows[1], :, 1].mean(axis=0)

    @staticmethod
    def width(profile):
        """Pixels between 10 % and 90 % of the step from the left to the right of the frame."""
        lo, hi = profile[:WIDTH // 8].mean(), profile[-WIDTH // 8:].mean()
        rise = (profile - lo) / (hi - lo)
        return int(np.argmax(rise > 0.9)) - int(np.argmax(rise > 0.1)), hi - lo

    def test_glossy_red_vraymtl_shows_a_blurred_reflection(self):
        matte = self.edge([])
        mirror = self.edge([("reflect", vw.color((0.5, 0.5, 0.5))), ("fresnel", 0), ("reflect_glossiness", 1.0)])
        glossy = self.edge([("reflect", vw.color((0.5, 0.5, 0.5))), ("fresnel", 0), ("reflect_glossiness", 0.7)])
        step = matte[-WIDTH // 8:].mean() - matte[:WIDTH // 8].mean()
        mirror_width, mirror_step = self.width(mirror)
        glossy_width, glossy_step = self.width(glossy)
        self.assertGreater(mirror_step, step + 0.2, "the mirror reflects the sky")
        self.assertGreater(glossy_step, step + 0.15, "the glossy wall reflects the sky")
        self.assertLessEqual(mirror_width, 6, mirror)
        self.assertGreaterEqual(glossy_width, 3 * max(mirror_width, 4), glossy)

    def test_a_reflect_bitmap_colours_the_reflection(self):
        # A mirror whose reflect colour is a bitmap: a white one reflects the sky as a white
        # reflect colour does, a black one not at all.
        from PIL import Image
        reflect = [("fresnel", 0), ("reflect_glossiness", 1.0)]
        white_step = self.width(self.edge(reflect + [("reflect", vw.color((1, 1, 1)))]))[1]
        matte_step = self.width(self.edge([]))[1]
        for name, grey, expected in [("white", 255, white_step), ("black", 0, matte_step)]:
            with self.subTest(name):
                Image.new("RGB", (8, 8), (grey, grey, grey)).save(os.path.join(self.dir, "reflect.png"))
                bitmap = (vw.plugin("BitmapBuffer", "reflect_buffer", [("file", '"reflect.png"'), ("color_space", 2)])
                          + vw.plugin("TexBitmap", "reflect_tex", [("bitmap", "reflect_buffer")]))
                shutil.rmtree(os.path.join(self.dir, "cache"), ignore_errors=True)
                step = self.width(self.edge(reflect + [("reflect", "reflect_tex")], bitmap))[1]
                self.assertAlmostEqual(step, expected, delta=0.05)
        self.assertGreater(white_step, matte_step + 0.3)

    def test_a_metalness_bitmap_makes_the_wall_a_metal_where_it_is_white(self):
        # A white wall with a weak dielectric reflection: a white metalness bitmap makes it the
        # mirror a metalness of 1 makes it, a black one leaves it as a metalness of 0 does.
        from PIL import Image
        white = (0.9, 0.9, 0.9)
        reflect = [("reflect", vw.color((1, 1, 1))), ("fresnel", 1), ("fresnel_ior", 1.6), ("fresnel_ior_lock", 0),
                   ("reflect_glossiness", 1.0)]
        metal_step = self.width(self.edge(reflect + [("metalness", 1.0)], diffuse=white))[1]
        plain_step = self.width(self.edge(reflect + [("metalness", 0.0)], diffuse=white))[1]
        self.assertGreater(metal_step, plain_step + 0.2)
        for name, grey, expected in [("white", 255, metal_step), ("black", 0, plain_step)]:
            with self.subTest(name):
                Image.new("L", (8, 8), grey).save(os.path.join(self.dir, "metal.png"))
                bitmap = (vw.plugin("BitmapBuffer", "metal_buffer", [("file", '"metal.png"'), ("color_space", 0)])
                          + vw.plugin("TexBitmap", "metal_tex", [("bitmap", "metal_buffer")]))
                shutil.rmtree(os.path.join(self.dir, "cache"), ignore_errors=True)
                step = self.width(self.edge(reflect + [("metalness", "metal_tex")], bitmap, diffuse=white))[1]
                self.assertAlmostEqual(step, expected, delta=0.05)

    def test_a_glossiness_bitmap_blurs_the_reflection_as_its_value_does(self):
        from PIL import Image
        Image.new("L", (8, 8), 179).save(os.path.join(self.dir, "gloss.png"))  # glossiness 0.7
        bitmap = (vw.plugin("BitmapBuffer", "gloss_buffer", [("file", '"gloss.png"'), ("color_space", 0)])
                  + vw.plugin("TexBitmap", "gloss_tex", [("bitmap", "gloss_buffer")]))
        reflect = [("reflect", vw.color((0.5, 0.5, 0.5))), ("fresnel", 0)]
        mirror_width, _ = self.width(self.edge(reflect + [("reflect_glossiness", 1.0)]))
        constant_width, _ = self.width(self.edge(reflect + [("reflect_glossiness", 0.7)]))
        mapped_width, mapped_step = self.width(self.edge(reflect + [("reflect_glossiness", "gloss_tex")], bitmap))
        self.assertGreater(mapped_step, 0.15, "the mapped wall reflects the sky")
        self.assertGreaterEqual(mapped_width, 3 * max(mirror_width, 4), "the map blurs the reflection")
        self.assertLessEqual(abs(mapped_width - constant_width), max(3, constant_width // 4),
                             (mapped_width, constant_width))


@unittest.skipUnless(HALCYTE, "needs the program")
class Sheet(Rendered):
    def test_every_translated_kind_loads_without_a_dropped_table(self):
        # One box per kind; the program would drop a table it finds malformed with a notice.
        C = vw.color
        kinds = {
            "glossy": ("BRDFVRayMtl", [("diffuse", C((0.8, 0.1, 0.1))), ("reflect", C((0.9, 0.9, 0.9))),
                                       ("reflect_glossiness", 0.7), ("anisotropy", 0.4)]),
            "metal": ("BRDFVRayMtl", [("diffuse", C((0.9, 0.6, 0.3))), ("reflect", C((1, 1, 1))), ("metalness", 1.0)]),
            "glass": ("BRDFVRayMtl", [("diffuse", C((0, 0, 0))), ("refract", C((1, 1, 1))), ("refract_ior", 1.5),
                                      ("refract_glossiness", 0.9), ("fog_color", C((0.6, 0.9, 0.8)))]),
            "velvet": ("BRDFVRayMtl", [("diffuse", C((0.3, 0.1, 0.4))), ("sheen_color", C((0.8, 0.6, 0.9)))]),
            "lacquer": ("BRDFVRayMtl", [("diffuse", C((0.1, 0.3, 0.1))), ("coat_amount", 1.0)]),
            "lamp": ("BRDFLight", [("color", C((4, 3, 2)))]),
            "paint": ("BRDFCarPaint", [("base_color", C((0.5, 0.05, 0.05))), ("flake_density", 0.5)]),
        }
        text = export_head(np.array([0.0, -6.0, 2.0]), np.array([0.0, 0.0, 0.5]), 70.0)
        for name, (kind, params) in kinds.items():
            text += vw.plugin(kind, "brdf_" + name, params) + vw.plugin("MtlSingleBRDF", name, [("brdf", "brdf_" + name)])
        text += vw.plugin("MtlTwoSided", "leaf", [("front", "glossy"), ("back", "velvet"),
                                                  ("translucency", C((0.4, 0.4, 0.4)))])
        text += vw.plugin("MtlOverride", "over", [("base_mtl", "lacquer"), ("reflect_mtl", "metal")])
        text += vw.plugin("MtlWrapper", "wrap", [("base_material", "velvet"), ("receive_gi", 0.5)])
        text += vw.plugin("BRDFLayered", "layers", [("brdfs", "List(brdf_lacquer, brdf_metal)"),
                                                    ("weights", "List(AColor(0.5, 0.5, 0.5, 1))")])
        text += vw.plugin("MtlSingleBRDF", "layered", [("brdf", "layers")])
        names = list(kinds) + ["leaf", "over", "wrap", "layered"]
        for i, name in enumerate(names):
            x = (i - len(names) / 2) * 0.9
            text += box("box_" + name, [x, 0, 0], [x + 0.7, 0.7, 0.7], name)
        project = self.prepare(text, "sheet.vrscene")
        _, log = render_logged(project, os.path.join(self.dir, "sheet.png"), 4)
        self.assertNotIn("SCENE PAYLOAD DEGRADED", log)
        with open(os.path.join(os.path.dirname(project), "material-issues.json")) as f:
            self.assertEqual([i for i in json.load(f)["issues"] if i.get("severity") == "material"], [])


@unittest.skipUnless(HALCYTE, "needs the program")
class Bitmaps(Rendered):
    def test_a_bitmap_shows_its_texels(self):
        # An 8 x 8 grid of random colours on a square facing the camera under a white sky: the
        # rendered square, read at its cells' centres, shows the cells of the image as Pillow
        # reads it, the right way up, placed as the UVWGenChannel's transform says.
        from PIL import Image
        cells = np.random.default_rng(7).integers(20, 236, size=(8, 8, 3)).astype(np.uint8)
        Image.fromarray(cells).resize((64, 64), Image.NEAREST).save(os.path.join(self.dir, "cells.png"))
        for name, tiles, offset in [("as it is", 1.0, 0.0), ("tiled twice, moved half a cell", 2.0, 1 / 16)]:
            with self.subTest(name):
                seen = self.render_cells(tiles, offset)
                u = (np.arange(8) + 0.5) / 8
                v = 1 - (np.arange(8) + 0.5) / 8
                cu = np.floor(8 * np.mod(tiles * u + offset, 1.0)).astype(int)
                cv = np.floor(8 * (1 - np.mod(tiles * v + offset, 1.0))).astype(int)
                expected = cells[cv][:, cu].astype(np.float64)
                for c in range(3):
                    r = np.corrcoef(seen[:, :, c].ravel(), expected[:, :, c].ravel())[0, 1]
                    self.assertGreater(r, 0.95, "channel %d: the rendered cells do not follow the bitmap's" % c)
                flipped = np.corrcoef(seen[::-1, :, 0].ravel(), expected[:, :, 0].ravel())[0, 1]
                self.assertLess(flipped, 0.5, "the bitmap is upside down")

    def test_without_the_compressor_the_bitmap_shows_uncompressed_and_says_so(self):
        from PIL import Image
        cells = np.random.default_rng(3).integers(20, 236, size=(8, 8, 3)).astype(np.uint8)
        Image.fromarray(cells).resize((64, 64), Image.NEAREST).save(os.path.join(self.dir, "cells.png"))
        alone = os.path.join(self.dir, "install", "app", "kel4096")
        shutil.copytree(HELPERS, alone)
        seen = self.render_cells(1.0, 0.0, helpers=alone)
        for c in range(3):
            self.assertGreater(np.corrcoef(seen[:, :, c].ravel(), cells[:, :, c].ravel().astype(float))[0, 1], 0.95)

    def test_a_changed_bitmap_prepares_again_and_only_its_layer_is_encoded(self):
        # Two squares, each with a one-colour bitmap. Once the right one's file changes, the next
        # open prepares the export again (the export's own file is unchanged), copies every
        # layer but the changed one from the earlier cache, and shows the new colour; opened
        # once more with nothing changed, the folder is reused.
        from PIL import Image

        def paint(name, rgb):
            Image.new("RGB", (16, 16), rgb).save(os.path.join(self.dir, name))

        def patch(image, x):
            h, w = image.shape[:2]
            return image[int(0.4 * h):int(0.6 * h), int((x - 0.04) * w):int((x + 0.04) * w)].reshape(-1, 3).mean(axis=0)

        paint("left.png", (200, 40, 40))
        paint("right.png", (40, 200, 40))
        text = export_head(np.array([0.0, -2.5, 0.0]), [0.0, 0.0, 0.0], 60.0) + square_mesh(0.5)
        for side, x in (("left", -0.6), ("right", 0.6)):
            text += vw.plugin("BitmapBuffer", side + "_buffer", [("file", '"%s.png"' % side), ("color_space", 2)])
            text += vw.plugin("TexBitmap", side + "_tex", [("bitmap", side + "_buffer")])
            text += vw.plugin("BRDFVRayMtl", side + "_brdf", [("diffuse", side + "_tex")])
            text += vw.plugin("MtlSingleBRDF", side, [("brdf", side + "_brdf")])
            text += vw.plugin("Node", side + "_node", [("geometry", "square"), ("material", side), ("transform", vw.transform(
                np.hstack([np.eye(3), [[x], [0.0], [0.0]]])))])
        project = self.prepare(text, "two.vrscene")
        patches = {"rows": (int(0.4 * HEIGHT), int(0.6 * HEIGHT)), "columns": (int(0.25 * WIDTH), int(0.75 * WIDTH) + 1)}
        first, _ = render_logged(project, os.path.join(self.dir, "first.png"), **patches)
        self.assertGreater(patch(first, 0.71)[1], patch(first, 0.71)[2] + 0.2, "the right square starts green")

        paint("right.png", (40, 40, 200))
        right = os.path.join(self.dir, "right.png")
        os.utime(right, ns=(os.stat(right).st_atime_ns, os.stat(right).st_mtime_ns + 10**9))
        export = os.path.join(self.dir, "two.vrscene")

        def reopen():
            code, lines = run_helper("prepare_open.py", export, "--cache-root", os.path.join(self.dir, "cache"))
            self.assertEqual((code, line_after(lines, "HALCYTE_PREPARED ")), (0, project), lines)
            return "\n".join(lines)

        self.assertIn('"reused": false', reopen())
        with open(os.path.join(self.dir, "cache", os.path.basename(os.path.dirname(project)) + ".log")) as f:
            copied = [line.split("textures: ", 1)[1] for line in f if "copied from the earlier cache" in line]
        self.assertEqual(len(copied), 1, "the compressor was handed the earlier cache")
        reused, layers = (int(n) for n in copied[0].split(" layers")[0].split(" of "))
        self.assertEqual(layers, 2)
        self.assertEqual(reused, layers - 1, "every layer but the changed bitmap's is copied")
        second, _ = render_logged(project, os.path.join(self.dir, "second.png"), **patches)
        self.assertGreater(patch(second, 0.71)[2], patch(second, 0.71)[1] + 0.2, "the right square turned blue")
        np.testing.assert_allclose(patch(second, 0.29), patch(first, 0.29), atol=0.02)

        self.assertIn('"reused": true', reopen())

    def render_cells(self, tiles, offset, helpers=None):
        """The rendered colours (0..255) at the centres of an 8 x 8 grid over the square;
        `helpers` without the compressor beside them keep the layers uncompressed."""
        half, depth = 0.6, 2.5
        eye = np.array([0.0, -depth, 0.0])
        text = export_head(eye, [0.0, 0.0, 0.0], 60.0) + square_mesh(half)
        placement = np.array([[tiles, 0, 0, offset], [0, tiles, 0, offset], [0, 0, 1, 0]])
        text += vw.plugin("BitmapBuffer", "cells_buffer", [("file", '"cells.png"'), ("color_space", 2)])
        text += vw.plugin("UVWGenChannel", "cells_uvw", [("uvw_channel", 1), ("uvw_transform", vw.transform(placement))])
        text += vw.plugin("TexBitmap", "cells_tex", [("bitmap", "cells_buffer"), ("uvwgen", "cells_uvw")])
        text += vw.plugin("BRDFVRayMtl", "cells_brdf", [("diffuse", "cells_tex")])
        text += vw.plugin("MtlSingleBRDF", "cells", [("brdf", "cells_brdf")])
        text += vw.plugin("Node", "node", [("geometry", "square"), ("material", "cells"),
                                           ("transform", vw.transform(np.hstack([np.eye(3), np.zeros((3, 1))])))])
        project = self.prepare(text, "bitmap%g.vrscene" % tiles, helpers)
        folder = os.path.dirname(project)
        if helpers:
            self.assertFalse(os.path.exists(os.path.join(folder, "materials.k4bc")))
            with open(os.path.join(folder, "material-issues.json")) as f:
                issues = json.load(f)["issues"]
            self.assertEqual([(i["severity"], i["fallback"]) for i in issues], [("scene", "uncompressed")], issues)
            image, log = render_logged(project, os.path.join(self.dir, "bitmap.png"), **self.cells_box())
            self.assertNotIn("TEXTURE STORAGE BC-only", log)
            return self.cells_seen(image * 255.0)
        self.assertTrue(os.path.exists(os.path.join(folder, "materials.k4bc")), os.listdir(folder))
        stages = [json.loads(line.split(" ", 1)[1]) for line in self.lines if line.startswith("HALCYTE_PREPARE ")]
        textures = [s["progress"] for s in stages if s["stage"] == "textures"]
        self.assertGreaterEqual(len(textures), 2, "the compressor's progress is reported")
        self.assertEqual(textures, sorted(textures))
        self.assertGreater(textures[-1], textures[0])
        with open(os.path.join(folder, "materials.bin"), "rb") as f:
            head = f.read()
        self.assertEqual(len(head), 16 + 16 * int.from_bytes(head[4:8], "little"), "materials.bin is BC-only")
        with open(os.path.join(folder, "material-issues.json")) as f:
            self.assertNotIn("mean colour", f.read())
        image, log = render_logged(project, os.path.join(self.dir, "bitmap.png"), **self.cells_box())
        image *= 255.0
        self.assertIn("TEXTURE STORAGE BC-only", log)
        self.assertNotIn("TEXTURE CACHE ignored", log)
        return self.cells_seen(image)

    @staticmethod
    def cell_centres():
        """The pixels of the 8 x 8 cells' centres on the square, by row and column of the grid."""
        half, depth = 0.6, 2.5
        half_w = depth * math.tan(math.radians(30.0))
        half_h = half_w * HEIGHT / WIDTH
        centres = {}
        for i in range(8):
            for j in range(8):
                x, z = -half + 2 * half * (j + 0.5) / 8, half - 2 * half * (i + 0.5) / 8
                centres[i, j] = int(WIDTH / 2 * (1 + x / half_w)), int(HEIGHT / 2 * (1 - z / half_h))
        return centres

    @classmethod
    def cells_box(cls):
        """The rows and columns the cells' centres are read from."""
        xs, ys = zip(*cls.cell_centres().values())
        return {"rows": (min(ys) - 2, max(ys) + 3), "columns": (min(xs) - 2, max(xs) + 3)}

    @classmethod
    def cells_seen(cls, image):
        seen = np.zeros((8, 8, 3))
        for (i, j), (px, py) in cls.cell_centres().items():
            seen[i, j] = image[py - 2:py + 3, px - 2:px + 3].reshape(-1, 3).mean(axis=0)
        return seen


@unittest.skipUnless(HALCYTE, "needs the program")
class Opacity(Rendered):
    def test_an_opacity_bitmap_cuts_the_face_out_where_it_is_black(self):
        # A black box in front of a white sky: an opacity bitmap of white keeps it, of black
        # lets the sky through.
        from PIL import Image
        eye = np.array([0.0, -3.0, 0.0])
        for name, grey, dark in [("opaque", 255, True), ("clear", 0, False)]:
            with self.subTest(name):
                Image.new("L", (8, 8), grey).save(os.path.join(self.dir, "opacity.png"))
                text = export_head(eye, [0, 0, 0], 60.0)
                text += vw.plugin("BitmapBuffer", "opacity_buffer", [("file", '"opacity.png"'), ("color_space", 0)])
                text += vw.plugin("TexBitmap", "opacity_tex", [("bitmap", "opacity_buffer")])
                text += vw.plugin("BRDFVRayMtl", "black", [("diffuse", vw.color((0, 0, 0))), ("opacity", "opacity_tex")])
                text += vw.plugin("MtlSingleBRDF", "mtl_black", [("brdf", "black")])
                text += box("box", [-0.5, -0.5, -0.5], [0.5, 0.5, 0.5], "mtl_black")
                shutil.rmtree(os.path.join(self.dir, "cache"), ignore_errors=True)
                rows, columns = (HEIGHT // 2 - 10, HEIGHT // 2 + 10), (WIDTH // 2 - 10, WIDTH // 2 + 10)
                image = render_logged(self.prepare(text), os.path.join(self.dir, "box.png"), 16, rows, columns)[0]
                centre = image[rows[0]:rows[1], columns[0]:columns[1]].mean()
                if dark:
                    self.assertLess(centre, 0.1)
                else:
                    self.assertGreater(centre, 0.6)


@unittest.skipUnless(HALCYTE, "needs the program")
class SelfIllumination(Rendered):
    def test_a_self_illumination_bitmap_glows_where_it_is_bright(self):
        # A black square under a black sky glows only through its self-illumination map: orange
        # on its left half, black on its right.
        from PIL import Image
        pixels = np.zeros((8, 8, 3), dtype=np.uint8)
        pixels[:, :4] = (255, 128, 0)
        Image.fromarray(pixels).save(os.path.join(self.dir, "glow.png"))
        half, depth = 0.6, 2.5
        text = export_head(np.array([0.0, -depth, 0.0]), [0.0, 0.0, 0.0], 60.0, sky=(0, 0, 0)) + square_mesh(half)
        text += vw.plugin("BitmapBuffer", "glow_buffer", [("file", '"glow.png"'), ("color_space", 2)])
        text += vw.plugin("TexBitmap", "glow_tex", [("bitmap", "glow_buffer")])
        text += vw.plugin("BRDFVRayMtl", "glow_brdf", [("diffuse", vw.color((0, 0, 0))), ("self_illumination", "glow_tex"),
                                                       ("self_illumination_multiplier", 0.5)])
        text += vw.plugin("MtlSingleBRDF", "glow", [("brdf", "glow_brdf")])
        text += vw.plugin("Node", "node", [("geometry", "square"), ("material", "glow"),
                                           ("transform", vw.transform(np.hstack([np.eye(3), np.zeros((3, 1))])))])
        project = self.prepare(text, "glow.vrscene")
        with open(os.path.join(os.path.dirname(project), "material-issues.json")) as f:
            self.assertEqual(json.load(f)["issues"], [])
        half_w = depth * math.tan(math.radians(30.0))
        span = int(WIDTH / 2 * half / half_w)
        rows = slice(HEIGHT // 2 - span // 2, HEIGHT // 2 + span // 2)
        image, log = render_logged(project, os.path.join(self.dir, "glow.png.out.png"), 16, (rows.start, rows.stop),
                                   (WIDTH // 2 - span, WIDTH // 2 + span))
        self.assertIn("KERNEL hmr on", log)
        self.assertNotIn("TEXSVC issue", log)
        left = image[rows, WIDTH // 2 - span + 4:WIDTH // 2 - 4].reshape(-1, 3).mean(axis=0)
        right = image[rows, WIDTH // 2 + 4:WIDTH // 2 + span - 4].reshape(-1, 3).mean(axis=0)
        self.assertGreater(left[0], 0.3, "the bright half glows: %s" % left)
        self.assertGreater(left[0], left[1] + 0.1, "in the map's orange: %s" % left)
        self.assertLess(left[2], 0.1, left)
        self.assertLess(right.max(), 0.05, "the black half emits nothing: %s" % right)


@unittest.skipUnless(HALCYTE, "needs the program")
class Triplanar(Rendered):
    def test_a_triplanar_checker_tiles_a_box_without_map_channels(self):
        # A box with no map channel under a white sky: its faces' coordinates are all zero, so a
        # bitmap read at them is one flat colour; projected along the world axes at four tiles
        # per metre its checker shows on the face in front of the camera, in both its colours.
        from PIL import Image
        cells = np.zeros((2, 2, 3), dtype=np.uint8)
        cells[0, 0] = cells[1, 1] = (230, 230, 230)
        cells[0, 1] = cells[1, 0] = (20, 20, 20)
        Image.fromarray(cells).resize((64, 64), Image.NEAREST).save(os.path.join(self.dir, "checker.png"))
        text = export_head(np.array([0.0, -3.0, 0.0]), [0, 0, 0], 60.0)
        text += vw.plugin("BitmapBuffer", "checker_buffer", [("file", '"checker.png"'), ("color_space", 2)])
        text += vw.plugin("TexBitmap", "checker_tex", [("bitmap", "checker_buffer")])
        text += vw.plugin("TexTriPlanar", "checker_tri", [("texture_x", "checker_tex"), ("scale", 4.0),
                                                          ("blend", 0.0)])
        text += vw.plugin("BRDFVRayMtl", "checker_brdf", [("diffuse", "checker_tri")])
        text += vw.plugin("MtlSingleBRDF", "checker", [("brdf", "checker_brdf")])
        text += box("box", [-0.5, -0.5, -0.5], [0.5, 0.5, 0.5], "checker")
        project = self.prepare(text, "triplanar.vrscene")
        rows, columns = (HEIGHT // 2 - 40, HEIGHT // 2 + 40), (WIDTH // 2 - 40, WIDTH // 2 + 40)
        image, log = render_logged(project, os.path.join(self.dir, "triplanar.png"), 16, rows, columns)
        self.assertNotIn("SCENE PAYLOAD DEGRADED", log)
        face = image[rows[0]:rows[1], columns[0]:columns[1]].mean(axis=2)
        self.assertGreater(np.percentile(face, 90) - np.percentile(face, 10), 0.4,
                           "the checker's two colours show on the face")
        # Four tiles per metre: the 80 pixels across (0.72 m) cross about six cells of a row.
        row = face[20] > face.mean()
        changes = np.count_nonzero(np.diff(row.astype(int)))
        self.assertGreaterEqual(changes, 4, face[20])
        self.assertLessEqual(changes, 8, face[20])


@unittest.skipUnless(HALCYTE, "needs the program")
class NormalMaps(Rendered):
    def test_a_normal_map_shows_relief(self):
        # Eight stripes across u (then across v) whose normals lean alternately half-way to
        # -u and +u (-v and +v), lit from the -u side (the +v side): the stripes leaning to the
        # light are the brighter ones; without the map the stripes do not differ.
        from PIL import Image
        for axis, light in [("u", (-3.0, -0.4, 0.0)), ("v", (0.0, -0.4, 3.0))]:
            with self.subTest(axis):
                lean = np.where(np.arange(64) // 8 % 2 == 0, -0.6, 0.6)   # by u, or by v from v = 0
                normal = np.zeros((64, 64, 3))
                if axis == "u":
                    normal[:, :, 0] = lean[None, :]
                else:
                    normal[:, :, 1] = lean[::-1][:, None]                 # rows run from v = 1 down
                normal[:, :, 2] = np.sqrt(1 - normal[:, :, 0] ** 2 - normal[:, :, 1] ** 2)
                image = np.uint8(np.round((normal + 1) / 2 * 255))
                Image.fromarray(image).save(os.path.join(self.dir, "stripes.png"))
                bumped = self.stripes(axis, light, True)
                flat = self.stripes(axis, light, False)
                # Each stripe against its neighbours (the light's fall-off across the square
                # cancels); stripes 0, 2, .. lean to -u (-v), the light's side for u.
                sign = 1 if axis == "u" else -1
                self.assertGreater(sign * self.alternation(bumped), 0.1 * bumped.mean(), (bumped, flat))
                self.assertLess(abs(self.alternation(flat)), 0.02 * flat.mean(), flat)

    @staticmethod
    def alternation(values):
        """How much the even stripes stand above their neighbours, less the odd ones."""
        d = values[1:-1] - (values[:-2] + values[2:]) / 2
        return (d[1::2].mean() - d[0::2].mean()) / 2

    def stripes(self, axis, light, mapped):
        """The rendered grey at the eight stripes' centres, from u = 0 (or v = 0) on."""
        half, depth = 0.6, 2.5
        eye = np.array([0.0, -depth, 0.0])
        text = export_head(eye, [0.0, 0.0, 0.0], 60.0, sky=(0.01, 0.01, 0.01))
        corners = [(-half, 0, -half), (half, 0, -half), (half, 0, half), (-half, 0, half)]
        uvs = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
        text += vw.plugin("GeomStaticMesh", "square", [
            ("vertices", vw.vector_list(corners, "hex")), ("faces", vw.int_list([0, 1, 2, 0, 2, 3], "hex")),
            ("map_channels", "List(List(0, %s, %s))" % (vw.vector_list(uvs, "hex"),
                                                      vw.int_list([0, 1, 2, 0, 2, 3], "hex")))])
        text += vw.plugin("BitmapBuffer", "stripes_buffer", [("file", '"stripes.png"'), ("color_space", 0)])
        text += vw.plugin("TexBitmap", "stripes_tex", [("bitmap", "stripes_buffer")])
        text += vw.plugin("TexNormalBump", "stripes_normal", [("bump_tex_color", "stripes_tex"), ("map_type", 1)])
        params = [("diffuse", vw.color((0.7, 0.7, 0.7)))]
        if mapped:
            params += [("bump_map", "stripes_normal"), ("bump_amount", 1.0)]
        text += vw.plugin("BRDFVRayMtl", "grey_brdf", params)
        text += vw.plugin("MtlSingleBRDF", "grey", [("brdf", "grey_brdf")])
        text += vw.plugin("Node", "node", [("geometry", "square"), ("material", "grey"),
                                           ("transform", vw.transform(np.hstack([np.eye(3), np.zeros((3, 1))])))])
        text += vw.plugin("LightOmni", "lamp", [
            ("transform", vw.transform(np.hstack([np.eye(3), np.reshape(light, (3, 1))]))),
            ("color", vw.color((1, 1, 1))), ("intensity", 40.0), ("units", 0)])
        project = self.prepare(text, "stripes%s%d.vrscene" % (axis, mapped))
        half_w = depth * math.tan(math.radians(30.0))
        half_h = half_w * HEIGHT / WIDTH
        centres = []
        for k in range(8):
            along = -half + 2 * half * (k + 0.5) / 8
            x, z = (along, 0.0) if axis == "u" else (0.0, along)
            centres.append((int(WIDTH / 2 * (1 + x / half_w)), int(HEIGHT / 2 * (1 - z / half_h))))
        # The stripes' centres lie on one row (one column): the band of pixels round it is rendered.
        band = {"rows": (centres[0][1] - 2, centres[0][1] + 3)} if axis == "u" else \
            {"columns": (centres[0][0] - 2, centres[0][0] + 3)}
        image, log = render_logged(project, os.path.join(self.dir, "stripes.png.render.png"), 32, **band)
        self.assertNotIn("SCENE PAYLOAD DEGRADED", log)
        grey = image.mean(axis=2)
        return np.array([grey[py - 2:py + 3, px - 2:px + 3].mean() for px, py in centres])


if __name__ == "__main__":
    unittest.main()
