"""A V-Ray interior with a material sheet, written once: as a .vrscene that the converter
prepares and the program renders, and as the same triangles, materials, light and camera for
Cycles (tests/peers/cycles_material_sheet.py), at the same depth. Each sphere's mean agrees
within 5 % where the V-Ray lobes and Cycles' Principled BSDF are the same model (the bitmap
sphere also shows its checker's cells where Cycles does)."""

import json
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

from converter_support import HALCYTE, line_after, run_helper, vrscene_writer as vw

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
BLENDER = shutil.which("blender")
WIDTH, HEIGHT, SAMPLES, DEPTH = 160, 96, 256, 8
# Cycles' sphere means spread by under 0.6 % over seeds at 128 samples, while ours move by up
# to 1.6 % (the glass spheres) between 128 and 256 samples: the comparison's noise is mostly
# ours, and twice Cycles' samples would hardly narrow it.
CYCLES_SAMPLES = 128
EYE, TARGET, FOV = np.array([0.0, -2.6, 1.3]), np.array([0.0, 0.5, 1.05]), 64.0
RADIUS = 0.3
C = vw.color


# name, plugin, its parameters, Cycles' Principled inputs (or "emission"), distribution,
# Cycles' Volume Absorption inputs, tolerance
def sheet():
    fog, multiplier = (0.5, 0.7, 0.9), 1.0
    sigma = [-multiplier * math.log(c) for c in fog]  # the converter's absorption per metre
    return [
        ("diffuse", "BRDFDiffuse", [("color", C((0.5, 0.5, 0.5)))],
         {"Base Color": [0.5, 0.5, 0.5], "Specular": 0, "Roughness": 0.5}, "GGX", None, 0.05),
        # The reflection layer alone (over black): the base under a reflection is weighed by
        # (1 - F(mu_o))(1 - F(mu_i)) here, which no Cycles node gives (Principled adds its
        # specular over its diffuse; a Fresnel mix weighs by the view's factor alone).
        ("glossy", "BRDFVRayMtl", [("diffuse", C((0, 0, 0))), ("reflect", C((1, 1, 1))),
                                   ("reflect_glossiness", 0.9), ("fresnel", 1), ("fresnel_ior_lock", 0),
                                   ("fresnel_ior", 1.5)],
         {"Base Color": [0, 0, 0], "Specular": 0.5, "Roughness": 0.1}, "MULTI_GGX", None, 0.05),
        ("glossy rough", "BRDFVRayMtl", [("diffuse", C((0, 0, 0))), ("reflect", C((1, 1, 1))),
                                         ("reflect_glossiness", 0.6), ("fresnel", 1), ("fresnel_ior_lock", 0),
                                         ("fresnel_ior", 1.5)],
         {"Base Color": [0, 0, 0], "Specular": 0.5, "Roughness": 0.4}, "MULTI_GGX", None, 0.05),
        ("metal", "BRDFVRayMtl", [("diffuse", C((0.9, 0.6, 0.3))), ("reflect", C((1, 1, 1))), ("metalness", 1.0),
                                  ("reflect_glossiness", 0.8)],
         {"Base Color": [0.9, 0.6, 0.3], "Metallic": 1, "Roughness": 0.2}, "MULTI_GGX", None, 0.05),
        ("coat", "BRDFVRayMtl", [("diffuse", C((0.1, 0.3, 0.1))), ("coat_amount", 0.25), ("coat_color", C((1, 1, 1))),
                                 ("coat_glossiness", 0.9), ("coat_ior", 1.5)],
         {"Base Color": [0.1, 0.3, 0.1], "Specular": 0, "Roughness": 0.5, "Clearcoat": 1,
          "Clearcoat Roughness": 0.1}, "GGX", None, 0.05),
        ("rough glass", "BRDFVRayMtl", [("diffuse", C((0, 0, 0))), ("reflect", C((1, 1, 1))), ("refract", C((1, 1, 1))),
                                        ("refract_ior", 1.5), ("refract_glossiness", 0.7)],
         {"Base Color": [1, 1, 1], "Transmission": 1, "IOR": 1.5, "Roughness": 0.3}, "GGX", None, 0.05),
        ("absorbing glass", "BRDFVRayMtl", [("diffuse", C((0, 0, 0))), ("reflect", C((1, 1, 1))),
                                            ("refract", C((1, 1, 1))), ("refract_ior", 1.5), ("fog_color", C(fog)),
                                            ("fog_mult", multiplier)],
         {"Base Color": [1, 1, 1], "Transmission": 1, "IOR": 1.5, "Roughness": 0}, "GGX",
         {"Color": [1 - s for s in sigma], "Density": 1.0}, 0.05),
        ("lamp", "BRDFLight", [("color", C((1.5, 1.2, 0.9)))], "emission", "GGX", None, 0.05),
        ("wrapped", "MtlWrapper", [("base_material", "mtl_wrapped_base")],
         {"Base Color": [0.7, 0.7, 0.2], "Specular": 0, "Roughness": 0.5}, "GGX", None, 0.05),
        ("render stats", "MtlRenderStats", [("base_mtl", "mtl_stats_base"), ("camera_visibility", 1)],
         {"Base Color": [0.2, 0.6, 0.6], "Specular": 0, "Roughness": 0.5}, "GGX", None, 0.05),
        # Half of a red Lambert over a blue one is the Lambert of their mean colour.
        ("layered", "BRDFLayered", [("brdfs", "List(brdf_layer_top, brdf_layer_base)"),
                                    ("weights", "List(AColor(0.5, 0.5, 0.5, 1))")],
         {"Base Color": [0.5, 0.2, 0.5], "Specular": 0, "Roughness": 0.5}, "GGX", None, 0.05),
        # By face material id: the upper half (id 1) one Lambert, the lower half (id 2) another.
        ("multi", "MtlMulti", [("mtls_list", "List(mtl_front, mtl_stats_base)"), ("ids_list", "ListInt(1, 2)")],
         ({"Base Color": [0.3, 0.5, 0.2], "Specular": 0, "Roughness": 0.5},
          {"Base Color": [0.2, 0.6, 0.6], "Specular": 0, "Roughness": 0.5}), "GGX", None, 0.05),
        # A bitmap as the diffuse colour, on the sphere's longitude and latitude.
        ("bitmap", "BRDFVRayMtl", [("diffuse", "sheet_tex")], {"Specular": 0, "Roughness": 0.5, "image": True},
         "GGX", None, 0.05),
        ("two-sided", "Mtl2Sided", [("front", "mtl_front"), ("back", "mtl_stats_base"),
                                    ("translucency", C((0, 0, 0)))],
         {"Base Color": [0.3, 0.5, 0.2], "Specular": 0, "Roughness": 0.5}, "GGX", None, 0.05),
    ]


