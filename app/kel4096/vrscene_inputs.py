"""The files an export's preparation reads besides the export itself: its `#include` files and
every file a plugin parameter names (bitmaps, IES profiles, HDR images). Their sizes and times
go into prepared-inputs.json beside prepared.json, so that a second open reuses the prepared
folder only while none of them changed; a folder prepared before they were recorded is reused
as before.

input_files(plugins, folder) lists them (absolute paths, sorted; a relative name is taken
from the export's folder, as the translation reads it); stamps(paths) gives each one's size and
time; write_inputs(folder, stamps) and read_inputs(folder) keep them in the folder (None when
the folder has no such record); unchanged(recorded) tells whether every recorded file still
has its size and time.
"""

import json
import os

from vrscene_files import write_json

INPUTS = "prepared-inputs.json"


def input_files(plugins, folder):
    found = set()
    for plugin in plugins:
        if plugin.file:
            found.add(os.path.abspath(plugin.file))
        for value in plugin.params.values():
            if isinstance(value, str) and value:
                full = value if os.path.isabs(value) else os.path.join(folder, value)
                if os.path.isfile(full):
                    found.add(os.path.abspath(full))
    return sorted(found)


def stamps(paths):
    out = []
    for path in paths:
        st = os.stat(path)
        out.append({"path": path, "size": st.st_size, "mtime_ns": st.st_mtime_ns})
    return out


def write_inputs(folder, recorded):
    write_json(os.path.join(folder, INPUTS), {"format": "HalcytePreparedInputs", "files": recorded})


def read_inputs(folder):
    try:
        with open(os.path.join(folder, INPUTS), "rb") as f:
            value = json.loads(f.read().decode("utf-8"))
    except FileNotFoundError:
        return None
    except (OSError, ValueError):
        return []  # unreadable: nothing can be vouched for
    if not isinstance(value, dict) or value.get("format") != "HalcytePreparedInputs":
        return []
    return value.get("files")


def unchanged(recorded):
    if recorded is None:
        return True
    if not isinstance(recorded, list) or not recorded:
        return False
    for entry in recorded:
        if not isinstance(entry, dict) or not isinstance(entry.get("path"), str):
            return False
        try:
            st = os.stat(entry["path"])
        except OSError:
            return False
        if st.st_size != entry.get("size") or st.st_mtime_ns != entry.get("mtime_ns"):
            return False
    return True
