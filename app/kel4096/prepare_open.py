"""Prepares a V-Ray text export (.vrscene) for Halcyte, or reuses an earlier result.

    prepare_open.py SCENE --cache-root ROOT [--keep N] [--viewer-pid PID]

Every argument is one argv entry; paths are taken exactly as given. The prepared folder of
an export is ROOT/<stem>-<key>, the key made of the export's absolute path, size and
modification time, so a changed export gets a new folder. It is written as
ROOT/.<stem>-<key>.partial-<pid> and renamed into place when complete, so a half-written
folder is never reused; a complete folder with a current version stamp is reused as it is
while the files the export names (bitmaps, profiles, includes) keep their sizes and times.
Otherwise it is prepared again, and the compressor copies the texture layers that did not
change from the newest earlier folder of the export. The run's log is ROOT/<stem>-<key>.log. With --keep N only the N newest prepared folders of
this export stay in ROOT.

Output lines: "HALCYTE_PREPARE_FOLDER <folder>" (where cancel.request stops the run),
"HALCYTE_PREPARE {json}" progress lines, then "HALCYTE_PREPARED <project>" or
"HALCYTE_PREPARE_FAILED <sentence>; see <log>".

Exit codes: 0 prepared or reused; 1 failed (the failed line was printed); 2 bad command line;
3 cancelled through cancel.request; 4 the viewer process (--viewer-pid) ended.
"""

import argparse
import hashlib
import os
import re
import shutil
import sys

from vrscene_files import ExportError
from vrscene_inputs import read_inputs, unchanged
from vrscene_records import project_name, read_prepared_source, stale_stages
from vrscene_run import Failure, Run, Stopped, convert, process_exists


def cache_key(source):
    st = os.stat(source)
    text = "%s\n%d\n%d" % (source, st.st_size, st.st_mtime_ns)
    stem = re.sub(r"[^\w.\-]+", "_", os.path.splitext(os.path.basename(source))[0])[:64] or "scene"
    return "%s-%s" % (stem, hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()[:16])


def reusable(folder, source):
    project = os.path.join(folder, project_name(source))
    return (read_prepared_source(folder) == source and os.path.isfile(project)
            and os.path.isfile(os.path.join(folder, "scene.pgr")) and not stale_stages(folder)
            and unchanged(read_inputs(folder)))


def previous_cache(root, final, source):
    """The texture cache of the newest folder prepared from `source` (the one at `final` first,
    whose bitmaps may have changed), whose unchanged layers the compressor copies; or None."""
    folders = [final] if os.path.isdir(final) else []
    others = []
    for name in os.listdir(root):
        path = os.path.join(root, name)
        if path != final and not name.startswith(".") and os.path.isdir(path) and read_prepared_source(path) == source:
            others.append((os.path.getmtime(path), path))
    folders += [path for _, path in sorted(others, reverse=True)]
    for folder in folders:
        cache = os.path.join(folder, "materials.k4bc")
        if read_prepared_source(folder) == source and os.path.isfile(cache) and os.path.isfile(cache + ".hash"):
            return cache
    return None


def put_in_place(work, final, key, root):
    old = None
    if os.path.exists(final):
        old = os.path.join(root, ".%s.old-%d" % (key, os.getpid()))
        os.rename(final, old)
    os.rename(work, final)
    if old:
        shutil.rmtree(old, ignore_errors=True)


def remove_dead_partials(root, key):
    pattern = re.compile(re.escape("." + key) + r"\.(?:partial|old)-(\d+)$")
    for name in os.listdir(root):
        m = pattern.match(name)
        if m and int(m.group(1)) != os.getpid() and not process_exists(int(m.group(1))):
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)


def keep_newest(root, source, keep):
    prepared = []
    for name in os.listdir(root):
        path = os.path.join(root, name)
        if not name.startswith(".") and os.path.isdir(path) and read_prepared_source(path) == source:
            prepared.append((os.path.getmtime(path), path))
    for _, path in sorted(prepared, reverse=True)[max(keep, 1):]:
        shutil.rmtree(path, ignore_errors=True)
        if os.path.isfile(path + ".log"):
            os.remove(path + ".log")


def prepare(args, run):
    source = os.path.abspath(args.scene)
    if not os.path.isfile(source):
        raise Failure("Scene file not found: %s." % source)
    root = os.path.abspath(args.cache_root)
    os.makedirs(root, exist_ok=True)
    key = cache_key(source)
    run.open_log(os.path.join(root, key + ".log"))
    run.log("export %s" % source)
    final = os.path.join(root, key)
    work = os.path.join(root, ".%s.partial-%d" % (key, os.getpid()))
    remove_dead_partials(root, key)
    os.makedirs(work)
    run.watch = work
    run.say("HALCYTE_PREPARE_FOLDER " + work)
    try:
        run.stage("checking", 0.0)
        if reusable(final, source):
            run.reused = True
            run.log("reusing %s" % final)
        else:
            run.previous_cache = previous_cache(root, final, source)
            convert(source, work, run)
            run.check()
            put_in_place(work, final, key, root)
        if args.keep:
            keep_newest(root, source, args.keep)
        run.stage("complete", 1.0)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    run.say("HALCYTE_PREPARED " + os.path.join(final, project_name(source)))


def main(argv):
    parser = argparse.ArgumentParser(description="Prepares a V-Ray scene export for Halcyte.")
    parser.add_argument("scene")
    parser.add_argument("--cache-root", required=True)
    parser.add_argument("--keep", type=int, default=0)
    parser.add_argument("--viewer-pid", type=int, default=0)
    args = parser.parse_args(argv)
    run = Run(viewer_pid=args.viewer_pid)
    try:
        run.check()
        prepare(args, run)
        return 0
    except Stopped as e:
        run.log("stopped: %s" % e)
        return e.code
    except (Failure, ExportError) as e:
        text = str(e).rstrip(". ")
        if run.log_path:
            text += "; see " + run.log_path
        run.say("HALCYTE_PREPARE_FAILED " + text)
        return 1
    except OSError as e:
        text = "Scene preparation failed at checking: %s (%s)" % (e.strerror or e, e.filename or "")
        if e.errno == 28:
            text = "The disk is full: the scene cache could not be written"
        run.say("HALCYTE_PREPARE_FAILED " + text + ("; see " + run.log_path if run.log_path else ""))
        return 1
    except Exception as e:
        import traceback  # only for a failure: a reuse, the common run, has no need of it
        run.log(traceback.format_exc())
        text = "Scene preparation failed at checking: %s" % (str(e).rstrip(".") or type(e).__name__)
        run.say("HALCYTE_PREPARE_FAILED " + text + ("; see " + run.log_path if run.log_path else ""))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