def bases():
    """The plain materials the wrappers name."""
    return (vw.plugin("BRDFDiffuse", "brdf_wrapped_base", [("color", C((0.7, 0.7, 0.2)))])
            + vw.plugin("MtlSingleBRDF", "mtl_wrapped_base", [("brdf", "brdf_wrapped_base")])
            + vw.plugin("BRDFDiffuse", "brdf_stats_base", [("color", C((0.2, 0.6, 0.6)))])
            + vw.plugin("MtlSingleBRDF", "mtl_stats_base", [("brdf", "brdf_stats_base")])
            + vw.plugin("BRDFDiffuse", "brdf_layer_top", [("color", C((0.8, 0.2, 0.2)))])
            + vw.plugin("BRDFDiffuse", "brdf_layer_base", [("color", C((0.2, 0.2, 0.8)))])
            + vw.plugin("BRDFDiffuse", "brdf_front", [("color", C((0.3, 0.5, 0.2)))])
            + vw.plugin("MtlSingleBRDF", "mtl_front", [("brdf", "brdf_front")]))


def sphere(centre, radius, rings=24, segments=48):
    """Positions and counter-clockwise (seen from outside) triangles of a UV sphere."""
    positions = []
    for r in range(rings + 1):
        theta = math.pi * r / rings
        for s in range(segments):
            phi = 2 * math.pi * s / segments
            positions.append((centre[0] + radius * math.sin(theta) * math.cos(phi),
                              centre[1] + radius * math.sin(theta) * math.sin(phi),
                              centre[2] + radius * math.cos(theta)))
    indices = []
    for r in range(rings):
        for s in range(segments):
            a, b = r * segments + s, r * segments + (s + 1) % segments
            c, d = a + segments, b + segments
            if r > 0:
                indices += [a, c, b]
            if r < rings - 1:
                indices += [b, c, d]
    return positions, indices


def sphere_uvs(rings=24, segments=48):
    """Per corner of sphere()'s triangles (in its order) the longitude and latitude as (u, v)."""
    def at(r, s):
        return (s / segments, 1 - r / rings)
    uvs = []
    for r in range(rings):
        for s in range(segments):
            a, b, c, d = at(r, s), at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)
            if r > 0:
                uvs += [a, c, b]
            if r < rings - 1:
                uvs += [b, c, d]
    return uvs


