#!/usr/bin/env python3
"""Stands in for the scene preparation helper of a progressive load in tests.

The scene folders themselves come from the test-tree writer; this writes what the helper
publishes beside them while it works: the attach file, the status file, the preview files
with their progress counters, and the early and final projects with their markers. Every
file is written whole under a temporary name and renamed, as the helper does.

    progressive_standin.py FOLDER attach [--kind early] [--no-early]
    progressive_standin.py FOLDER status [--stage S] [--state S] [--message M]
    progressive_standin.py FOLDER progress --run R --faces N [--layers N] [--emission N] [--models N] [--total N]
    progressive_standin.py FOLDER layers 0xFF123456 0x00000000 ...
    progressive_standin.py FOLDER emission LAYER:FLAGS:R:G:B ...
    progressive_standin.py FOLDER faces WORD ... | --fill COUNT WORD
    progressive_standin.py FOLDER early SCENE_FILE
    progressive_standin.py FOLDER final SCENE_FILE
    progressive_standin.py FOLDER drop-session
    progressive_standin.py FOLDER play SCRIPT     (lines "SECONDS COMMAND ARGS...", run in order)

The session folder is FOLDER/prep-session; the final project FOLDER/prep-session/final.pstudio
(ready with result.done), the early project FOLDER/prep-session/early.pstudio (ready with
early.ready), the status file FOLDER/prep-session/status.json.
"""

import argparse
import json
import os
import shlex
import shutil
import struct
import sys
import time


def write_whole(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def write_json(path, value):
    write_whole(path, json.dumps(value).encode("utf-8"))


def session_folder(folder):
    return os.path.join(folder, "prep-session")


def project_bytes(scene):
    return json.dumps({"format": "TulvoStudio", "version": 2, "scene": os.path.abspath(scene)}).encode("utf-8")


def attach(folder, args):
    session = session_folder(folder)
    os.makedirs(session, exist_ok=True)
    value = {
        "format": "HalcyteProgressive",
        "session": session,
        "final": os.path.join(session, "final.pstudio"),
        "result": os.path.join(session, "result.done"),
        "status": os.path.join(session, "status.json"),
    }
    if args.kind:
        value["kind"] = args.kind
    if not args.no_early:
        value["early"] = os.path.join(session, "early.pstudio")
        value["early_ready"] = os.path.join(session, "early.ready")
    write_json(os.path.join(folder, "progressive.json"), value)


def status(folder, args):
    value = {}
    for key in ("stage", "state", "message"):
        if getattr(args, key) is not None:
            value[key] = getattr(args, key)
    write_json(os.path.join(session_folder(folder), "status.json"), value)


def progress(folder, args):
    value = {"run": args.run, "faces": args.faces, "layers": args.layers, "emission": args.emission}
    if args.models is not None:
        value["models"] = args.models
    if args.total is not None:
        value["total"] = args.total
    write_json(os.path.join(folder, "preview-progress.json"), value)


def layers(folder, args):
    entries = [int(e, 0) for e in args.entries]
    data = b"PGPL" + struct.pack("<III", 0, len(entries), 0) + struct.pack("<%dI" % len(entries), *entries)
    write_whole(os.path.join(folder, "preview-layers.bin"), data)


def emission(folder, args):
    data = b""
    for entry in args.entries:
        layer, flags, r, g, b = entry.split(":")
        data += struct.pack("<II3fI", int(layer, 0), int(flags, 0), float(r), float(g), float(b), 0)
    write_whole(os.path.join(folder, "preview-emission.bin"),
                b"PGPE" + struct.pack("<III", 0, len(args.entries), 0) + data)


def faces(folder, args):
    if args.fill:
        words = [int(args.fill[1], 0)] * int(args.fill[0])
    else:
        words = [int(w, 0) for w in args.words]
    write_whole(os.path.join(folder, "preview-faces.bin"), struct.pack("<%dI" % len(words), *words))
    # Shading normals in the material cache's encoding; zero words mean "the face normal".
    write_whole(os.path.join(folder, "preview-normals.bin"), bytes(12 * len(words)))


def ready(folder, args, name, marker):
    session = session_folder(folder)
    write_whole(os.path.join(session, name), project_bytes(args.scene))
    write_whole(os.path.join(session, marker), b"")


def drop_session(folder, _args):
    shutil.rmtree(session_folder(folder), ignore_errors=True)


def parser():
    p = argparse.ArgumentParser()
    p.add_argument("folder")
    sub = p.add_subparsers(dest="command", required=True)
    a = sub.add_parser("attach")
    a.add_argument("--kind")
    a.add_argument("--no-early", action="store_true")
    s = sub.add_parser("status")
    for key in ("stage", "state", "message"):
        s.add_argument("--" + key)
    g = sub.add_parser("progress")
    g.add_argument("--run", default="run-1")
    g.add_argument("--faces", type=int, default=0)
    g.add_argument("--layers", type=int, default=0)
    g.add_argument("--emission", type=int, default=0)
    g.add_argument("--models", type=int)
    g.add_argument("--total", type=int)
    sub.add_parser("layers").add_argument("entries", nargs="+")
    sub.add_parser("emission").add_argument("entries", nargs="+")
    f = sub.add_parser("faces")
    f.add_argument("words", nargs="*")
    f.add_argument("--fill", nargs=2)
    sub.add_parser("early").add_argument("scene")
    sub.add_parser("final").add_argument("scene")
    sub.add_parser("drop-session")
    sub.add_parser("play").add_argument("script")
    return p


def run(argv):
    args = parser().parse_args(argv)
    folder = args.folder
    if args.command == "play":
        with open(args.script) as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                delay, rest = line.split(None, 1)
                time.sleep(float(delay))
                run([folder] + shlex.split(rest))
        return
    commands = {
        "attach": attach, "status": status, "progress": progress, "layers": layers, "emission": emission,
        "faces": faces, "drop-session": drop_session,
        "early": lambda fo, ar: ready(fo, ar, "early.pstudio", "early.ready"),
        "final": lambda fo, ar: ready(fo, ar, "final.pstudio", "result.done"),
    }
    commands[args.command](folder, args)


if __name__ == "__main__":
    run(sys.argv[1:])
