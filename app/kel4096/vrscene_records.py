"""The records of a preparation: prepared.json, prepare-version.json and the project.

STAGES holds the version of each preparation stage this converter writes, the numbers the
program expects; stale_stages(folder) lists the stages of a prepared folder stamped with
older ones (and those that depend on them), in the program's order, the way the studio's
own check does.
"""

import json
import os

from vrscene_files import TEXTURE_SIZE, write_json

# name, version, the file the stage writes, the stage it depends on
STAGES = (
    ("geometry", 1, "scene.pgr", None),
    ("materials", 4, "materials.bin", "geometry"),
    ("textures", 1, "materials.k4bc", "materials"),
    ("lights", 4, "lights.bin", "geometry"),
    ("environment", 2, "environment.bin", None),
    ("bindings", 1, "bindings.json", "geometry"),
)
PRODUCTS = {"material-compiler": 1, "texture-service": 1}
PROJECT_SUFFIX = ".pstudio"


def write_prepared(folder, source):
    write_json(os.path.join(folder, "prepared.json"), {"format": "HalcytePreparedScene", "source": source})


def read_prepared_source(folder):
    try:
        with open(os.path.join(folder, "prepared.json"), "rb") as f:
            value = json.loads(f.read(1 << 20).decode("utf-8"))
    except (OSError, ValueError):
        return ""
    if not isinstance(value, dict) or value.get("format") != "HalcytePreparedScene":
        return ""
    source = value.get("source")
    return source if isinstance(source, str) else ""


def write_version(folder):
    stages = {name: {"version": version} for name, version, _, _ in STAGES}
    stages["materials"]["products"] = dict(PRODUCTS)
    write_json(os.path.join(folder, "prepare-version.json"),
               {"format": "HalcytePrepareVersion", "stages": stages, "texture_size": TEXTURE_SIZE,
                "rgba8_dropped": False})


def stale_stages(folder):
    """Stage names whose stamp is older than STAGES, limited to stages whose file exists."""
    versions = {}
    try:
        with open(os.path.join(folder, "prepare-version.json"), "rb") as f:
            root = json.loads(f.read().decode("utf-8"))
        if isinstance(root, dict) and root.get("format") == "HalcytePrepareVersion":
            stages = root.get("stages") or {}
            for name, _, _, _ in STAGES:
                entry = stages.get(name) or {}
                version = entry.get("version", 0) if isinstance(entry, dict) else 0
                versions[name] = version if isinstance(version, (int, float)) else 0
    except (OSError, ValueError, AttributeError):
        versions = {}
    stale = {name: versions.get(name, 0) < current for name, current, _, _ in STAGES}
    changed = True
    while changed:
        changed = False
        for name, _, _, depends in STAGES:
            if depends and stale[depends] and not stale[name]:
                stale[name] = changed = True
    return [name for name, _, file, _ in STAGES if stale[name] and os.path.exists(os.path.join(folder, file))]


def project_name(source):
    return os.path.splitext(os.path.basename(source))[0] + PROJECT_SUFFIX


def write_project(folder, source, scene):
    project = {"format": "TulvoStudio", "version": 2, "scene": "scene.pgr", "width": scene.width,
               "height": scene.height}
    if scene.camera:
        project["camera"] = {k: scene.camera[k] for k in ("eye", "forward", "up")}
        project["lighting"] = {"fieldOfView": round(scene.camera["fov"], 4)}
        project["lighting"].update(scene.camera["lighting"])
    else:
        project["camera"] = {"frameScene": True}
    if scene.lights.lighting:
        project.setdefault("lighting", {}).update(scene.lights.lighting)
    if scene.cameras:
        from vrscene_cameras import project_camera  # NumPy: only a conversion needs it, not a reuse
        project["cameras"] = [project_camera(c) for c in scene.cameras]
    path = os.path.join(folder, project_name(source))
    write_json(path, project)
    return path
