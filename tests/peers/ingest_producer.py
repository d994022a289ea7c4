#!/usr/bin/env python3
"""A Direct stream producer written from the record and segment formats alone: HSR1
records on the studio's ingest socket, HMSH segment files beside them.

usage:
  ingest_producer.py stream PIPE STREAM FOLDER [options]   send a scene, print the replies
  ingest_producer.py normals IN OUT                        packed corner normals in float32

`stream` writes one segment file into FOLDER, sends BEGIN, SEGMENT, MESH, OWNERS or
INSTANCES batches, and COMMIT / COMPLETE when asked, then reads replies until the
acknowledgement of its last record (and GEOMETRY or FAILED when --wait-geometry is given).
Every reply is printed as one JSON line: {"kind": k, "sequence": n, "body": {...}}.
"""
import argparse
import hashlib
import json
import os
import socket
import struct
import sys
import time

import numpy as np

KINDS = {"BEGIN": 1, "SEGMENT": 2, "MESH": 3, "OWNERS": 4, "INSTANCES": 5, "TABLES": 6, "PLAN": 7,
         "COMMIT": 8, "COMPLETE": 9, "STATUS": 10, "ABORT": 11}
REPLIES = {0x8001: "ACK", 0x8002: "FIRST_FRAME", 0x8003: "GEOMETRY", 0x8005: "FAILED"}


def align64(x):
    return (x + 63) & ~63


class Segment:
    """A segment file: the 64-byte header, then entries appended at 64-byte offsets."""

    def __init__(self, path):
        self.path = path
        header = b"HMSH\r\n\x1a\n" + struct.pack("<II8xI36x", 1, 64, 0x01020304)
        with open(path, "wb") as f:
            f.write(header)
        self.size = 64

    def append(self, arrays):
        """arrays: list of (kind, element type, channel, numpy array). Returns (offset, bytes, sha256)."""
        count = len(arrays)
        data_offset = (32 * count + 127) & ~63
        table = b""
        payload = b""
        for kind, etype, channel, values in arrays:
            raw = values.tobytes()
            elements = len(raw) // {1: 4, 2: 4, 3: 4, 4: 2, 5: 1}[etype]
            table += struct.pack("<IIIIQQ", kind, etype, channel, 0, elements, len(payload))
            payload += raw + b"\0" * (align64(len(raw)) - len(raw))
        digest = hashlib.sha256(payload).digest()
        header = b"HMSE" + struct.pack("<IQ", data_offset, len(payload)) + digest + struct.pack("<I12x", count)
        entry = header + table
        entry += b"\0" * (data_offset - len(entry)) + payload
        offset = self.size
        with open(self.path, "ab") as f:
            f.write(entry)
        self.size += len(entry)
        pad = align64(self.size) - self.size
        if pad:
            with open(self.path, "ab") as f:
                f.write(b"\0" * pad)
            self.size += pad
        return offset, len(entry), digest.hex()


def box_mesh(size, shift):
    """A closed box of 8 vertices and 12 faces."""
    p = np.array([[x, y, z] for z in (0, 1) for y in (0, 1) for x in (0, 1)], dtype=np.float32) * size + shift
    f = np.array([[0, 2, 1], [1, 2, 3], [4, 5, 6], [5, 7, 6], [0, 1, 4], [1, 5, 4],
                  [2, 6, 3], [3, 6, 7], [0, 4, 2], [2, 4, 6], [1, 3, 5], [3, 7, 5]], dtype=np.uint32)
    return p.astype(np.float32), f


def pack_face_normals(positions, faces, normals=None, normal_indices=None):
    """The corner normal words in float32, as the viewer computes them; None on a bad value."""
    p = positions.reshape(-1, 3).astype(np.float32)
    f = faces.reshape(-1, 3)
    if f.size and f.max() >= len(p):
        return None
    p0, p1, p2 = p[f[:, 0]], p[f[:, 1]], p[f[:, 2]]
    e1 = (p1 - p0).astype(np.float32)
    e2 = (p2 - p0).astype(np.float32)
    n = np.empty_like(e1)
    n[:, 0] = e1[:, 1] * e2[:, 2] - e1[:, 2] * e2[:, 1]
    n[:, 1] = e1[:, 2] * e2[:, 0] - e1[:, 0] * e2[:, 2]
    n[:, 2] = e1[:, 0] * e2[:, 1] - e1[:, 1] * e2[:, 0]
    length = np.sqrt(n[:, 0] * n[:, 0] + n[:, 1] * n[:, 1] + n[:, 2] * n[:, 2])
    if np.isnan(length).any():
        return None
    n = n / np.maximum(length, np.float32(1e-20))[:, None]
    corners = np.repeat(n[:, None, :], 3, axis=1)
    if normals is not None and normal_indices is not None:
        m = normals.reshape(-1, 3).astype(np.float32)
        k = normal_indices.reshape(-1, 3)
        if k.size and k.max() >= len(m):
            return None
        mk = m[k]
        ml = np.sqrt(mk[..., 0] * mk[..., 0] + mk[..., 1] * mk[..., 1] + mk[..., 2] * mk[..., 2])
        if np.isnan(ml).any():
            return None
        use = ml > np.float32(1e-12)
        unit = mk / np.maximum(ml, np.float32(1e-20))[..., None]
        corners = np.where(use[..., None], unit, corners)
    if not np.isfinite(corners).all():
        return None
    q = np.rint((np.clip(corners, np.float32(-1), np.float32(1)) * np.float32(0.5) + np.float32(0.5)) * np.float32(1023))
    q = q.astype(np.uint32)
    return (q[..., 0] | q[..., 1] << 10 | q[..., 2] << 20).astype(np.uint32)


