"""Shared pieces of the scene converter tests: where the helpers are, running them."""

import os
import subprocess
import sys

HELPERS = os.environ.get("HALCYTE_HELPERS") or os.path.join(os.path.dirname(__file__), "../../../app/kel4096")
SUPPORT = os.environ.get("HALCYTE_TEST_SUPPORT") or os.path.join(os.path.dirname(__file__), "../../support")
HALCYTE = os.environ.get("HALCYTE_BIN", "")
ROOM_REFERENCE = os.environ.get("HALCYTE_ROOM_REFERENCE", "")
sys.path[:0] = [HELPERS, SUPPORT]

import vrscene_writer  # noqa: E402


def script(name):
    return os.path.join(HELPERS, name)


def run_helper(name, *args, timeout=120):
    """Runs a helper with each argument as one argv entry; returns (code, output lines)."""
    done = subprocess.run([sys.executable, "-B", script(name), *args], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8").splitlines()


def line_after(lines, prefix):
    found = [line[len(prefix):] for line in lines if line.startswith(prefix)]
    return found[-1] if found else None


def write_room_export(folder, name="house.vrscene", **options):
    path = os.path.join(folder, name)
    vrscene_writer.write_room(vrscene_writer.ROOM, path, **options)
    return path
