#!/usr/bin/env python3
"""A stand-in for the product's account service, for the service client's tests.

Serves HTTPS on a loopback port with the given certificate and answers each request with
the next entry of a JSON script (the last entry repeats). Each request is recorded as one
JSON line in the log file: method, path, the headers in the order they came, the body's
length and the body as text; a multipart/form-data body also as "multipart", read with
Python's email parser: its parts (name, filename, content type, size, text), whether the
body ends with the closing boundary line, and the parser's defects. Prints
"SERVICE SERVER port=N" once it listens.

Script entries (all keys optional):
  status   the HTTP status (200)
  body     the body text; bodySize: a body of that many "x" bytes instead
  headers  extra response headers
  silent   true: read the request and never answer
  trickle  [pieces, seconds]: send the body in that many pieces with a pause before each
  holdUntil  a file path: answer only once that file exists
  cut      true: announce the whole body, send half of it and close the connection
usage: service_server.py CERT KEY SCRIPT_JSON LOG_FILE [--silent-tcp | --plain]
  --silent-tcp: accept connections and stay silent, without TLS
  --plain: serve plain HTTP (CERT and KEY are not read)
"""
import email.parser
import email.policy
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time


def multipart(content_type, body):
    # The compat32 policy keeps each header as it was sent.
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = []
    for part in (message.get_payload() if message.is_multipart() else []):
        data = part.get_payload(decode=True) or b""
        parts.append({"name": part.get_param("name", header="content-disposition"),
                      "filename": part.get_filename(),
                      "content_type": part.get("Content-Type"),
                      "size": len(data),
                      "text": data.decode("utf-8", "replace")})
    boundary = message.get_boundary() or ""
    return {"parts": parts, "closed": body.endswith(b"--" + boundary.encode() + b"--\r\n"),
            "defects": [type(d).__name__ for d in message.defects]}


def main():
    cert, key, script_path, log_path = sys.argv[1:5]
    silent_tcp = "--silent-tcp" in sys.argv[5:]
    plain = "--plain" in sys.argv[5:]
    with open(script_path) as f:
        script = json.load(f)
    lock = threading.Lock()
    state = {"next": 0}

    if silent_tcp:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        print("SERVICE SERVER port=%d" % listener.getsockname()[1], flush=True)
        held = []
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            with lock:
                entry = script[min(state["next"], len(script) - 1)]
                state["next"] += 1
                record = {"method": self.command, "path": self.path,
                          "headers": [[k, v] for k, v in self.headers.items()],
                          "body_length": len(body),
                          "body": body.decode("utf-8", "replace")}
                content_type = self.headers.get("Content-Type") or ""
                if content_type.startswith("multipart/form-data"):
                    record["multipart"] = multipart(content_type, body)
                with open(log_path, "a") as log:
                    log.write(json.dumps(record) + "\n")
            while entry.get("holdUntil") and not os.path.exists(entry["holdUntil"]):
                time.sleep(0.01)
            if entry.get("silent"):
                time.sleep(3600)
                return
            payload = (b"x" * entry["bodySize"]) if "bodySize" in entry else entry.get("body", "").encode()
            self.send_response(entry.get("status", 200))
            for name, value in entry.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if entry.get("cut"):
                self.wfile.write(payload[:len(payload) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            try:
                pieces, pause = entry.get("trickle", [1, 0])
                step = max(1, -(-len(payload) // pieces))
                for start in range(0, len(payload), step):
                    time.sleep(pause)
                    self.wfile.write(payload[start:start + step])
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        do_GET = do_POST = do_PUT = answer

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if not plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("SERVICE SERVER port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
