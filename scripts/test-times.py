#!/usr/bin/env python3
"""Says, at the end of a test run, what the run cost and what only passed the second time.

Reads the JUnit files ctest writes (the first run's, then the rerun's if there was one) and
prints the ten slowest tests of the first run, every test that failed once and passed when run
again (a flaky test is seen in every run, not hidden by its rerun), and one closing line
"tests: N passed, N failed" counting each test by its last run.

Usage: test-times.py FIRST.xml [RERUN.xml]
       test-times.py --slowest FIRST.xml    prints only name:seconds,... of the ten slowest
"""
import sys
import xml.etree.ElementTree as ET

SLOWEST = 10


def cases(path):
    """(name, seconds, passed, skipped) of each test case in one ctest JUnit file; skipped is
    "disabled" for a test the suite disables."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        sys.exit(f"test-times: cannot read {path}: {e}")
    for case in root.iter("testcase"):
        status = case.get("status", "")
        failed = case.find("failure") is not None or case.find("error") is not None
        skipped = "disabled" if status == "disabled" else status == "notrun" or case.find("skipped") is not None
        yield case.get("name", "?"), float(case.get("time") or 0), status == "run" and not failed, skipped


def slowest(first):
    """The SLOWEST longest test cases of a run, longest first."""
    return sorted(first, key=lambda c: -c[1])[:SLOWEST]


def main(argv):
    if len(argv) >= 2 and argv[0] == "--slowest":
        print(",".join(f"{name}:{seconds:.0f}" for name, seconds, _, _ in slowest(list(cases(argv[1])))))
        return 0
    if not 1 <= len(argv) <= 2:
        sys.exit("usage: test-times.py FIRST.xml [RERUN.xml]")
    first = list(cases(argv[0]))
    rerun = list(cases(argv[1])) if len(argv) == 2 else []
    longest = slowest(first)
    print(f"The {len(longest)} slowest tests (seconds):")
    for name, seconds, _, _ in longest:
        print(f"  {seconds:7.1f}  {name}")
    # Each test counts by its last run; tests disabled in the suite count as ctest counts them, not at all.
    again = {name: passed for name, _, passed, _ in rerun}
    flaky = [name for name, _, passed, _ in first if not passed and again.get(name)]
    if flaky:
        print(f"Failed once and passed when run again ({len(flaky)}):")
        for name in flaky:
            print(f"  {name}")
    counted = [(again.get(name, passed), skipped) for name, _, passed, skipped in first if skipped != "disabled"]
    passed = sum(1 for ok, skipped in counted if ok)
    skipped = sum(1 for ok, skipped in counted if skipped and not ok)
    failed = len(counted) - passed - skipped
    print(f"tests: {passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