class Producer:
    def __init__(self, pipe):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(pipe)
        self.sequence = 0
        self.received = b""
        self.replies = []

    def send(self, kind, body, ack=True, blob=b"", sequence=None, raw_body=None):
        self.sequence = self.sequence + 1 if sequence is None else sequence
        data = raw_body if raw_body is not None else json.dumps(body, separators=(",", ":")).encode()
        header = b"HSR1" + struct.pack("<HHIIQ", KINDS.get(kind, kind) if isinstance(kind, str) else kind,
                                       1 if ack else 0, len(data), len(blob), self.sequence)
        self.sock.sendall(header + data + blob)
        return self.sequence

    def read_replies(self, until, timeout=60.0):
        """Reads replies until `until(reply)` is true for one of them."""
        deadline = time.time() + timeout
        self.sock.settimeout(1.0)
        while time.time() < deadline:
            while len(self.received) >= 24:
                magic, kind, _, body_bytes, _, sequence = struct.unpack("<4sHHIIQ", self.received[:24])
                assert magic == b"HSR1"
                if len(self.received) < 24 + body_bytes:
                    break
                body = json.loads(self.received[24:24 + body_bytes].decode("utf-8"))
                self.received = self.received[24 + body_bytes:]
                reply = {"kind": REPLIES.get(kind, kind), "sequence": sequence, "body": body}
                self.replies.append(reply)
                if until(reply):
                    return True
            try:
                chunk = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            if not chunk:
                return False
            self.received += chunk
        return False


def wait_for_file(path, limit=600):
    """Waits until the file at `path` exists: the test writes it once it has seen what came before."""
    end = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > end:
            raise SystemExit("ingest_producer: %s never appeared" % path)
        time.sleep(0.05)


