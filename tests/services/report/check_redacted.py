"""Checks a redacted render log: none of the given secrets remains, and the placeholder
numbers appear in order of first appearance (1, 2, 3, ...).

usage: check_redacted.py <redacted file> <home> <login> <host> <scene folder>
Folders must not occur at all; the login and host names (3 bytes or more) must not occur
as whole words, in any letter case.
"""
import re
import sys


def main():
    path, home, login, host, scene = sys.argv[1:6]
    text = open(path, encoding='utf-8', errors='replace').read()
    faults = []
    for folder in (home, scene):
        if folder.lower() in text.lower():
            faults.append('folder left: %r' % folder)
    for word in (login, host):
        if len(word) >= 3 and re.search(r'(?<![A-Za-z0-9])' + re.escape(word) + r'(?![A-Za-z0-9])', text, re.I):
            faults.append('name left: %r' % word)
    seen = []
    for number in re.findall(r'<(?:path|file|name)#(\d+)', text):
        if int(number) not in seen:
            seen.append(int(number))
    if seen != list(range(1, len(seen) + 1)):
        faults.append('numbers out of order: %r' % seen)
    if not seen:
        faults.append('no placeholders at all')
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


main()