def write_bitmap(folder):
    """A 4 x 2 checker of two sRGB colours, 16 texels a cell."""
    from PIL import Image
    cells = np.zeros((2, 4, 3), dtype=np.uint8)
    cells[:] = (200, 120, 40)
    cells[0, 1::2] = cells[1, 0::2] = (40, 90, 180)
    path = os.path.join(folder, "checker.png")
    Image.fromarray(cells).resize((64, 32), Image.NEAREST).save(path)
    return path


def halves(positions, indices, centre):
    """Per triangle 1 when its centroid lies above the centre, else 2."""
    p = np.asarray(positions).reshape(-1, 3)
    z = p[np.asarray(indices).reshape(-1, 3)][:, :, 2].mean(axis=1)
    return [1 if v > centre[2] else 2 for v in z]


def quad(corners):
    """Two triangles of four corners given counter-clockwise seen from the front."""
    return list(corners), [0, 1, 2, 0, 2, 3]


def room():
    """The room's inward faces (grey walls, floor and ceiling) and the ceiling's light panel."""
    x0, x1, y0, y1, z1 = -3.0, 3.0, -3.0, 2.0, 2.8
    walls = [
        quad([(x0, y0, 0), (x1, y0, 0), (x1, y1, 0), (x0, y1, 0)]),          # floor, up
        quad([(x0, y0, z1), (x0, y1, z1), (x1, y1, z1), (x1, y0, z1)]),      # ceiling, down
        quad([(x0, y1, 0), (x1, y1, 0), (x1, y1, z1), (x0, y1, z1)]),        # back wall
        quad([(x1, y0, 0), (x0, y0, 0), (x0, y0, z1), (x1, y0, z1)]),        # wall behind the camera
        quad([(x0, y0, 0), (x0, y1, 0), (x0, y1, z1), (x0, y0, z1)]),        # left wall
        quad([(x1, y1, 0), (x1, y0, 0), (x1, y0, z1), (x1, y1, z1)]),        # right wall
    ]
    panel = quad([(-1.0, -1.0, z1 - 0.01), (-1.0, 0.6, z1 - 0.01), (1.0, 0.6, z1 - 0.01), (1.0, -1.0, z1 - 0.01)])
    return walls, panel