def run_stream(a):
    os.makedirs(a.folder, exist_ok=True)
    segment = Segment(os.path.join(a.folder, f"{a.name}.hmsh"))
    p = Producer(a.pipe)
    begin = {"stream": a.stream, "producer": a.name, "units_to_meters": a.units}
    if a.hint_instances:
        begin["hints"] = {"instances": a.hint_instances, "meshes": a.meshes}
    if a.view:
        begin["view"] = json.loads(a.view)
    if a.gap:
        p.send("BEGIN", begin)
        p.send("STATUS", {"text": "before the gap"})
        p.send("STATUS", {"text": "after the gap"}, sequence=4)
        p.read_replies(lambda r: r["kind"] == "FAILED")
        print("\n".join(json.dumps(r) for r in p.replies))
        return
    p.send("BEGIN", begin)
    p.send("SEGMENT", {"segment": 1, "path": segment.path})
    meshes = []
    for i in range(a.meshes):
        positions, faces = box_mesh(1.0 + i, float(i))
        offset, size, digest = segment.append([(1, 1, 0, positions), (2, 2, 0, faces)])
        meshes.append({"geometry": f"{a.name}-mesh-{i}", "segment": 1, "offset": offset, "bytes": size,
                       "vertices": len(positions), "faces": len(faces), "sha256": digest})
    for first in range(0, len(meshes), a.batch):
        p.send("MESH", {"meshes": meshes[first:first + a.batch]})
    models = [m["geometry"] for m in meshes] + a.extra_model
    hidden = set()
    if a.hidden:
        first, count = (int(v) for v in a.hidden.split(":"))
        hidden = set(range(first, first + count))
    if a.owners:
        first, count = (int(v) for v in a.owners.split(":"))
        for start in range(first, first + count, a.batch):
            n = min(a.batch, first + count - start)
            owners = [{"geometry": models[(start + j) % len(models)],
                       "world": [1, 0, 0, float(start + j), 0, 1, 0, 0, 0, 0, 1, 0]} for j in range(n)]
            for o, j in zip(owners, range(start, start + n)):
                if j in hidden:
                    o["visible"] = False
            p.send("OWNERS", {"first": start, "owners": owners})
            if a.hold_after_first and start == first:
                wait_for_file(a.hold_after_first)
            if a.pause:
                time.sleep(a.pause)
    if a.instances:
        first, count = (int(v) for v in a.instances.split(":"))
        for start in range(first, first + count, a.instance_batch):
            n = min(a.instance_batch, first + count - start)
            records = np.zeros(n, dtype=[("model", "<u4"), ("world", "<f4", 12)])
            records["model"] = np.arange(start, start + n) % len(models)
            records["world"] = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]
            records["world"][:, 3] = np.arange(start, start + n, dtype=np.float32)
            offset, size, _ = segment.append([(18, 5, 0, records.view(np.uint8))])
            p.send("INSTANCES", {"first": start, "count": n, "models": models, "segment": 1,
                                 "offset": offset, "bytes": size})
    if a.replace:
        first, count = (int(v) for v in a.replace.split(":"))
        owners = [{"geometry": models[(first + j) % len(models)],
                   "world": [1, 0, 0, float(first + j), 0, 1, 0, 100.0, 0, 0, 1, 0]} for j in range(count)]
        p.send("OWNERS", {"first": first, "owners": owners, "replace": True})
    if a.commit:
        p.send("COMMIT", {})
    last = p.sequence
    if a.complete is not None:
        last = p.send("COMPLETE", {"instances": a.complete, "tree": a.tree})
    p.read_replies(lambda r: r["kind"] == "ACK" and r["body"]["sequence"] == last)
    # A reply that came while the acknowledgements were read is not waited for again.
    seen = {r["kind"] for r in p.replies}
    if a.wait_geometry and not seen & {"GEOMETRY", "FAILED"}:
        p.read_replies(lambda r: r["kind"] in ("GEOMETRY", "FAILED"))
    if a.wait_first_frame and not seen & {"FIRST_FRAME", "FAILED"}:
        p.read_replies(lambda r: r["kind"] in ("FIRST_FRAME", "FAILED"))
    if a.hold_open:
        p.read_replies(lambda r: False, timeout=a.hold_open)
    print("\n".join(json.dumps(r) for r in p.replies))


def run_normals(a):
    data = json.load(open(a.input))
    positions = np.array(data["positions"], dtype=np.float32)
    faces = np.array(data["faces"], dtype=np.uint32)
    normals = np.array(data["normals"], dtype=np.float32) if "normals" in data else None
    indices = np.array(data["normal_indices"], dtype=np.uint32) if "normal_indices" in data else None
    words = pack_face_normals(positions, faces, normals, indices)
    with open(a.output, "wb") as f:
        if words is not None:
            f.write(words.astype("<u4").tobytes())


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("stream")
    s.add_argument("pipe")
    s.add_argument("stream")
    s.add_argument("folder")
    s.add_argument("--name", default="host")
    s.add_argument("--units", type=float, default=1.0)
    s.add_argument("--meshes", type=int, default=2)
    s.add_argument("--batch", type=int, default=100)
    s.add_argument("--instance-batch", type=int, default=10000)
    s.add_argument("--owners", default="")
    s.add_argument("--instances", default="")
    s.add_argument("--extra-model", action="append", default=[])
    s.add_argument("--hint-instances", type=int, default=0)
    s.add_argument("--view", default="")
    s.add_argument("--commit", action="store_true")
    s.add_argument("--complete", type=int)
    s.add_argument("--tree", type=int, default=0)
    s.add_argument("--wait-geometry", action="store_true")
    s.add_argument("--hold-open", type=float, default=0)
    s.add_argument("--replace", default="", help="first:count of placed instances sent again, moved 100 up")
    s.add_argument("--wait-first-frame", action="store_true")
    s.add_argument("--hidden", default="", help="first:count of the owners sent hidden")
    s.add_argument("--gap", action="store_true")
    s.add_argument("--pause", type=float, default=0, help="seconds to wait after each OWNERS batch")
    s.add_argument("--hold-after-first", default="", help="a file to wait for after the first OWNERS batch")
    n = sub.add_parser("normals")
    n.add_argument("input")
    n.add_argument("output")
    a = parser.parse_args()
    try:
        if a.command == "stream":
            run_stream(a)
        else:
            run_normals(a)
    except ConnectionRefusedError:
        print(json.dumps({"refused": True}))
    except FileNotFoundError as e:
        if a.command == "stream" and e.filename in (None, a.pipe):
            print(json.dumps({"refused": True}))
        else:
            raise


if __name__ == "__main__":
    sys.exit(main())
