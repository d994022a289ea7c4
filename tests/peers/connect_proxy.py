#!/usr/bin/env python3
"""A small HTTP CONNECT proxy on a loopback port, for the updater's proxy tests.

Each CONNECT target is written as one line to the log file, then the tunnel leads to the
address the routes give for it (HOST:PORT=127.0.0.1:PORT); a target without a route is
answered 502. Prints "CONNECT PROXY port=N" once it listens.
usage: connect_proxy.py LOG_FILE [HOST:PORT=127.0.0.1:PORT ...]
"""
import socket
import sys
import threading


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(conn, log_path, routes):
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(4096)
        if not data:
            conn.close()
            return
        head += data
    parts = head.split(b"\r\n", 1)[0].decode("latin-1").split()
    target = parts[1] if len(parts) == 3 and parts[0] == "CONNECT" else ""
    with open(log_path, "a") as log:
        log.write(target + "\n")
    route = routes.get(target)
    if not route:
        conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        conn.close()
        return
    host, port = route.rsplit(":", 1)
    if host not in ("127.0.0.1", "localhost"):
        conn.close()
        return
    upstream = socket.create_connection((host, int(port)))
    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pipe, args=(upstream, conn), daemon=True).start()
    pipe(conn, upstream)


def main():
    log_path = sys.argv[1]
    routes = dict(arg.split("=", 1) for arg in sys.argv[2:])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("CONNECT PROXY port=%d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, log_path, routes), daemon=True).start()


if __name__ == "__main__":
    main()