def centres(count):
    columns = 6
    return [((k % columns - 2.5) * 0.7, 0.5, 1.6 - 0.68 * (k // columns)) for k in range(count)]


def mesh_text(name, positions, indices):
    return vw.plugin("GeomStaticMesh", name, [("vertices", vw.vector_list(positions, "zipb")),
                                              ("faces", vw.int_list(indices, "zipc"))])


def node_text(name, geometry, material):
    return vw.plugin("Node", name, [("geometry", geometry), ("material", material),
                                    ("transform", vw.transform(np.hstack([np.eye(3), np.zeros((3, 1))])))])


def export_text(entries, bitmap):
    forward = (TARGET - EYE) / np.linalg.norm(TARGET - EYE)
    text = (vw.plugin("SettingsOutput", "output", [("img_width", WIDTH), ("img_height", HEIGHT)])
            + vw.plugin("SettingsEnvironment", "environment", [("gi_color", C((0, 0, 0))), ("bg_color", C((0, 0, 0)))])
            + vw.plugin("RenderView", "view", [("transform", vw.transform(vw.look_rows(EYE, EYE + forward))),
                                               ("fov", vw.num(math.radians(FOV))), ("orthographic", 0)]))
    walls, panel = room()
    text += vw.plugin("BRDFDiffuse", "brdf_wall", [("color", C((0.6, 0.6, 0.6)))])
    text += vw.plugin("MtlSingleBRDF", "mtl_wall", [("brdf", "brdf_wall")])
    text += vw.plugin("BRDFLight", "brdf_panel", [("color", C((6, 6, 6)))])
    text += vw.plugin("MtlSingleBRDF", "mtl_panel", [("brdf", "brdf_panel")])
    for i, (positions, indices) in enumerate(walls):
        text += mesh_text("wall%d" % i, positions, indices) + node_text("node_wall%d" % i, "wall%d" % i, "mtl_wall")
    text += mesh_text("panel", *panel) + node_text("node_panel", "panel", "mtl_panel")
    text += bases()
    text += vw.plugin("BitmapBuffer", "sheet_buffer", [("file", '"%s"' % bitmap), ("color_space", 2)])
    text += vw.plugin("TexBitmap", "sheet_tex", [("bitmap", "sheet_buffer")])
    for k, ((name, plugin, params, _, _, _, _), centre) in enumerate(zip(entries, centres(len(entries)))):
        material = "mtl%d" % k
        if plugin.startswith("Mtl"):
            text += vw.plugin(plugin, material, params)
        else:
            text += vw.plugin(plugin, "brdf%d" % k, params) + vw.plugin("MtlSingleBRDF", material, [("brdf", "brdf%d" % k)])
        positions, indices = sphere(centre, RADIUS)
        mesh = mesh_text("sphere%d" % k, positions, indices)
        if isinstance(cycles_inputs(entries[k]), dict) and cycles_inputs(entries[k]).get("image"):
            corners = list(range(len(indices)))
            mesh = vw.plugin("GeomStaticMesh", "sphere%d" % k, [
                ("vertices", vw.vector_list(positions, "zipb")), ("faces", vw.int_list(indices, "zipc")),
                ("map_channels", "List(List(1, %s, %s))" % (vw.vector_list([(u, v, 0) for u, v in sphere_uvs()], "zipb"),
                                                          vw.int_list(corners, "zipc")))])
        if plugin == "MtlMulti":
            mesh = vw.plugin("GeomStaticMesh", "sphere%d" % k, [
                ("vertices", vw.vector_list(positions, "zipb")), ("faces", vw.int_list(indices, "zipc")),
                ("face_mtlIDs", vw.int_list(halves(positions, indices, centre), "zipc"))])
        text += mesh + node_text("node%d" % k, "sphere%d" % k, material)
    return text


def cycles_inputs(entry):
    return entry[3]


def cycles_description(entries, bitmap):
    forward = (TARGET - EYE) / np.linalg.norm(TARGET - EYE)
    meshes = []

    def flat(positions):
        return [float(c) for p in positions for c in p]

    walls, panel = room()
    for positions, indices in walls:
        meshes.append({"positions": flat(positions), "indices": indices,
                       "principled": {"Base Color": [0.6, 0.6, 0.6], "Specular": 0, "Roughness": 0.5}})
    meshes.append({"positions": flat(panel[0]), "indices": panel[1], "emission": [6, 6, 6]})
    for (name, plugin, params, principled, distribution, absorption, _), centre in zip(entries, centres(len(entries))):
        positions, indices = sphere(centre, RADIUS)
        if isinstance(principled, tuple):  # by face material id: one mesh per id
            ids = halves(positions, indices, centre)
            for part, inputs in zip((1, 2), principled):
                kept = [i for t, face in enumerate(ids) if face == part for i in indices[3 * t:3 * t + 3]]
                meshes.append({"positions": flat(positions), "indices": kept, "principled": inputs,
                               "distribution": distribution})
            continue
        mesh = {"positions": flat(positions), "indices": indices}
        if isinstance(principled, dict) and principled.get("image"):
            principled = {k: v for k, v in principled.items() if k != "image"}
            mesh["image"], mesh["uvs"] = bitmap, [c for uv in sphere_uvs() for c in uv]
        if principled == "emission":
            mesh["emission"] = [1.5, 1.2, 0.9]
        else:
            mesh["principled"], mesh["distribution"] = principled, distribution
            if absorption:
                mesh["absorption"] = absorption
        meshes.append(mesh)
    # Our path depth counts the surface vertices (light reaches the camera after at most
    # DEPTH - 1 reflections); Cycles' bounces count the scatterings after the first.
    return {"width": WIDTH, "height": HEIGHT, "samples": CYCLES_SAMPLES, "max_bounces": DEPTH - 2, "eye": EYE.tolist(),
            "forward": forward.tolist(), "up": [0, 0, 1], "fov": FOV, "world": [0, 0, 0], "meshes": meshes,
            "rows": list(rendered_rows(len(entries)))}


def sphere_masks(count):
    """Per sphere the pixels whose centre ray meets the sphere well inside its outline."""
    forward = (TARGET - EYE) / np.linalg.norm(TARGET - EYE)
    right = np.cross(forward, [0, 0, 1.0])
    right /= np.linalg.norm(right)
    up = np.cross(right, forward)
    half_w = math.tan(math.radians(FOV) / 2)
    half_h = half_w * HEIGHT / WIDTH
    x = ((np.arange(WIDTH) + 0.5) / WIDTH * 2 - 1) * half_w
    y = (1 - (np.arange(HEIGHT) + 0.5) / HEIGHT * 2) * half_h
    rays = forward[None, None] + x[None, :, None] * right[None, None] + y[:, None, None] * up[None, None]
    rays /= np.linalg.norm(rays, axis=2, keepdims=True)
    masks = []
    for centre in centres(count):
        to = np.asarray(centre) - EYE
        along = rays @ to
        miss = np.linalg.norm(to) ** 2 - along ** 2
        masks.append(miss < (0.8 * RADIUS) ** 2)
    return masks


def rendered_rows(count):
    """The rows both renderers trace: those of the spheres' pixels, a row more above and below
    (the others, walls alone, are not read)."""
    rows = np.nonzero(np.any(sphere_masks(count), axis=(0, 2)))[0]
    return max(int(rows[0]) - 1, 0), min(int(rows[-1]) + 2, HEIGHT)


def read_pfm(path):
    with open(path, "rb") as f:
        f.readline()
        w, h = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype="<f4" if scale < 0 else ">f4")
    return data.reshape(h, w, -1)[::-1, :, :3]


@unittest.skipUnless(HALCYTE and BLENDER, "needs the program and Blender")
class MaterialSheet(unittest.TestCase):
    def test_each_sphere_has_cycles_mean_where_the_lobes_correspond(self):
        entries = sheet()
        with tempfile.TemporaryDirectory() as folder:
            export = os.path.join(folder, "sheet.vrscene")
            bitmap = write_bitmap(folder)
            with open(export, "w") as f:
                f.write(export_text(entries, bitmap))
            code, lines = run_helper("prepare_open.py", export, "--cache-root", os.path.join(folder, "cache"))
            self.assertEqual(code, 0, lines)
            project = line_after(lines, "HALCYTE_PREPARED ")
            with open(os.path.join(os.path.dirname(project), "material-issues.json")) as f:
                issues = [i for i in json.load(f)["issues"] if i.get("severity") == "material"]
            self.assertEqual(issues, [], "every lobe of the sheet is translated")
            env = dict(os.environ, HALCYTE_SAMPLE_PARITY="0")
            first, end = rendered_rows(len(entries))
            ours = subprocess.run([HALCYTE, "--render", project, os.path.join(folder, "ours.png"), str(SAMPLES),
                                   "--resolution", "%dx%d" % (WIDTH, HEIGHT), "--path-depth", str(DEPTH),
                                   "--emitter-nee", "--linear-output", os.path.join(folder, "ours.pfm"),
                                   "--region", "0,%.6f,1,%.6f" % (first / HEIGHT, end / HEIGHT)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, timeout=1200)
            self.assertEqual(ours.returncode, 0, ours.stdout.decode()[-3000:])
            with open(os.path.join(folder, "scene.json"), "w") as f:
                json.dump(cycles_description(entries, bitmap), f)
            cycles = subprocess.run([BLENDER, "-b", "--factory-startup", "-t", "4", "--python",
                                     os.path.join(SOURCE, "tests", "peers", "cycles_material_sheet.py"), "--",
                                     os.path.join(folder, "scene.json"), os.path.join(folder, "cycles.raw")],
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200)
            self.assertEqual(cycles.returncode, 0, cycles.stdout.decode()[-3000:])
            mine = read_pfm(os.path.join(folder, "ours.pfm"))
            theirs = np.fromfile(os.path.join(folder, "cycles.raw"), dtype="<f4").reshape(HEIGHT, WIDTH, 3)
            report = []
            for (name, *_, tolerance), mask in zip(entries, sphere_masks(len(entries))):
                a, b = mine[mask].mean(), theirs[mask].mean()
                report.append("%s: ours %.4f Cycles %.4f (%+.1f %%)" % (name, a, b, 100 * (a / b - 1)))
            print("\n".join(report))
            for (name, *_, tolerance), mask in zip(entries, sphere_masks(len(entries))):
                with self.subTest(name):
                    self.assertGreater(mask.sum(), 60, "the sphere fills enough pixels")
                    a, b = mine[mask].mean(), theirs[mask].mean()
                    self.assertLess(abs(a / b - 1), tolerance, "\n".join(report))
                    if name == "bitmap":  # the checker's cells where Cycles has them, not its mean alone
                        blue = theirs[mask][:, 2] > theirs[mask][:, 0]
                        on_blue, on_orange = mine[mask][blue].mean(axis=0), mine[mask][~blue].mean(axis=0)
                        self.assertGreater(on_blue[2], 1.5 * on_blue[0], "blue cells: %s" % on_blue)
                        self.assertGreater(on_orange[0], 1.5 * on_orange[2], "orange cells: %s" % on_orange)


if __name__ == "__main__":
    unittest.main()
