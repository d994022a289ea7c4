#!/usr/bin/env python3
"""Stands in for the scene converter in tests. It takes the converter's command line
(<scene> --cache-root R [--keep 2] --viewer-pid P) and reads what to do from the scene
file, a JSON object:

  name          folder under the cache root (default "run")
  argv          true: write the arguments it got to <folder>/argv.json
  folder_delay  seconds to wait before announcing the folder (default 0)
  grandchild    true: start a sleeping child first and write its pid to <root>/<name>.grandchild
  raw           list of texts written as they stand (odd lines, CRLF, a last line without a feed)
  preview       true: announce <folder>/preview.pstudio and keep running
  until         "cancel": run until cancel.request appears (or <folder>/finish does)
  ignore_cancel true: never look at cancel.request
  seconds       seconds to keep running before the end (default 0)
  fail          a failure message to print instead of a prepared project
  no_end        true: exit 0 without a prepared line
  exit          the exit code (default 0, or 1 with fail)
"""
import json
import os
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    scene = args[0]
    root = args[args.index("--cache-root") + 1]
    with open(scene, encoding="utf-8") as f:
        plan = json.load(f)
    folder = os.path.join(root, plan.get("name", "run"))
    os.makedirs(folder, exist_ok=True)
    out = sys.stdout.buffer

    def say(text):
        out.write(text.encode("utf-8") + b"\n")
        out.flush()

    if plan.get("argv"):
        with open(os.path.join(folder, "argv.json"), "w", encoding="utf-8") as f:
            json.dump({"argv": sys.argv, "cwd": os.getcwd()}, f)
    if plan.get("grandchild"):
        child = subprocess.Popen(["sleep", "300"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        # Written aside and renamed, so a reader never sees the file without its pid.
        marker = os.path.join(root, plan.get("name", "run") + ".grandchild")
        with open(marker + ".part", "w") as f:
            f.write(str(child.pid))
        os.replace(marker + ".part", marker)
    time.sleep(plan.get("folder_delay", 0))
    say("HALCYTE_PREPARE_FOLDER " + folder)
    for text in plan.get("raw", []):
        out.write(text.encode("utf-8"))
        out.flush()
    cancel = os.path.join(folder, "cancel.request")
    cancelled = lambda: not plan.get("ignore_cancel") and os.path.exists(cancel)
    if plan.get("preview"):
        say("HALCYTE_PREPARE_PREVIEW " + os.path.join(folder, "preview.pstudio"))
    if plan.get("until") == "cancel":
        while not cancelled() and not os.path.exists(os.path.join(folder, "finish")):
            time.sleep(0.02)
    end = time.time() + plan.get("seconds", 0)
    while time.time() < end and not cancelled():
        time.sleep(0.02)
    if cancelled():
        say("HALCYTE_PREPARE_FAILED Preparation was cancelled.")
        return 5
    if "fail" in plan:
        say("HALCYTE_PREPARE_FAILED " + plan["fail"])
        return plan.get("exit", 1)
    if plan.get("no_end"):
        return 0
    say('HALCYTE_PREPARE {"stage": "complete", "progress": 1, "elapsed": 0.1}')
    say("HALCYTE_PREPARED " + os.path.join(folder, "project.pstudio"))
    return plan.get("exit", 0)


if __name__ == "__main__":
    sys.exit(main())
