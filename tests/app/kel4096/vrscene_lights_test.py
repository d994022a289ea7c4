"""The converter's lights: every light plugin of a small export prepared and read back from
lights.bin (records and data table), environment.bin, the project's lighting and the scene's
issues; the prepared lights load and light a render, and a dome lights with its image."""

import json
import math
import os
import struct
import unittest

import numpy as np

from converter_support import HALCYTE
from vrscene_render_test import Rendered, box, export_head, render_logged, vw

C = vw.color

IES = """IESNA:LM-63-2002
[TEST] three angles
TILT=NONE
1 1000 1 3 1 1 2 0 0 0
1 1 100
0 45 90
0
1000 500 0
"""


def placed(x, y, z):
    return vw.transform(np.hstack([np.eye(3), [[x], [y], [z]]]))


class Prepared:
    """A prepared folder's lights, data table, environment, project and issues."""

    def __init__(self, project):
        self.folder = os.path.dirname(project)
        with open(project) as f:
            self.project = json.load(f)
        self.records, self.table = [], np.zeros(0, dtype="<f4")
        path = os.path.join(self.folder, "lights.bin")
        if os.path.exists(path):
            with open(path, "rb") as f:
                data = f.read()
            magic, count, size, profiles = struct.unpack_from("<4sIII", data)
            assert (magic, size) == (b"LGT1", 96)
            assert len(data) == 16 + 96 * (count + profiles)
            for i in range(count):
                at = 16 + 96 * i
                floats = np.frombuffer(data, "<f4", 24, at)
                words = np.frombuffer(data, "<u4", 24, at)
                self.records.append({"type": int(words[3]), "flags": int(words[19]), "f": floats})
            self.table = np.frombuffer(data, "<f4", 24 * profiles, 16 + 96 * count)
        with open(os.path.join(self.folder, "light-audit.json")) as f:
            self.names = [e["source"] for e in json.load(f)["lights"]]
        with open(os.path.join(self.folder, "material-issues.json")) as f:
            self.issues = json.load(f)["issues"]
        env = np.fromfile(os.path.join(self.folder, "environment.bin"), dtype="<f4")
        self.environment = env.reshape(512, 1024, 4)

    def light(self, name):
        return self.records[self.names.index(name)]

    def reasons(self, name):
        return [i["reason"] for i in self.issues if i["material"] == name]


def floor_and_camera(sky=(0.0, 0.0, 0.0)):
    text = export_head(np.array([0.0, -3.0, 1.5]), [0.0, 0.0, 0.0], 60.0, sky)
    text += vw.plugin("BRDFDiffuse", "white", [("color", C((0.8, 0.8, 0.8)))])
    text += vw.plugin("MtlSingleBRDF", "mtl_white", [("brdf", "white")])
    return text + box("floor", [-3, -3, -0.1], [3, 3, 0], "mtl_white")


def bitmap(name, file_name, space=2):
    return (vw.plugin("BitmapBuffer", name + "_buffer", [("file", '"%s"' % file_name), ("color_space", space)])
            + vw.plugin("TexBitmap", name, [("bitmap", name + "_buffer")]))


