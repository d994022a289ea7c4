#!/usr/bin/env python3
"""A stand-in for a running studio's control channel, for the command line's tests.

It listens on 127.0.0.1, publishes its discovery file "studio-<pid>.json" (port and
session token) in the control folder, and serves one request line per connection the
way the studio's control server does: it checks the token, then answers from a script.
Every request line it reads is appended to the requests file before it answers.

    fake_studio.py <control folder> <script.json> <requests file>

The script is a JSON object: "answers" maps a wire command to a list of steps, taken
one per request (the last one repeats); a command without steps answers {"ok":true,
"result":{}}. A step is one of
    {"result": <value>}            the success answer
    {"error": [code, message]}     the error answer
    {"raw": "<text>"}              these bytes as the answer line (no line feed added)
    "close"                        close the connection without answering
    "stall"                        answer nothing until the client gives up
and may carry "then": "exit" (remove the discovery file, answer, write the
exit file with "exitCode" unless "exitFile" is false, and end) or "then": "unpublish" (remove the discovery file,
answer and keep running). "fileMode" (default 0o600) is the discovery file's mode; "token"
replaces the random token.
"""

import json
import os
import secrets
import socket
import sys


def write_private(path, text, mode):
    temp = path + ".tmp"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as out:
        out.write(text)
    os.chmod(temp, mode)
    os.replace(temp, path)


def read_line(conn):
    data = b""
    while b"\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data.split(b"\n", 1)[0].rstrip(b"\r")


def answer_for(step):
    if "result" in step:
        return json.dumps({"ok": True, "result": step["result"]}, separators=(",", ":")).encode() + b"\n"
    if "error" in step:
        code, message = step["error"]
        return json.dumps({"ok": False, "error": {"code": code, "message": message}},
                          separators=(",", ":")).encode() + b"\n"
    return step["raw"].encode("utf-8", "surrogateescape")


def check_request(line, token):
    """The server's own refusals, in the order the studio tests them; None for a good request."""
    stripped = line.lstrip(b" \t")
    if not line or len(line) > 1048576 or not stripped.startswith(b"{"):
        return ["bad_request", "Expected one JSON object per line"]
    try:
        request = json.loads(line.decode("utf-8", "replace"))
    except ValueError:
        request = None
    if not isinstance(request, dict):
        return ["bad_request", "The request is not valid JSON"]
    given = request.get("token")
    if not isinstance(given, str) or given != token:
        return ["unauthorized", "Missing or wrong session token"]
    if not isinstance(request.get("command"), str):
        return ["bad_request", "The request has no \"command\""]
    return None


def main():
    folder, script_path, requests_path = sys.argv[1:4]
    with open(script_path, encoding="utf-8") as f:
        script = json.load(f)
    token = script.get("token", secrets.token_hex(32))
    os.makedirs(folder, mode=0o700, exist_ok=True)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    pid = os.getpid()
    discovery = os.path.join(folder, "studio-%d.json" % pid)
    document = {"protocol": 1, "pid": pid, "port": port, "host": "127.0.0.1", "token": token,
                "version": "fake studio", "commit": "0000000000", "exe": "/opt/fake/halcyte"}
    write_private(discovery, json.dumps(document, separators=(",", ":")) + "\n", script.get("fileMode", 0o600))
    print("READY %d %d" % (pid, port), flush=True)

    answers = script.get("answers", {})
    taken = {}
    while True:
        conn, _ = listener.accept()
        with conn:
            line = read_line(conn)
            with open(requests_path, "ab") as log:
                log.write(line + b"\n")
            refusal = check_request(line, token)
            if refusal:
                conn.sendall(answer_for({"error": refusal}))
                continue
            command = json.loads(line.decode("utf-8", "replace")).get("command")
            steps = answers.get(command, [{"result": {}}])
            index = taken.get(command, 0)
            taken[command] = index + 1
            step = steps[min(index, len(steps) - 1)]
            if step == "close":
                continue
            if step == "stall":
                while conn.recv(4096):
                    pass
                continue
            then = step.get("then")
            # The discovery file goes before the answer leaves, so that a client reading the
            # answer always finds the channel closed (a busy machine may otherwise hold this
            # process back past the client's whole wait).
            if then in ("exit", "unpublish"):
                os.remove(discovery)
            conn.sendall(answer_for(step))
            if then == "exit":
                code = step.get("exitCode", 0)
                if step.get("exitFile", True):
                    write_private(os.path.join(folder, "studio-%d.exit" % pid), "%d\n" % code, 0o600)
                conn.close()
                os._exit(code)


if __name__ == "__main__":
    main()
