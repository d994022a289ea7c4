#!/usr/bin/env python3
"""Checks that every include and every link points down the layer order.

The order is the folder list of the top-level CMakeLists.txt, which the build writes to
<build>/layers.txt, lowest first. A source file may include headers of its own folder and
of folders before it; a folder library may use symbols defined by its own library and the
libraries of folders before it. Every fault is printed with the file and line (or the
object file and symbol) that points up; the exit status is 1 when there is any.

usage: check-layers.py <source dir> <build dir>
"""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')


def folder_of(path, folders):
    """The folder of the list that holds the path: the longest matching prefix."""
    best = None
    for folder in folders:
        if path.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


def include_faults(source_dir, folders):
    rank = {folder: i for i, folder in enumerate(folders)}
    faults = []
    for folder in folders:
        top = os.path.join(source_dir, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), source_dir)
                own = folder_of(path, folders)
                if own != folder:
                    continue  # a sub-folder with a layer of its own is walked on its own
                with open(os.path.join(source_dir, path), encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = folder_of(m.group(1), folders)
                        if target is not None and rank[target] > rank[own]:
                            faults.append(f'{path}:{number}: includes "{m.group(1)}" from {target}, '
                                          f'which lies above {own}')
    return faults


def library_name(folder):
    return 'libhalcyte_' + folder.replace('/', '_') + '.a'


def symbols(archive):
    """(defined, undefined) symbols of a static library; undefined maps name -> object file."""
    out = subprocess.run(['nm', '-A', '-g', archive], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), {}
    for line in out.splitlines():
        # "<archive>:<object>: [address] TYPE name"
        head, _, rest = line.rpartition(': ')
        parts = rest.split()
        if len(parts) < 2:
            continue
        kind, name = parts[-2], parts[-1]
        if kind == 'U':
            undefined.setdefault(name, head.rpartition(':')[2])
        elif kind != 'w':
            defined.add(name)
    return defined, undefined


def link_faults(build_dir, folders):
    archives = {}
    for dirpath, _, filenames in os.walk(build_dir):
        for name in filenames:
            if name.startswith('libhalcyte_') and name.endswith('.a'):
                archives[name] = os.path.join(dirpath, name)
    tables = []
    for folder in folders:
        archive = archives.get(library_name(folder))
        tables.append((folder, symbols(archive) if archive else (set(), {})))
    faults = []
    for i, (folder, (_, undefined)) in enumerate(tables):
        below = set()
        for _, (defined, _) in tables[:i + 1]:
            below |= defined
        for name, obj in sorted(undefined.items()):
            if name in below:
                continue
            owners = [f for f, (defined, _) in tables[i + 1:] if name in defined]
            if owners:
                demangled = subprocess.run(['c++filt', name], capture_output=True, text=True).stdout.strip()
                faults.append(f'{library_name(folder)}({obj}): uses {demangled} from {owners[0]}, '
                              f'which lies above {folder}')
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(build_dir, 'layers.txt'), encoding='utf-8') as f:
        folders = f.read().split()
    faults = include_faults(source_dir, folders) + link_faults(build_dir, folders)
    for fault in faults:
        print(fault)
    print(f'LAYERS folders={len(folders)} faults={len(faults)}')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
