#!/usr/bin/env python3
"""A stand-in for the update server's file downloads, for the updater's download tests.

Serves the files below ROOT over HTTPS on a loopback port with the given certificate,
honouring "Range: bytes=N-" with 206 answers, and shapes each answer by the next entry of a
JSON script (the last entry repeats; an empty script answers every request plainly). Each
request is recorded as one JSON line in the log file: path, the Range header (null when
none) and the status sent. Prints "UPDATE SERVER port=N" once it listens.

Script entries (all keys optional):
  status       answer with this status and an empty body, whatever was asked
  ignoreRange  true: answer 200 with the whole file even to a range request
  dropAfter    N: send no length, close cleanly after N bytes of this answer's body
  cutAfter     N: announce the whole length, send N bytes and reset the connection
  extra        N: N more bytes after the file's end, counted in the announced length
  holdUntil    a file path: answer only once that file exists
usage: update_server.py CERT KEY ROOT SCRIPT_JSON LOG_FILE
"""
import http.server
import json
import os
import re
import socket
import ssl
import sys
import threading
import time

PIECE = 1 << 20


def main():
    cert, key, root, script_path, log_path = sys.argv[1:6]
    with open(script_path) as f:
        script = json.load(f)
    lock = threading.Lock()
    state = {"next": 0}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self, status):
            with open(log_path, "a") as log:
                log.write(json.dumps({"path": self.path, "range": self.headers.get("Range"),
                                      "status": status}) + "\n")

        def do_GET(self):
            with lock:
                entry = script[min(state["next"], len(script) - 1)] if script else {}
                state["next"] += 1
            while entry.get("holdUntil") and not os.path.exists(entry["holdUntil"]):
                time.sleep(0.01)
            path = os.path.join(root, self.path.split("?")[0].lstrip("/"))
            if "status" in entry or not os.path.isfile(path):
                status = entry.get("status", 404)
                with lock:
                    self.record(status)
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            size = os.path.getsize(path)
            match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
            start = int(match.group(1)) if match and not entry.get("ignoreRange") else 0
            status = 206 if match and not entry.get("ignoreRange") else 200
            if start > size:
                status, start = 416, size
            extra = entry.get("extra", 0)
            length = size - start + extra if status != 416 else 0
            with lock:
                self.record(status)
            self.send_response(status)
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
            if "dropAfter" in entry:
                self.send_header("Connection", "close")
                self.close_connection = True
                length = min(length, entry["dropAfter"])
            else:
                self.send_header("Content-Length", str(length))
            self.end_headers()
            if "cutAfter" in entry:
                length = min(length, entry["cutAfter"])
            try:
                self.send_body(path, start, length, size)
                if "dropAfter" in entry:
                    self.wfile.flush()
                    self.connection.unwrap()
                elif "cutAfter" in entry:
                    self.wfile.flush()
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    self.close_connection = True
                    self.connection.close()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True

        def send_body(self, path, start, length, size):
            with open(path, "rb") as f:
                f.seek(start)
                left = length
                while left > 0:
                    want = min(PIECE, left)
                    piece = f.read(want)
                    # Bytes past the file's end go out in the same write as its tail.
                    piece += b"x" * (want - len(piece))
                    self.wfile.write(piece)
                    left -= len(piece)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("UPDATE SERVER port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
