"""prepare_refresh.py: nothing to do for a current folder; a stale one is prepared again
beside the old, which stays as it was."""

import hashlib
import json
import os
import tempfile
import unittest

from converter_support import line_after, run_helper, write_room_export
from vrscene_records import stale_stages


def folder_digest(folder):
    digest = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            digest.update(name.encode() + b"\0" + f.read())
    return digest.hexdigest()


class Refresh(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = os.path.join(self._tmp.name, "job folder \"x\"\\")
        os.mkdir(self.dir)
        self.export = write_room_export(self.dir)
        code, lines = run_helper("prepare_open.py", self.export, "--cache-root", os.path.join(self.dir, "cache"))
        self.assertEqual(code, 0, lines)
        self.folder = os.path.dirname(line_after(lines, "HALCYTE_PREPARED "))

    def tearDown(self):
        self._tmp.cleanup()

    def age(self, **versions):
        path = os.path.join(self.folder, "prepare-version.json")
        with open(path) as f:
            stamp = json.load(f)
        for stage, version in versions.items():
            stamp["stages"][stage]["version"] = version
        with open(path, "w") as f:
            json.dump(stamp, f)

    def test_current_folder_exits_2(self):
        code, lines = run_helper("prepare_refresh.py", self.folder)
        self.assertEqual(code, 2, lines)
        self.assertEqual(lines[-1], "The scene is already up to date.")

    def test_stale_folder_is_prepared_again_beside_the_old(self):
        cases = [({"materials": 1}, ["materials"]), ({"geometry": 0}, ["geometry", "materials", "lights"])]
        for versions, stale in cases:
            with self.subTest(versions):
                self.age(materials=4, geometry=1)
                self.age(**versions)
                before = folder_digest(self.folder)
                code, lines = run_helper("prepare_refresh.py", self.folder)
                self.assertEqual(code, 0, lines)
                self.assertEqual(folder_digest(self.folder), before, "the old folder is never touched")
                self.assertIn("refresh: materials", lines)
                self.assertIn("refresh: stale stages " + ", ".join(stale), lines)
                self.assertTrue(lines[-1].startswith("REFRESH RESULT "))
                result = json.loads(lines[-1][len("REFRESH RESULT "):])
                self.assertEqual(result["stages"], stale)
                scene = result["scene"]
                self.assertTrue(os.path.isfile(scene))
                new_folder = os.path.dirname(scene)
                self.assertEqual(os.path.dirname(new_folder), os.path.dirname(self.folder))
                self.assertEqual(stale_stages(new_folder), [])
                self.assertTrue(os.path.isfile(result["project"]))

    def test_missing_export_fails_with_the_reason_last(self):
        self.age(lights=1)
        os.remove(self.export)
        code, lines = run_helper("prepare_refresh.py", self.folder)
        self.assertEqual(code, 1, lines)
        self.assertIn("no longer exists", lines[-1])

    def test_not_a_prepared_folder(self):
        code, lines = run_helper("prepare_refresh.py", self.dir)
        self.assertEqual(code, 1, lines)
        self.assertIn("not a prepared scene", lines[-1])


if __name__ == "__main__":
    unittest.main()
