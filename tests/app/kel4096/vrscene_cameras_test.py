"""The converter's cameras: a CameraPhysical's lens, exposure, white balance, vignetting and
depth of field, an orthographic view, the output size and the export's further cameras,
read back from the prepared project; a CameraPhysical frames as its focal length and film
width say."""

import json
import math
import os
import unittest

import numpy as np

from converter_support import HALCYTE
from vrscene_render_test import HEIGHT, WIDTH, Rendered, box, export_head, render, vw

C = vw.color


def floor():
    return (vw.plugin("BRDFDiffuse", "grey", [("color", C((0.5, 0.5, 0.5)))])
            + vw.plugin("MtlSingleBRDF", "mtl_grey", [("brdf", "grey")])
            + box("floor", [-3, -3, -0.1], [3, 3, 0], "mtl_grey"))


def units(metres):
    return vw.plugin("SettingsUnitsInfo", "units", [("meters_scale", vw.num(metres))])


class Cameras(Rendered):
    def project(self, text):
        path = self.prepare(text)
        if HALCYTE:  # the program reads the project as the converter wrote it
            render(path, os.path.join(self.dir, "read.png"), samples=1)
        with open(path) as f:
            return json.load(f)

    def issues(self, project_path_text):
        folder = os.path.dirname(project_path_text)
        with open(os.path.join(folder, "material-issues.json")) as f:
            return json.load(f)["issues"]

    def test_a_physical_camera_gives_the_projects_lens_exposure_and_depth_of_field(self):
        # Centimetre units: the focus distance of 250 is 2.5 m.
        eye = np.array([0.0, -3.0, 1.5])
        text = units(0.01) + export_head(eye / 0.01, [0, 0, 0], 50.0) + floor()
        text += vw.plugin("CameraPhysical", "physical", [
            ("focal_length", 24.0), ("film_width", 36.0), ("zoom_factor", 1.0), ("exposure", 1), ("ISO", 400.0),
            ("f_number", 5.6), ("shutter_speed", 60.0), ("white_balance", C((1.0, 0.8, 0.6))),
            ("vignetting", 0.4), ("use_dof", 1), ("specify_focus", 1), ("focus_distance", 250.0),
            ("blades_enable", 1), ("blades_num", 6), ("blades_rotation", math.radians(30)), ("lens_shift", 0.2)])
        project = self.project(text)
        path = os.path.join(self.dir, "cache")
        path = next(os.path.join(d, f) for d, _, files in os.walk(path) for f in files if f.endswith(".pstudio"))
        lighting = project["lighting"]
        self.assertAlmostEqual(lighting["fieldOfView"], math.degrees(2 * math.atan(36 / 48)), places=3)
        for key, value in [("exposureMode", 1), ("physicalIso", 400), ("physicalFNumber", 5.6),
                           ("physicalShutter", 60), ("vignetteAmount", 0.4), ("dofEnabled", 1), ("dofFStop", 5.6),
                           ("dofFocusDistance", 2.5), ("dofBlades", 6), ("dofRotation", 30),
                           ("whiteBalanceEnabled", 1)]:
            with self.subTest(key):
                self.assertAlmostEqual(lighting[key], value, places=4)
        # The linear colour (1, 0.8, 0.6) is the light of a black body near 4900 K.
        self.assertLess(lighting["whiteBalanceTemperature"], 5500)
        self.assertGreater(lighting["whiteBalanceTemperature"], 4500)
        self.assertEqual((project["width"], project["height"]), (WIDTH, HEIGHT), "SettingsOutput's size")
        reasons = [i["reason"] for i in self.issues(path) if i["material"] == "physical"]
        self.assertIn("the camera's lens shift is not translated", reasons)

    def test_without_exposure_or_dof_the_camera_keeps_the_projects_own(self):
        text = export_head(np.array([0.0, -3.0, 1.5]), [0, 0, 0], 50.0) + floor()
        text += vw.plugin("CameraPhysical", "physical", [("exposure", 0), ("use_dof", 0),
                                                         ("white_balance", C((1, 1, 1)))])
        lighting = self.project(text)["lighting"]
        for key in ("exposureMode", "dofEnabled", "whiteBalanceEnabled", "vignetteAmount"):
            self.assertNotIn(key, lighting)

    def test_an_orthographic_view_is_an_orthographic_camera_of_its_width(self):
        text = units(0.01) + export_head(np.array([0.0, -300.0, 150.0]), [0, 0, 0], 50.0) + floor()
        text = text.replace("orthographic=0;", "orthographic=1;\n  orthographicWidth=800.0;")
        lighting = self.project(text)["lighting"]
        self.assertEqual(lighting["cameraProjection"], 1)
        self.assertAlmostEqual(lighting["orthoWidth"], 8.0)

    def test_further_cameras_become_the_projects_saved_cameras(self):
        text = export_head(np.array([0.0, -3.0, 1.5]), [0, 0, 0], 50.0) + floor()
        text += vw.plugin("RenderView", "view_side", [
            ("transform", vw.transform(vw.look_rows([3.0, 0.0, 1.0], [0, 0, 0]))), ("fov", math.radians(70.0))])
        text += vw.plugin("CameraPhysical", "camera_top", [
            ("transform", vw.transform(vw.look_rows([0.0, -0.5, 4.0], [0, 0, 0]))), ("focal_length", 50.0),
            ("film_width", 36.0), ("exposure", 1), ("ISO", 200.0), ("f_number", 8.0), ("shutter_speed", 125.0),
            ("use_dof", 1), ("focus_distance", 4.0), ("specify_focus", 1)])
        project = self.project(text)
        cameras = {c["name"]: c for c in project["cameras"]}
        self.assertEqual(sorted(cameras), ["camera_top", "view_side"])
        side = cameras["view_side"]
        self.assertAlmostEqual(side["fieldOfView"], 70.0, places=4)
        np.testing.assert_allclose(side["view"]["eye"], [3, 0, 1], atol=1e-6)
        np.testing.assert_allclose(side["view"]["forward"], -np.array([3, 0, 1]) / math.sqrt(10), atol=1e-6)
        top = cameras["camera_top"]
        self.assertAlmostEqual(top["fieldOfView"], math.degrees(2 * math.atan(36 / 100)), places=3)
        self.assertEqual(top["lens"], {"exposureMode": 1, "physicalIso": 200, "physicalFNumber": 8,
                                       "physicalShutter": 125})
        self.assertEqual(top["dof"]["dofEnabled"], 1)
        self.assertAlmostEqual(top["dof"]["dofFocusDistance"], 4.0)
        np.testing.assert_allclose(project["camera"]["eye"], [0, -3, 1.5], atol=1e-6, err_msg="the main camera")


