"""Prepared exports rendered by the program look as they were authored: the camera frames
the export where its field of view says."""

import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

from converter_support import HALCYTE, line_after, run_helper, vrscene_writer as vw

WIDTH, HEIGHT = 320, 180


def render(project, out, samples=16):
    done = subprocess.run([HALCYTE, "--render", project, out, str(samples)], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=600)
    if done.returncode != 0:
        raise AssertionError("render of %s failed:\n%s" % (project, done.stdout.decode()[-3000:]))
    from PIL import Image
    return np.asarray(Image.open(out).convert("RGB"), dtype=np.float64) / 255.0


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

    def prepare(self, text, name="scene.vrscene"):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        code, lines = run_helper("prepare_open.py", path, "--cache-root", os.path.join(self.dir, "cache"),
                                 "--viewer-pid", str(os.getpid()))
        project = line_after(lines, "HALCYTE_PREPARED ")
        self.assertEqual(code, 0, lines)
        self.assertTrue(project, lines)
        return project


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


if __name__ == "__main__":
    unittest.main()
