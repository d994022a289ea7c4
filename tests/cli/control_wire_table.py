#!/usr/bin/env python3
"""The control channel's wire rules as one table, run against a listening studio (the
real server or tests/support/fake_studio.py): each row sends its bytes on a new
connection, optionally shuts its sending side, and checks the one answer line.

    control_wire_table.py <port> <token>

Prints one line per failing row and exits 1 when any row failed.
"""

import json
import socket
import sys
import time


def exchange(port, data, pieces=1, shut=False):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
        step = max(1, len(data) // pieces)
        for at in range(0, len(data), step):
            conn.sendall(data[at:at + step])
            if pieces > 1:
                time.sleep(0.02)
        if shut:
            conn.shutdown(socket.SHUT_WR)
        answer = b""
        while not answer.endswith(b"\n"):
            piece = conn.recv(4096)
            if not piece:
                break
            answer += piece
        return answer


def main():
    port, token = int(sys.argv[1]), sys.argv[2]

    def request(**members):
        return json.dumps(members, separators=(",", ":")).encode()

    ok = {"ok": True}
    expected = "Expected one JSON object per line"
    rows = [
        ("a valid request", request(token=token, command="ping") + b"\n", ok),
        ("carriage return before the line feed", request(token=token, command="ping") + b"\r\n", ok),
        ("spaces and tabs before the brace", b" \t " + request(token=token, command="ping") + b"\n", ok),
        ("an empty line", b"\n", ("bad_request", expected)),
        ("a byte-order mark", b"\xef\xbb\xbf" + request(token=token, command="ping") + b"\n", ("bad_request", expected)),
        ("an array", b"[1]\n", ("bad_request", expected)),
        ("broken JSON", b"{\"token\":\n", ("bad_request", "The request is not valid JSON")),
        ("two objects", request(token=token, command="ping") * 2 + b"\n", ("bad_request", "The request is not valid JSON")),
        ("no token", request(command="ping") + b"\n", ("unauthorized", "Missing or wrong session token")),
        ("a number token", request(token=5, command="ping") + b"\n", ("unauthorized", "Missing or wrong session token")),
        ("a token prefix", request(token=token[:-1], command="ping") + b"\n",
         ("unauthorized", "Missing or wrong session token")),
        ("a token with a suffix", request(token=token + "0", command="ping") + b"\n",
         ("unauthorized", "Missing or wrong session token")),
        ("no command", request(token=token) + b"\n", ("bad_request", "The request has no \"command\"")),
        ("a number command", request(token=token, command=5) + b"\n", ("bad_request", "The request has no \"command\"")),
        ("a number command, wrong token", request(token="x", command=5) + b"\n",
         ("unauthorized", "Missing or wrong session token")),
        # One byte over the limit, so that the server reads every byte before it answers.
        ("a line longer than the limit", b"{\"pad\":\"" + b"x" * 1048567 + b"\"}\n", ("bad_request", expected)),
    ]
    failed = 0

    def check(name, answer, want):
        nonlocal failed
        try:
            got = json.loads(answer.decode())
        except ValueError:
            got = None
        if not answer.endswith(b"\n") or answer.count(b"\n") != 1 or got is None:
            failed += 1
            print("FAIL %s: answer %r" % (name, answer[:200]))
            return
        if want == ok:
            good = got.get("ok") is True and list(got)[:2] == ["ok", "result"]
        else:
            good = got == {"ok": False, "error": {"code": want[0], "message": want[1]}} and \
                answer == json.dumps(got, separators=(",", ":")).encode() + b"\n"
        if not good:
            failed += 1
            print("FAIL %s: answer %r" % (name, answer[:200]))

    for name, data, want in rows:
        check(name, exchange(port, data), want)
    line = request(token=token, command="ping")
    check("split into segments", exchange(port, line + b"\n", pieces=5), ok)
    check("no line feed, then shutdown", exchange(port, line, shut=True), ok)
    check("a second line is ignored", exchange(port, line + b"\n" + b"garbage\n"), ok)
    check("nothing, then shutdown", exchange(port, b"", shut=True), ("bad_request", expected))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
