#!/usr/bin/env python3
"""Prints, after a failed test run, where each failed test failed: one short line per failed
check, taken from ctest's log of the run, so that the end of the run's output says it.

Usage: test-failures.py BUILD/Testing/Temporary/LastTest.log
"""
import re
import sys

MOST_LINES = 12
MOST_CHARS = 400


def blocks(lines):
    """(test name, its output lines, whether it failed) for each test the log holds."""
    name, body = None, []
    for line in lines:
        started = re.match(r"\d+/\d+ Testing: (\S+)", line)
        if started:
            name, body = started.group(1), []
        elif name and line.startswith(("Test Failed", "Test Passed")):
            yield name, body, line.startswith("Test Failed")
            name = None
        elif name:
            body.append(line)


def failures(lines):
    runs = list(blocks(lines))
    # A test run again after a failure counts by its last run; only tests that stayed failed are told.
    last = {test: failed for test, _, failed in runs}
    for test, body, failed in runs:
        if not failed or not last[test]:
            continue
        checks = 0
        for i, line in enumerate(body):
            at = re.match(r"(?:.*/)?([^/\s]+:\d+): Failure$", line.rstrip())
            if not at:
                continue
            checks += 1
            message = []
            for following in body[i + 1:i + 8]:
                text = following.strip()
                if not text or text.startswith("[  FAILED  ]") or re.search(r": Failure$", text):
                    break
                message.append(text)
            yield f"{test} {at.group(1)}: {' | '.join(message)}"
        if not checks:
            said = [l.strip() for l in body if l.strip() and l.strip() != "<end of output>"]
            yield f"{test}: no failed check (crashed or stopped); last output: {said[-1] if said else 'none'}"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test-failures.py LastTest.log")
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
            lines = log.read().splitlines()
    except OSError as e:
        sys.exit(f"test-failures: cannot read {sys.argv[1]}: {e.strerror}")
    found = list(dict.fromkeys(failures(lines)))
    if not found:
        return
    print(f"Where the failed tests failed ({len(found)} checks):")
    for line in found[-MOST_LINES:]:
        print(line if len(line) <= MOST_CHARS else line[:MOST_CHARS - 3] + "...")


if __name__ == "__main__":
    main()
