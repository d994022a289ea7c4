"""Prepares a prepared scene folder again when its stages are older than this converter's.

    prepare_refresh.py FOLDER

FOLDER is a prepared scene folder (it holds prepared.json naming its export). When its
prepare-version.json lists stale stages, the export is prepared again into a new folder
beside it, FOLDER.updated-<n>; FOLDER itself is never changed. The stages are prepared
together, so the new folder's files always agree with each other and with the export as it
is now. Lines "refresh: <stage>" tell the progress; on success the last line is
"REFRESH RESULT " and a one-line JSON object: scene (the new scene.pgr), project and stages
(the stale stages).

Exit codes: 0 refreshed; 2 nothing is stale; 1 failed, the last line being the reason.
"""

import argparse
import json
import os
import shutil
import sys

from vrscene_files import ExportError
from vrscene_records import read_prepared_source, stale_stages
from vrscene_run import Failure, Run, Stopped, convert


def new_folder_name(folder):
    n = 1
    while os.path.exists("%s.updated-%d" % (folder, n)):
        n += 1
    return "%s.updated-%d" % (folder, n)


def refresh(folder, run):
    source = read_prepared_source(folder)
    if not source:
        raise Failure("The folder is not a prepared scene (its prepared.json is missing or unreadable).")
    stale = stale_stages(folder)
    if not stale:
        return None
    run.say("refresh: stale stages " + ", ".join(stale))
    if not os.path.isfile(source):
        raise Failure("The original export no longer exists: %s." % source)
    final = new_folder_name(folder)
    work = "%s.partial-%d" % (final, os.getpid())
    run.open_log(final + ".log")
    run.log("refreshing %s from %s" % (folder, source))
    os.makedirs(work)
    cache = os.path.join(folder, "materials.k4bc")
    if os.path.isfile(cache) and os.path.isfile(cache + ".hash"):
        run.previous_cache = cache  # its unchanged layers are copied, not encoded again
    try:
        project = convert(source, work, run)
        os.rename(work, final)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    run.say("refresh: complete")
    return {"scene": os.path.join(final, "scene.pgr"), "project": os.path.join(final, os.path.basename(project)),
            "stages": stale}


def main(argv):
    parser = argparse.ArgumentParser(description="Prepares the stale stages of a prepared scene again.")
    parser.add_argument("folder")
    args = parser.parse_args(argv)
    run = Run(refresh=True)
    folder = os.path.abspath(args.folder)
    try:
        run.say("refresh: checking")
        result = refresh(folder, run)
    except Stopped as e:
        run.say("The scene update stopped: %s." % e)
        return 1
    except (Failure, ExportError) as e:
        text = str(e).rstrip(". ")
        run.say(text + ("; see " + run.log_path if run.log_path else "") + ".")
        return 1
    except OSError as e:
        run.say("The updated scene could not be written: %s." % (e.strerror or e))
        return 1
    if result is None:
        run.say("The scene is already up to date.")
        return 2
    run.say("REFRESH RESULT " + json.dumps(result, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
