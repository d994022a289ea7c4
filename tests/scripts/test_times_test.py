#!/usr/bin/env python3
"""The end of `make test` on a small CTest project of its own, run by the real ctest: the
slowest tests, a test that failed once and passed when run again, one that failed twice, and
the count of each test by its last run.

usage: test_times_test.py <test-times.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

TIMES = None

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(times NONE)
enable_testing()
add_test(NAME Steady.Passes COMMAND sh -c "sleep 0.3")
add_test(NAME Flaky.FailsOnce COMMAND sh -c "[ -f {seen} ] || {{ touch {seen}; exit 1; }}")
add_test(NAME Broken.FailsTwice COMMAND false)
add_test(NAME Off.Disabled COMMAND true)
set_tests_properties(Off.Disabled PROPERTIES DISABLED ON)
"""


def run_suite(root, broken):
    """The first run and the rerun of the failed tests, as `make test` runs them; the report."""
    seen = os.path.join(root, "seen")
    text = PROJECT.format(seen=seen)
    if not broken:
        text = text.replace("add_test(NAME Broken.FailsTwice COMMAND false)\n", "")
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write(text)
    build = os.path.join(root, "build")
    subprocess.run(["cmake", "-S", root, "-B", build], check=True, capture_output=True)
    first = subprocess.run(["ctest", "--output-junit", "Testing/first-run.xml"], cwd=build, capture_output=True)
    files = ["Testing/first-run.xml"]
    if first.returncode != 0:
        subprocess.run(["ctest", "--rerun-failed", "--output-junit", "Testing/rerun.xml"], cwd=build, capture_output=True)
        files.append("Testing/rerun.xml")
    report = subprocess.run([sys.executable, TIMES] + files, cwd=build, capture_output=True, text=True, check=True)
    slowest = subprocess.run([sys.executable, TIMES, "--slowest", files[0]], cwd=build, capture_output=True,
                             text=True, check=True)
    return report.stdout.splitlines(), slowest.stdout.strip()


class EndOfTheRun(unittest.TestCase):
    def test_a_rerun_that_passes_is_named_and_counted_by_its_second_run(self):
        for broken, count in ((False, "tests: 2 passed, 0 failed"), (True, "tests: 2 passed, 1 failed")):
            with self.subTest(broken=broken), tempfile.TemporaryDirectory() as root:
                lines, slowest = run_suite(root, broken)
                flaky = lines.index("Failed once and passed when run again (1):")
                self.assertEqual(lines[flaky + 1].strip(), "Flaky.FailsOnce")
                self.assertNotIn("  Broken.FailsTwice", lines, "a test that failed twice did not pass again")
                self.assertEqual(lines[-1], count, "the disabled test counts nowhere, as in ctest's own count")
                self.assertTrue(lines[1].strip().endswith("Steady.Passes"), "the slowest test comes first")
                self.assertTrue(slowest.startswith("Steady.Passes:"), slowest)

    def test_a_clean_run_names_no_flaky_test(self):
        with tempfile.TemporaryDirectory() as root:
            open(os.path.join(root, "seen"), "w").close()
            lines, _ = run_suite(root, False)
            self.assertFalse(any(line.startswith("Failed once") for line in lines), lines)
            self.assertEqual(lines[-1], "tests: 2 passed, 0 failed")


if __name__ == "__main__":
    TIMES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
