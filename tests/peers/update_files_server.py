#!/usr/bin/env python3
"""A stand-in for the update hosts: serves the files of one folder over HTTPS on a loopback
port, each request path mapped below that folder. Records each request's path as one line in
the log file. Prints "UPDATE FILES port=N" once it listens.

usage: update_files_server.py CERT KEY FOLDER LOG_FILE
"""
import http.server
import os
import ssl
import sys
import threading


def main():
    cert, key, folder, log_path = sys.argv[1:5]
    lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=folder, **kwargs)

        def do_GET(self):
            with lock, open(log_path, "a", encoding="utf-8") as log:
                log.write(self.path + "\n")
            super().do_GET()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("UPDATE FILES port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
