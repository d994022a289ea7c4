"""One run of the converter: its output lines, its log, its stop conditions, its stages.

Run.stage(word, progress) prints the progress line the studio reads
("HALCYTE_PREPARE " + {"stage", "progress", "elapsed", "reused"}) and, for a refresh,
"refresh: <word>". Run.check() stops the run (raises Stopped) when cancel.request lies in
the watched folder or when the viewer process is gone. convert(source, folder, run) writes a
complete prepared folder for an export.
"""

import errno
import json
import os
import sys
import time

from vrscene_files import ExportError
from vrscene_records import write_prepared, write_project, write_version


class Stopped(Exception):
    def __init__(self, reason, code):
        super().__init__(reason)
        self.code = code


class Failure(Exception):
    """A failure whose text is already worded for the user."""


def process_exists(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child that ended but was not yet reaped counts as gone.
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[-1].split()[0] != b"Z"
    except OSError:
        return True


class Run:
    CANCELLED, VIEWER_GONE = 3, 4

    def __init__(self, viewer_pid=None, refresh=False, log_path=None):
        self.start = time.monotonic()
        self.viewer_pid = viewer_pid
        self.refresh = refresh
        self.watch = None
        self.reused = False
        self.previous_cache = None  # a texture cache prepared from this export before
        self.log_path = log_path
        self._log = None

    def open_log(self, path):
        self.log_path = path
        try:
            self._log = open(path, "w", encoding="utf-8")
        except OSError:
            self._log = None

    def log(self, text):
        if self._log:
            self._log.write("%.3f %s\n" % (time.monotonic() - self.start, text))
            self._log.flush()

    def say(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
        self.log(line)

    def stage(self, word, progress):
        self.check()
        if self.refresh:
            self.say("refresh: " + word)
        else:
            self.say("HALCYTE_PREPARE " + json.dumps({"stage": word, "progress": round(progress, 3),
                                                     "elapsed": round(time.monotonic() - self.start, 3),
                                                     "reused": self.reused}))

    def check(self):
        if self.watch and os.path.exists(os.path.join(self.watch, "cancel.request")):
            raise Stopped("cancelled", self.CANCELLED)
        if self.viewer_pid and not process_exists(self.viewer_pid):
            raise Stopped("the viewer process %d has ended" % self.viewer_pid, self.VIEWER_GONE)


def _compress_textures(folder, run, scene):
    """The block-compressed texture cache of the albedo and surface layers. Without the
    compressor, or when it fails, the layers stay uncompressed in materials.bin, which the
    program reads as well, and the material issues say so."""
    from vrscene_bitmaps import compress, locate_k4texc
    k4texc = locate_k4texc()
    run.stage("textures", 0.6)
    reason = None
    if k4texc is None:
        reason = "the texture compressor k4texc is not installed beside the helpers"
    else:
        try:
            compress(folder, run, k4texc, run.previous_cache)
        except (OSError, RuntimeError) as e:
            reason = str(e)
            cache = os.path.join(folder, "materials.k4bc")
            if os.path.exists(cache):
                os.remove(cache)
    if reason:
        run.log("textures: " + reason + "; the layers stay RGBA8")
        scene.issues.append({"material": "textures", "severity": "scene", "stage": "textures",
                             "reason": "the bitmaps are not compressed: " + reason, "fallback": "uncompressed"})


def convert(source, folder, run):
    """Writes the prepared scene of `source` into the existing `folder`; returns the project path."""
    # The array code loads only for a conversion: a second open that reuses the cache skips it.
    from vrscene_folder import write_environment, write_geometry, write_lights, write_materials, write_side_files
    from vrscene_inputs import input_files, stamps, write_inputs
    from vrscene_parse import parse_export
    from vrscene_scene import translate
    import traceback

    run.stage("geometry", 0.02)
    step = "parse"
    try:
        plugins = parse_export(source, run.check)
        run.log("parsed %d plugin blocks" % len(plugins))
        # Stamped before they are read: a file that changes while it is read prepares again.
        inputs = stamps(input_files(plugins, os.path.dirname(source)))
        step = "geometry"
        scene = translate(plugins, os.path.dirname(source), run.check)
        if not scene.meshes or not scene.instances:
            raise Failure("Scene preparation failed at geometry: the export holds no mesh that Halcyte can show.")
        write_geometry(folder, scene, run.check)
        step = "materials"
        run.stage("materials", 0.55)
        write_materials(folder, scene, run.check)
        if any(r.look.bitmap or r.look.opacity or r.look.normal or r.look.height or r.look.gloss
               for r in scene.materials.rows):
            step = "textures"
            _compress_textures(folder, run, scene)
        step = "lights"
        run.stage("lights", 0.8)
        write_lights(folder, scene)
        step = "environment"
        run.stage("environment", 0.88)
        write_environment(folder, scene)
        step = "bindings"
        run.stage("bindings", 0.93)
        write_side_files(folder, scene)
        step = "camera"
        run.stage("camera", 0.96)
        project = write_project(folder, source, scene)
        write_version(folder)
        write_inputs(folder, inputs)
        write_prepared(folder, source)
    except (Failure, ExportError, Stopped):
        raise
    except OSError as e:
        run.log(traceback.format_exc())
        if e.errno in (errno.ENOSPC, errno.EDQUOT):
            raise Failure("The disk is full: the prepared scene could not be written to %s." % folder)
        raise Failure("Scene preparation failed at %s: %s." % (step, e.strerror or e))
    except Exception as e:
        run.log(traceback.format_exc())
        raise Failure("Scene preparation failed at %s: %s." % (step, str(e).rstrip(".") or type(e).__name__))
    run.log("wrote %d meshes, %d instances, %d material rows, %d lights" % (
        len(scene.meshes), len(scene.instances), len(scene.materials.rows), len(scene.lights.records)))
    return project
