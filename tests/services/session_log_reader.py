"""Checks a studio's session log against what the studio wrote on its two streams.

Usage: session_log_reader.py LOG STDOUT STDERR
The log must begin with the header, hold every standard-output line from the header on and
every standard-error line, each stream in its own order, and nothing else, apart from the
crash line a dying studio writes into the log once (and on both streams). Prints "ok" or the
first difference.
"""
import sys


def lines(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace").splitlines()


def main():
    log, out, err = (lines(p) for p in sys.argv[1:4])
    header = [i for i, l in enumerate(out) if l.startswith("HALCYTE SESSION LOG ")]
    if len(header) != 1:
        print("stdout holds %d headers" % len(header))
        return 1
    crash = lambda l: l.startswith("VIEWER CRASH ")
    out = [l for l in out[header[0]:] if not crash(l)]
    err = [l for l in err if not crash(l)]
    i = j = 0
    for n, line in enumerate(log):
        if crash(line):
            continue
        if i < len(out) and line == out[i]:
            i += 1
        elif j < len(err) and line == err[j]:
            j += 1
        else:
            print("log line %d is on neither stream in order: %r" % (n + 1, line))
            return 1
    if i != len(out) or j != len(err):
        print("missing from the log: %r" % (out[i:] + err[j:])[:3])
        return 1
    print("ok")
    return 0


sys.exit(main())