class Lights(Rendered):
    def write_image(self, name, rgb, size=(8, 4)):
        from PIL import Image
        Image.new("RGB", size, tuple(rgb)).save(os.path.join(self.dir, name))

    def every_light(self):
        from PIL import Image
        cells = np.zeros((2, 4, 3), dtype=np.uint8)
        cells[0, :, 0] = 255
        cells[1, :, 2] = 255
        Image.fromarray(cells).save(os.path.join(self.dir, "panel.png"))
        with open(os.path.join(self.dir, "lamp.ies"), "w") as f:
            f.write(IES)
        text = floor_and_camera()
        text += bitmap("panel_tex", "panel.png")
        text += vw.plugin("LightRectangle", "panel", [
            ("transform", placed(0, 0, 2)), ("u_size", 0.5), ("v_size", 0.25), ("intensity", 4.0), ("units", 0),
            ("doubleSided", 1), ("invisible", 1), ("rect_tex", "panel_tex"), ("use_rect_tex", 1)])
        text += vw.plugin("LightIES", "downlight", [("transform", placed(1, 0, 2)), ("ies_file", '"lamp.ies"'),
                                                    ("power", 0), ("color", C((1, 0.5, 0.25)))])
        text += vw.plugin("LightIES", "downlight_lm", [("transform", placed(-1, 0, 2)),
                                                       ("ies_file", '"lamp.ies"'), ("power", 683.0)])
        text += vw.plugin("LightIES", "lost", [("transform", placed(0, 1, 2)), ("ies_file", '"missing.ies"')])
        text += vw.plugin("LightSpot", "spot", [("transform", placed(0, -1, 2)), ("coneAngle", math.radians(60)),
                                                ("penumbraAngle", math.radians(10)), ("intensity", 2.0)])
        text += vw.plugin("LightOmni", "omni", [("transform", placed(0, 0, 1)), ("intensity", 1.0),
                                                ("units", 3)])
        text += vw.plugin("LightSphere", "ball", [("transform", placed(1, 1, 1)), ("radius", 0.1),
                                                  ("intensity", 2.0)])
        text += vw.plugin("GeomStaticMesh", "tube", [
            ("vertices", vw.vector_list([(0, 0, 0), (0.5, 0, 0), (0.5, 0.2, 0)], "hex")),
            ("faces", vw.int_list([0, 1, 2], "hex"))])
        text += vw.plugin("LightMesh", "strip", [("transform", placed(-1, -1, 1)), ("geometry", "tube"),
                                                 ("color", C((0.2, 1.0, 0.2))), ("intensity", 5.0), ("units", 0)])
        return text

    def test_each_light_plugin_becomes_its_record(self):
        got = Prepared(self.prepare(self.every_light()))
        panel = got.light("panel")
        self.assertEqual(panel["type"], 1)
        self.assertEqual(panel["flags"] & 0x400006, 0x400006, "two-sided, invisible, textured")
        self.assertAlmostEqual(panel["f"][7], 4.0, places=5)
        np.testing.assert_allclose(panel["f"][4:7], [1, 1, 1], err_msg="the texture stands in for the colour")
        offset = int(panel["f"][23])
        w, h = got.table[offset:offset + 2]
        self.assertEqual((w, h), (4, 2))
        # Row 0 of the table lies along the light's -v: the image's bottom row (blue).
        texels = got.table[offset + 4:offset + 4 + 32].reshape(2, 4, 4)
        np.testing.assert_allclose(texels[0, :, :3], [[0, 0, 1]] * 4, atol=1e-6)
        np.testing.assert_allclose(texels[1, :, :3], [[1, 0, 0]] * 4, atol=1e-6)

        ies = got.light("downlight")
        self.assertEqual((ies["type"], ies["flags"] & 0x20), (3, 0x20))
        self.assertAlmostEqual(ies["f"][7], 1000 / 683.0, places=4, msg="the file's peak candela")
        np.testing.assert_allclose(ies["f"][4:7], [1, 0.5, 0.25])
        np.testing.assert_allclose(ies["f"][16:19], [0, 0, -1], atol=1e-6, err_msg="shines along local -z")
        offset = int(ies["f"][23])
        self.assertEqual(list(got.table[offset:offset + 4]), [181, 1, 0, 0])
        profile = got.table[offset + 4:offset + 4 + 181]
        self.assertAlmostEqual(profile[0], 1.0)
        self.assertAlmostEqual(profile[45], 0.5, places=5)
        self.assertAlmostEqual(profile[120], 0.0)
        # 683 lm over the profile's solid angle: the same table, a flux-given intensity.
        lm = got.light("downlight_lm")
        theta = np.radians(np.arange(181))
        solid = (2 * math.pi * np.abs(np.diff(np.cos(theta))) * (profile[1:] + profile[:-1]) / 2).sum()
        self.assertAlmostEqual(lm["f"][7], 1.0 / solid, places=4)

        self.assertNotIn("lost", got.names)
        self.assertTrue(any("IES" in r for r in got.reasons("lost")), got.issues)

        spot = got.light("spot")
        self.assertAlmostEqual(spot["f"][12], math.cos(math.radians(40)), places=5)
        self.assertAlmostEqual(spot["f"][13], math.cos(math.radians(30)), places=5)
        self.assertAlmostEqual(got.light("omni")["f"][7], 1.0 / (4 * math.pi), places=6, msg="watts")
        self.assertEqual(got.light("ball")["type"], 0)

        # The mesh light is a mesh of its own with an emitting row, not a light record.
        self.assertNotIn("strip", got.names)
        with open(os.path.join(got.folder, "material-audit.json")) as f:
            self.assertIn("strip", [r["material"] for r in json.load(f)["surface_maps"]])

    @unittest.skipUnless(HALCYTE, "needs the program")
    def test_the_prepared_lights_load_and_light_the_floor(self):
        project = self.prepare(self.every_light())
        image, log = render_logged(project, os.path.join(self.dir, "lights.png"), samples=4)
        self.assertGreater(image.mean(), 0.02, log[-2000:])

    def test_a_sun_named_by_a_sky_is_the_studios_sun_and_sky(self):
        text = floor_and_camera()
        travel = np.array([-1.0, -1.0, -math.sqrt(2.0)])  # from azimuth 45, elevation 45 degrees
        text += vw.plugin("SunLight", "sun", [("transform", vw.transform(vw.travel_rows(travel))),
                                              ("intensity_multiplier", 0.5), ("size_multiplier", 2.0)])
        text += vw.plugin("TexSky", "sky", [("sun", "sun"), ("turbidity", 4.0), ("ground_albedo", C((0.3, 0.3, 0.3)))])
        got = Prepared(self.prepare(text))
        self.assertNotIn("sun", got.names, "the studio's sun, not a second directional light")
        lighting = got.project["lighting"]
        self.assertEqual((lighting["skyMode"], lighting["physicalSunSky"]), (1, 1))
        self.assertAlmostEqual(lighting["sunAzimuth"], 45.0, places=3)
        self.assertAlmostEqual(lighting["sunElevation"], 45.0, places=3)
        self.assertAlmostEqual(lighting["sunIntensity"], 0.5)
        self.assertAlmostEqual(lighting["skyTurbidity"], 4.0)
        self.assertAlmostEqual(lighting["skyGroundAlbedo"], 0.3, places=5)
        self.assertAlmostEqual(lighting["sunRadius"], 0.532, places=5)

    def test_a_sun_without_a_sky_stays_a_directional_light(self):
        text = floor_and_camera()
        text += vw.plugin("SunLight", "sun", [("transform", vw.transform(vw.travel_rows([0, 0, -1])))])
        got = Prepared(self.prepare(text))
        self.assertEqual(got.light("sun")["type"], 4)
        self.assertNotIn("skyMode", got.project.get("lighting", {}))

    def test_a_dome_bitmap_is_the_environment_image_times_its_intensity(self):
        self.write_image("sky.png", (255, 128, 0))
        text = floor_and_camera() + bitmap("sky_tex", "sky.png")
        text += vw.plugin("LightDome", "dome", [("dome_tex", "sky_tex"), ("use_dome_tex", 1), ("intensity", 2.0)])
        got = Prepared(self.prepare(text))
        srgb = np.array([1.0, 128 / 255, 0.0])
        linear = np.where(srgb <= 0.04045, srgb / 12.92, ((srgb + 0.055) / 1.055) ** 2.4)
        np.testing.assert_allclose(got.environment[256, 512, :3], 2 * linear, rtol=1e-4)
        with open(os.path.join(got.folder, "environment-alias.bin"), "rb") as f:
            self.assertEqual(f.read(4), b"EVA1")


