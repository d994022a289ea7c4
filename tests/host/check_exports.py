#!/usr/bin/env python3
"""Checks a host module's dynamic symbols and libraries with binutils: `nm -D --defined-only`
must list exactly the given exports, and every NEEDED entry of `readelf -d` must be one of the
allowed libraries.

usage: check_exports.py <module> --exports NAME... --needed LIBRARY...
"""
import re
import subprocess
import sys


def main(argv):
    module = argv[1]
    exports, needed, target = set(), set(), None
    for word in argv[2:]:
        if word == '--exports':
            target = exports
        elif word == '--needed':
            target = needed
        else:
            target.add(word)

    defined = subprocess.run(['nm', '-D', '--defined-only', module], check=True, capture_output=True,
                             text=True).stdout
    names = {line.split()[-1] for line in defined.splitlines() if line.strip()}
    dynamic = subprocess.run(['readelf', '-d', module], check=True, capture_output=True, text=True).stdout
    libraries = set(re.findall(r'\(NEEDED\)\s+Shared library: \[([^\]]+)\]', dynamic))

    faults = []
    if names != exports:
        faults.append('exports differ: extra %s, missing %s' % (sorted(names - exports), sorted(exports - names)))
    if not libraries <= needed:
        faults.append('unexpected NEEDED entries: %s' % sorted(libraries - needed))
    for fault in faults:
        print(fault)
    print('PASS' if not faults else 'FAIL')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
