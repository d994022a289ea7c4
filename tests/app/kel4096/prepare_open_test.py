"""prepare_open.py end to end: the folder it writes loads and renders like the reference
room, its records, reuse, cancel, the viewer's end, failures, and paths as argv."""

import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import numpy as np

from converter_support import (HALCYTE, ROOM_REFERENCE, line_after, run_helper, script, vrscene_writer,
                               write_room_export)


stage_files = {"materials": "materials.bin", "lights": "lights.bin", "environment": "environment.bin"}


def prepared_lines(lines):
    return [json.loads(line[len("HALCYTE_PREPARE "):]) for line in lines if line.startswith("HALCYTE_PREPARE ")]


def render(project, out):
    done = subprocess.run([HALCYTE, "--render", project, out, "16"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=240)
    if done.returncode != 0:
        raise AssertionError("render of %s failed:\n%s" % (project, done.stdout.decode()[-3000:]))
    from PIL import Image
    return np.asarray(Image.open(out).convert("RGB"), dtype=np.float64) / 255.0


class Prepared(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        cls.dir = cls._tmp.name
        cls.export = write_room_export(cls.dir, lists="zip", scale=0.01, up="y")
        cls.root = os.path.join(cls.dir, "cache")
        cls.code, cls.lines = run_helper("prepare_open.py", cls.export, "--cache-root", cls.root,
                                         "--viewer-pid", str(os.getpid()))
        cls.project = line_after(cls.lines, "HALCYTE_PREPARED ")
        cls.folder = os.path.dirname(cls.project or "")

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_lines_and_records(self):
        self.assertEqual(self.code, 0, self.lines)
        work = line_after(self.lines, "HALCYTE_PREPARE_FOLDER ")
        self.assertTrue(work.startswith(self.root + os.sep) and not os.path.exists(work), "the work folder is gone")
        stages = [p["stage"] for p in prepared_lines(self.lines)]
        self.assertEqual(stages[0], "checking")
        self.assertEqual(stages[-1], "complete")
        self.assertFalse(any(p["reused"] for p in prepared_lines(self.lines)))
        with open(os.path.join(self.folder, "prepared.json")) as f:
            self.assertEqual(json.load(f), {"format": "HalcytePreparedScene", "source": self.export})
        with open(self.project) as f:
            project = json.load(f)
        self.assertEqual((project["scene"], project["width"], project["height"]), ("scene.pgr", 160, 120))
        with open(os.path.join(self.folder, "scene.owners.json")) as f:
            owners = json.load(f)
        self.assertEqual((owners["format"], owners["instance_count"]), ("PentraxExportOwners", 7))
        self.assertIn("node_box_a", [o["export_node"] for o in owners["owners"]])
        with open(os.path.join(self.folder, "material-audit.json")) as f:
            self.assertEqual(sorted(e["material"] for e in json.load(f)["surface_maps"]),
                             ["mtl_blue", "mtl_floor", "mtl_red", "mtl_wall"])
        with open(os.path.join(self.folder, "material-issues.json")) as f:
            self.assertEqual(json.load(f)["format"], "HalcyteMaterialIssues")

    def test_version_stamp_is_the_one_the_program_expects(self):
        with open(os.path.join(self.folder, "prepare-version.json")) as f:
            stamp = json.load(f)
        self.assertEqual(stamp["format"], "HalcytePrepareVersion")
        self.assertEqual({k: v["version"] for k, v in stamp["stages"].items()},
                         {"geometry": 1, "materials": 4, "textures": 1, "lights": 4, "environment": 2, "bindings": 1})
        self.assertEqual(stamp["stages"]["materials"]["products"], {"material-compiler": 1, "texture-service": 1})

    def test_scene_key_names_the_bytes_size_and_time(self):
        pgr = os.path.join(self.folder, "scene.pgr")
        with open(pgr, "rb") as f:
            data = f.read()
        with open(pgr + ".sha256", "rb") as f:
            line = f.read()
        st = os.stat(pgr)
        time = (st.st_mtime_ns // 10**9 + 11644473600) * 10**7 + st.st_mtime_ns % 10**9 // 100
        self.assertEqual(line, b"HalcyteSceneKey 1 %s %d %d\n" % (hashlib.sha256(data).hexdigest().encode(),
                                                                  len(data), time))

    @unittest.skipUnless(HALCYTE and ROOM_REFERENCE, "needs the program and the reference writer")
    def test_renders_like_the_reference_room(self):
        room = os.path.join(self.dir, "room.json")
        with open(room, "w") as f:
            json.dump(vrscene_writer.ROOM, f)
        reference = subprocess.run([ROOM_REFERENCE, room, os.path.join(self.dir, "reference")], check=True,
                                   stdout=subprocess.PIPE).stdout.decode().strip()
        converted = render(self.project, os.path.join(self.dir, "converted.png"))
        expected = render(reference, os.path.join(self.dir, "reference.png"))
        self.assertLessEqual(np.abs(converted - expected).mean(), 0.01)
        self.assertGreater(expected.std(), 0.05, "the reference room is not a flat picture")

    def test_second_run_reuses_the_folder(self):
        before = os.stat(os.path.join(self.folder, "scene.pgr")).st_mtime_ns
        code, lines = run_helper("prepare_open.py", self.export, "--cache-root", self.root)
        self.assertEqual(code, 0, lines)
        self.assertEqual(line_after(lines, "HALCYTE_PREPARED "), self.project)
        self.assertTrue(prepared_lines(lines)[-1]["reused"])
        self.assertEqual(os.stat(os.path.join(self.folder, "scene.pgr")).st_mtime_ns, before)


class Runs(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        self.root = os.path.join(self.dir, "cache")

    def tearDown(self):
        self._tmp.cleanup()

    def test_a_folder_stamped_by_the_flat_material_converter_is_prepared_again(self):
        export = write_room_export(self.dir)
        project = line_after(run_helper("prepare_open.py", export, "--cache-root", self.root)[1], "HALCYTE_PREPARED ")
        stamp_path = os.path.join(os.path.dirname(project), "prepare-version.json")
        with open(stamp_path) as f:
            current = json.load(f)
        for stage, version in (("materials", 3), ("lights", 3), ("environment", 1)):
            with self.subTest(stage):
                old = json.loads(json.dumps(current))
                old["stages"][stage]["version"] = version
                with open(stamp_path, "w") as f:
                    json.dump(old, f)
                if not os.path.exists(os.path.join(os.path.dirname(project), stage_files[stage])):
                    continue  # a stage without its file is never stale
                code, lines = run_helper("prepare_open.py", export, "--cache-root", self.root)
                self.assertEqual(code, 0, lines)
                self.assertEqual(line_after(lines, "HALCYTE_PREPARED "), project)
                self.assertFalse(prepared_lines(lines)[-1]["reused"])
                with open(stamp_path) as f:
                    self.assertEqual(json.load(f), current)

    def test_changed_export_gets_a_new_folder_and_keep_drops_the_oldest(self):
        export = write_room_export(self.dir)
        first = line_after(run_helper("prepare_open.py", export, "--cache-root", self.root)[1], "HALCYTE_PREPARED ")
        os.utime(export, ns=(os.stat(export).st_atime_ns, os.stat(export).st_mtime_ns + 10**9))
        code, lines = run_helper("prepare_open.py", export, "--cache-root", self.root, "--keep", "1")
        second = line_after(lines, "HALCYTE_PREPARED ")
        self.assertEqual(code, 0, lines)
        self.assertNotEqual(os.path.dirname(first), os.path.dirname(second))
        self.assertFalse(os.path.exists(first))
        self.assertTrue(os.path.exists(second))

    def test_cancel_request_stops_the_run(self):
        export = os.path.join(self.dir, "many.vrscene")
        with open(export, "w") as f:
            f.write(vrscene_writer.plugin("GeomStaticMesh", "g", [
                ("vertices", vrscene_writer.vector_list(vrscene_writer.CUBE_POSITIONS, "hex")),
                ("faces", vrscene_writer.int_list(vrscene_writer.CUBE_TRIANGLES, "hex"))]))
            for i in range(60000):
                f.write("Node n%d { geometry=g; transform=Transform(Matrix(Vector(1,0,0),Vector(0,1,0),"
                        "Vector(0,0,1)),Vector(%d,0,0)); }\n" % (i, i))
        child = subprocess.Popen([sys.executable, "-B", script("prepare_open.py"), export, "--cache-root", self.root],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        folder = child.stdout.readline().decode().rstrip("\n")[len("HALCYTE_PREPARE_FOLDER "):]
        # Held still while the request is written, so that the run cannot finish first.
        os.kill(child.pid, signal.SIGSTOP)
        open(os.path.join(folder, "cancel.request"), "w").close()
        os.kill(child.pid, signal.SIGCONT)
        rest = child.stdout.read().decode()
        self.assertEqual(child.wait(timeout=120), 3, rest)
        self.assertNotIn("HALCYTE_PREPARED", rest)
        self.assertEqual([n for n in os.listdir(self.root) if not n.endswith(".log")], [])

    def test_ended_viewer_ends_the_run(self):
        gone = subprocess.Popen(["true"])
        gone.wait()
        code, lines = run_helper("prepare_open.py", write_room_export(self.dir), "--cache-root", self.root,
                                 "--viewer-pid", str(gone.pid))
        self.assertEqual(code, 4, lines)
        self.assertIsNone(line_after(lines, "HALCYTE_PREPARED "))

    def test_failures_are_worded_for_the_studio_and_name_a_log(self):
        good = write_room_export(self.dir)
        with open(good) as f:
            text = f.read()
        cases = [
            ("cut.vrscene", text[:len(text) // 2], "unclosed plugin"),
            ("picture.vrscene", "\x89PNG\r\n\x1a\n\0\0\0", "not a vrscene"),
            ("stray.vrscene", "Node n { geometry=; }", "unexpected token"),
            ("include.vrscene", '#include "gone.vrscene"\n', "preparation failed at include"),
            ("empty_mesh.vrscene", "Node n { visible=1; }\n", "preparation failed at geometry"),
        ]
        for name, content, phrase in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                with open(path, "w") as f:
                    f.write(content)
                code, lines = run_helper("prepare_open.py", path, "--cache-root", self.root)
                self.assertEqual(code, 1, lines)
                failure = line_after(lines, "HALCYTE_PREPARE_FAILED ")
                self.assertIn(phrase, failure.lower())
                log = failure.rsplit("; see ", 1)[1]
                self.assertTrue(log.endswith(".log") and os.path.isfile(log), failure)
                self.assertEqual(lines[-1], "HALCYTE_PREPARE_FAILED " + failure)

    def test_paths_with_quotes_blanks_and_a_trailing_backslash_travel_as_they_are(self):
        odd = os.path.join(self.dir, 'a "quoted" folder\\ with blanks')
        os.mkdir(odd)
        export = write_room_export(odd, name="my house.vrscene")
        root = os.path.join(self.dir, "cache ends in\\")
        code, lines = run_helper("prepare_open.py", export, "--cache-root", root)
        self.assertEqual(code, 0, lines)
        project = line_after(lines, "HALCYTE_PREPARED ")
        self.assertEqual(os.path.dirname(os.path.dirname(project)), os.path.abspath(root))
        with open(os.path.join(os.path.dirname(project), "prepared.json")) as f:
            self.assertEqual(json.load(f)["source"], export)

    def test_missing_export(self):
        code, lines = run_helper("prepare_open.py", os.path.join(self.dir, "nowhere.vrscene"), "--cache-root",
                                 self.root)
        self.assertEqual(code, 1)
        self.assertIn("not found", line_after(lines, "HALCYTE_PREPARE_FAILED "))


if __name__ == "__main__":
    unittest.main()