@unittest.skipUnless(HALCYTE, "needs the program")
class IesRender(Rendered):
    def test_an_ies_downlight_lights_the_floor_below_it_within_its_cone(self):
        # The profile gives light up to 25 degrees from its axis: 2 m above the floor that is a
        # pool of about 0.9 m radius under the light, which shines along its local -z (down).
        with open(os.path.join(self.dir, "narrow.ies"), "w") as f:
            f.write("IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 4 1 1 2 0 0 0\n1 1 100\n0 20 30 90\n0\n"
                    "5000 5000 0 0\n")
        text = floor_and_camera()
        text += vw.plugin("LightIES", "downlight", [("transform", placed(0, 0, 2)), ("ies_file", '"narrow.ies"'),
                                                    ("power", 0)])
        image, log = render_logged(self.prepare(text), os.path.join(self.dir, "ies.png"), samples=16)
        grey = image.mean(axis=2)
        # The floor's origin is the image's centre; 1.5 m to its right lies outside the pool.
        h, w = grey.shape
        centre = grey[h // 2 - 3:h // 2 + 3, w // 2 - 3:w // 2 + 3].mean()
        half_width = math.hypot(3.0, 1.5) * math.tan(math.radians(30))
        x = int(w / 2 * (1 + 1.5 / half_width))
        outside = grey[h // 2 - 3:h // 2 + 3, x - 3:x + 3].mean()
        self.assertGreater(centre, 0.2, "the floor below the light is lit")
        self.assertLess(outside, 0.5 * centre, (centre, outside))


@unittest.skipUnless(HALCYTE, "needs the program")
class DomeRender(Rendered):
    def test_a_coloured_dome_tints_a_white_floor_its_colour(self):
        # The dome's sky half is blue, its ground half red: a floor facing up sees the blue
        # half only, where a dome shown by its mean colour would light it purple.
        from PIL import Image
        pixels = np.zeros((8, 16, 3), dtype=np.uint8)
        pixels[:4] = (40, 90, 230)
        pixels[4:] = (230, 20, 20)
        Image.fromarray(pixels).save(os.path.join(self.dir, "dome.png"))
        text = floor_and_camera(sky=(0.0, 0.0, 0.0)) + bitmap("dome_tex", "dome.png")
        text += vw.plugin("LightDome", "dome", [("dome_tex", "dome_tex"), ("use_dome_tex", 1), ("intensity", 1.0)])
        image, log = render_logged(self.prepare(text), os.path.join(self.dir, "dome.png"), samples=16)
        floor = image[image.shape[0] * 3 // 4:, :].reshape(-1, 3).mean(axis=0)
        self.assertGreater(floor.mean(), 0.05, "the dome does not light the floor")
        self.assertGreater(floor[2], 3 * floor[0], floor)
        self.assertGreater(floor[1], floor[0], floor)


if __name__ == "__main__":
    unittest.main()