@unittest.skipUnless(HALCYTE, "needs the program")
class PhysicalFraming(Rendered):
    def test_a_physical_camera_frames_as_its_focal_length_and_film_width_say(self):
        # The RenderView's own fov (20 degrees) is not the one: 18 mm on a 36 mm film is 90
        # degrees across. A black square on a white sky, 0.8 of the half width to the right of
        # the centre at 5 m, must land 0.8 of the half image to the right.
        eye, depth = np.array([0.0, 0.0, 1.0]), 5.0
        half_w = depth * math.tan(math.radians(45.0))
        text = export_head(eye, eye + [0, 10, 0], 20.0)
        text += vw.plugin("CameraPhysical", "physical", [("focal_length", 18.0), ("film_width", 36.0),
                                                         ("exposure", 0)])
        text += vw.plugin("BRDFDiffuse", "black", [("color", C((0, 0, 0)))])
        text += vw.plugin("MtlSingleBRDF", "mtl_black", [("brdf", "black")])
        x, size = 0.8 * half_w, 0.3
        text += box("marker", [x - size / 2, depth, eye[2] - size / 2], [x + size / 2, depth + 0.001, eye[2] + size / 2],
                    "mtl_black")
        grey = render(self.prepare(text), os.path.join(self.dir, "frame.png")).mean(axis=2)
        sky = np.median(grey)
        weight = np.clip((sky - grey) / sky, 0.0, 1.0)
        weight[weight < 0.05] = 0.0
        self.assertGreater(weight.sum(), 4.0, "the marker is not in the frame")
        xs = np.mgrid[0:HEIGHT, 0:WIDTH][1] + 0.5
        cx = (weight * xs).sum() / weight.sum()
        self.assertLessEqual(abs(cx - WIDTH / 2 * 1.8), 1.0, cx)


if __name__ == "__main__":
    unittest.main()
