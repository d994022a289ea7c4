#!/usr/bin/env python3
"""A Live Link host for the tests: a host-side script as the protocol describes it.

It connects to a studio's Live Link port on 127.0.0.1, says hello, sends requests (every
operation, the legacy tree message) and reads the answers: every JSON answer must pass a
strict json.loads, the legacy answer and the studio's frame request must match their
fixed texts byte for byte.

    live_host.py <port> <scenario>

Scenarios (the studio side is the test's headless driver, see tests/live/link/host_test.cpp):
    protocol   hello, every operation and its answer, refusals, the frame request, a switch
    merges     five frames in one segment: one request, five answers in order
    outbox     items of 30, 30 and 10 KiB: one item, then two, then none; results go back
    legacy     the legacy tree message, its answer, and the offset that blocks absolute requests
    load       20,000 frames with at most 64 in flight: each answered once, in order
    studio     against a real studio on the sample scene (extra arguments: an add bundle
               folder and a project to switch to): moves, merged frames, refusals, an
               addition, a host frame state, a failed and a good switch, the legacy answer
    environment  sun and sky deltas (extra arguments: how many, 3 by default; "hold" to stay
               linked and send object visibility changes on each input line), each answered
               after its frame
    writeback  the studio's transform write-backs: each request applied to the host's two
               instances of "chair" and echoed (the second echo names one instance only), the
               third refused
    materials  against a real studio (extra arguments: a file whose existence ends the run, an
               add bundle folder to add first, the answers to give): says hello as "3dsmax" and polls its outbox; each materialQuery is answered with the
               host's material, each materialEdit is answered "applied" and echoed by an update
               carrying its values, or answered as the answers say; each materialAssign is
               applied (and echoed for a scene material), each materialConvert applied
    pending    against a real empty studio (extra argument: the host's status file): a relative
               status path refused, then the absolute one accepted for the pending screen
    direct     against a real empty studio (extra arguments: the producer script, its folder, a
               project to switch to, the producer's options): an ingest opens a stream, the
               producer streams until its first picture was shown, then a switch; a leading
               "--pending STATUS" sends the export's status file first (the studio's pending text)
    switches   against a real studio (extra arguments: projects): each project switched to in
               turn, the next once the studio has linked its scene again
    animation  against a real studio on the sample room, one command per input line, each
               answered with "DONE <command>": "walk" (a host animation of frames 0..48 at 24 fps
               in two parts: the room and the shade moving, a still camera the studio's view does
               not follow, and the ceiling light, kept as it is),
               "exposure <value>" (a host lighting delta), "ondemand <n>" (an on-demand
               animation, then the first n frame requests answered with frame states), "collect <n>
               [<k>]" (the first n full frame requests of a render answered, "DONE collect" naming their
               frames; with k the host disconnects after k answers and the scenario ends)
    hostframes against build/bin/live_link_bench (extra arguments: how many frames, 300, and
               their size in KiB, 64): frame requests answered with computed frame states
    cameras    against a real studio, as 3ds Max (extra argument: another host id): one command per input line, each answered with
               "DONE <command> <json>": "view" (the viewport camera, orbit 0.5, 0.2, 10 about 0, 0, 1),
               "cameras" (two host cameras), "sun" (a sun elevation), "poll" (the outbox: its items),
               "result <json list>" (results for the outbox), "render <json>" (a render request, "camera":
               "viewport" sending the viewport camera: its answer), "switch <project>" (the last: the
               studio closes the link)
    idle       against a real studio (extra arguments: a stop file, the host id): linked, and
               nothing more until the stop file exists
    material   against a real studio (extra arguments: a layer and its new colour's r g b): one
               material edit, answered after its frame
    merge      against a real studio, as 3ds Max: one command per input line, each answered with
               "DONE <command> <json>": "poll" (the outbox: its items, each checked as a host
               script reads it), "result <json list>" (results, then the items of that poll),
               "lights <json list>" and "visibility <json list>" (an update, answered after its frame)
It prints "OK <scenario>" and exits 0, or prints what went wrong and exits 1.
"""

import json
import re
import socket
import subprocess
import sys
import time
import traceback

PROTOCOL = "K4LiveLink"
GUID = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
FRAME_REQUEST = re.compile(
    rb'^\{"protocol":"K4LiveLink","version":(\d+),"op":"frame_request","frame":(-?\d+\.\d{6}),"id":(\d+),"full":(true|false)\}$')
IDENTITY = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0]
CAMERA = {"azimuth": 0.5, "elevation": 0.2, "distance": 10, "fieldOfView": 45, "focus": [0, 0, 1]}
HOST_CAMERA = {"name": "Host A", "source": "max:cam-a", "fieldOfView": 50,
               "view": {"azimuth": 0.5, "elevation": 0.2, "distance": 10, "focus": [0, 0, 1]}}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def strict_loads(line):
    def no_constants(name):
        raise Failure("answer holds the non-JSON number %s" % name)

    def unique(pairs):
        keys = [k for k, _ in pairs]
        check(len(keys) == len(set(keys)), "answer repeats a member: %r" % line)
        return dict(pairs)

    return json.loads(line.decode("utf-8", errors="strict"), parse_constant=no_constants, object_pairs_hook=unique)


class Host:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""
        self.seq = 0
        self.session = ""
        self.scene_key = ""
        self.version = 2
        self.frame_requests = []  # (version, frame text, id, full) of every frame request seen

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, obj):
        self.send_raw(json.dumps(obj, separators=(",", ":")).encode() + b"\n")

    def line(self):
        """The next line that is not a frame request (those are kept aside)."""
        while True:
            while b"\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise EOFError("the studio closed the connection")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\n", 1)
            match = FRAME_REQUEST.match(raw)
            if match:
                self.frame_requests.append((int(match[1]), match[2].decode(), int(match[3]), match[4] == b"true"))
                continue
            return raw

    def answer(self):
        return strict_loads(self.line())

    def closed(self):
        """True when the studio closes the connection without another line."""
        try:
            raw = self.line()
        except (EOFError, ConnectionResetError):
            return True
        raise Failure("expected the connection to close, got %r" % raw)

    def hello(self, version=3, host="blender", features=("frame_requests",)):
        self.send({"protocol": PROTOCOL, "version": version, "op": "hello", "host": host, "features": list(features)})
        answer = self.answer()
        if answer.get("status") == "rejected":
            return answer
        self.session, self.scene_key, self.version = answer["session"], answer["scene_key"], answer["version"]
        return answer

    def request(self, op, seq=None, **members):
        if seq is None:
            self.seq += 1
            seq = self.seq
        self.send_raw(self.line_of(op, seq, **members))
        return seq

    def line_of(self, op, seq, **members):
        """The text of request `seq` as it goes on the wire."""
        body = {"protocol": PROTOCOL, "version": self.version, "op": op, "seq": seq, "session": self.session,
                "scene_key": self.scene_key}
        body.update(members)
        return json.dumps(body, separators=(",", ":")).encode() + b"\n"

    def expect(self, seq, status, **members):
        answer = self.answer()
        check(answer.get("seq") == seq and answer.get("status") == status,
              "expected %s for seq %d, got %r" % (status, seq, answer))
        check(answer.get("version") == self.version, "answer version %r" % answer)
        for key, value in members.items():
            check(answer.get(key) == value, "%s of %r should be %r" % (key, answer, value))
        return answer

    def rejected(self, seq, error, version=None):
        answer = self.answer()
        check(answer == {"version": self.version if version is None else version, "seq": seq, "status": "rejected",
                         "error": error}, "expected the rejection %r, got %r" % (error, answer))


def transform(instance, x=0.0):
    m = list(IDENTITY)
    m[3] = x
    return {"instance": instance, "worldFromObject": m}


def scenario_protocol(port):
    h = Host(port)
    # Before the handshake a request is refused with version 2.
    h.request("frame", seq=5, transforms=[transform(0)])
    h.rejected(5, "Handshake required before frame updates", version=2)

    hello = h.hello()
    check(hello["protocol"] == PROTOCOL and hello["op"] == "hello" and hello["version"] == 3, "hello %r" % hello)
    check(GUID.match(hello["session"]), "session id %r" % hello["session"])
    check(hello["max_batch"] == 4096 and hello["max_in_flight"] == 64 and hello["renderer_ids_only"] is True,
          "limits %r" % hello)
    check(hello["matrix_layout"] == "row-major 3x4, metres", "layout %r" % hello)
    check(hello["ops"] == ["transforms", "frame", "update", "switch", "animation", "outbox", "pending", "render"],
          "ops %r" % hello["ops"])
    check(hello["features"][0] == "material_opacity" and hello["features"][-1] == "sun_color_mode" and
          "ingest1" not in hello["features"], "features %r" % hello["features"])
    check("empty" not in hello, "a scene is shown")

    # Every operation and its answer.
    s = h.request("transforms", transforms=[transform(1, 2.5)])
    h.expect(s, "rendered")
    s = h.request("frame", transforms=[transform(2)], camera=CAMERA)
    h.expect(s, "rendered")
    s = h.request("update", lights=[{"id": 3, "enabled": False}])
    h.expect(s, "rendered")
    s = h.request("update", add=[{"bundle": "/tmp/halcyte-live-host/bundle"}])
    h.expect(s, "rendered", added=[100, 1], layers={"Brick": 7})
    s = h.request("animation", time={"frame": 12})
    h.expect(s, "rendered")
    s = h.request("render", render={"width": 640, "height": 480, "samples": 64, "file": "/tmp/out.png"})
    h.expect(s, "render")
    s = h.request("activity", adding=2, failed=[{"name": "Chair", "reason": "no mesh"}])
    h.expect(s, "activity")
    s = h.request("pending", status="/tmp/status.json")
    h.rejected(s, "Live Link progress is shown only by an empty Halcyte window")
    s = h.request("ingest", stream="abc", format=1)
    h.rejected(s, "Unsupported Live Link operation for this protocol version")

    # Refusals keep the connection; the refused seq may be sent again.
    s = h.request("frame", transforms=[transform(4), transform(4)])
    h.rejected(s, "Duplicate instance in batch")
    h.request("frame", seq=s, transforms=[transform(4)])
    h.expect(s, "rendered")
    h.request("frame", seq=s, transforms=[transform(4)])
    h.rejected(s, "Sequence must increase")
    s = h.request("frame", transforms=[transform(5)], materials=[])
    h.rejected(s, "Scene deltas require an update request")
    s = h.request("frame", transforms=[{"instance": 1.5, "worldFromObject": IDENTITY}])
    h.rejected(s, "Invalid instance ID")
    s = h.request("frame", transforms=[{"worldFromObject": IDENTITY, "instance": 6}])  # keys in another order
    h.expect(s, "rendered")
    s = h.request("frame", transforms=[{"instance": 7, "worldFromObject": [0] * 12}])
    h.rejected(s, "Singular or undersized instance transform")
    # The studio refuses what it cannot apply: here the driver refuses instance 999.
    s = h.request("frame", transforms=[transform(999)])
    h.rejected(s, "Instance 999 cannot move here")
    long_error_seq = h.request("frame", transforms=[transform(998)])
    answer = h.answer()
    check(answer["seq"] == long_error_seq and len(answer["error"].encode()) <= 1024 + 2 and
          answer["error"].endswith("\ufffd"), "cut error %r" % answer)

    # The studio's frame request arrived among the answers, byte for byte.
    check(h.frame_requests == [(3, "12.500000", 3, True)], "frame requests %r" % h.frame_requests)

    # A switch is answered "switching" and the studio closes the connection after it.
    s = h.request("switch", project="/tmp/next.pstudio")
    h.expect(s, "switching")
    check(h.closed(), "the connection stays open after a switch")

    # Reconnecting gives a new session id; an unsupported version is refused and closed.
    again = Host(port)
    hello2 = again.hello(version=2)
    check(hello2["session"] != hello["session"] and "ops" not in hello2 and "features" not in hello2,
          "second hello %r" % hello2)
    s = again.request("update", lights=[{"id": 1, "enabled": True}])
    again.rejected(s, "Unsupported Live Link operation for this protocol version")
    again.sock.close()  # one host at a time: the next one waits until this one leaves
    third = Host(port)
    refusal = third.hello(version=4)
    check(refusal == {"protocol": PROTOCOL, "op": "hello", "version": 3, "status": "rejected",
                      "error": "Unsupported Live Link protocol version; this viewer speaks versions 2 and 3",
                      "supported_versions": [2, 3]}, "refusal %r" % refusal)
    check(third.closed(), "a refused hello keeps the connection")


def scenario_merges(port):
    h = Host(port)
    h.hello()
    lines = []
    for i in range(5):
        h.seq += 1
        lines.append(json.dumps({"protocol": PROTOCOL, "version": 3, "op": "frame", "seq": h.seq, "session": h.session,
                                 "scene_key": h.scene_key, "transforms": [transform(1, float(i))]}).encode())
    h.send_raw(b"\n".join(lines) + b"\n")
    for seq in range(1, 6):
        h.expect(seq, "rendered")
    # A request split over several segments is handled once its line feed arrives.
    h.seq += 1
    text = json.dumps({"protocol": PROTOCOL, "version": 3, "op": "frame", "seq": h.seq, "session": h.session,
                       "scene_key": h.scene_key, "transforms": [transform(2)]}).encode() + b"\n"
    for k in range(0, len(text), 7):
        h.send_raw(text[k:k + 7])
    h.expect(h.seq, "rendered")


def scenario_outbox(port):
    h = Host(port)
    h.hello()
    s = h.request("outbox")
    first = h.expect(s, "outbox")["items"]
    check([item["id"] for item in first] == [1], "first poll %r" % [i.get("id") for i in first])
    s = h.request("outbox", results=[{"id": 1, "ok": True}])
    second = h.expect(s, "outbox")["items"]
    check([item["id"] for item in second] == [2, 3], "second poll %r" % [i.get("id") for i in second])
    s = h.request("outbox")
    check(h.expect(s, "outbox")["items"] == [], "third poll")


def scenario_legacy(port):
    h = Host(port)
    h.send_raw(b'{"name":"PentraxBenchmarkTree","delta_m":[0.5,0,0],"seq":7}\n')
    check(h.line() == b'{"seq":7}', "legacy answer")
    h.hello()
    s = h.request("frame", transforms=[transform(1)])
    h.rejected(s, "Reset legacy offset before using absolute transforms")
    h.send_raw(b'{"name":"PentraxBenchmarkTree","delta_m":[0,0,0],"seq":8}\n')
    check(h.closed(), "a legacy message after hello keeps the connection")


def scenario_load(port, total=20000, window=64):
    h = Host(port)
    h.hello()
    template = {"protocol": PROTOCOL, "version": 3, "op": "frame", "session": h.session, "scene_key": h.scene_key}
    sent = answered = 0
    while answered < total:
        batch = []
        while sent < total and sent - answered < window:
            sent += 1
            body = dict(template, seq=sent, transforms=[transform(sent % 97, float(sent))])
            batch.append(json.dumps(body, separators=(",", ":")).encode())
        if batch:
            h.send_raw(b"\n".join(batch) + b"\n")
        answer = h.answer()
        answered += 1
        check(answer == {"version": 3, "seq": answered, "status": "rendered"},
              "answer %d out of order or lost: %r" % (answered, answer))


def linked_host(port, seconds=60, host="blender"):
    """A host once the studio knows its scene's key: until then the hello is refused."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            h = Host(port)
            h.hello(host=host)
            return h
        except (EOFError, ConnectionError, KeyError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def scenario_studio(port, bundle, project):
    h = linked_host(port)
    # A move is answered once its frame was drawn.
    s = h.request("frame", transforms=[transform(0)], camera=CAMERA)
    h.expect(s, "rendered")
    # Three frames in one segment merge into one request and get three answers in order.
    lines = []
    for _ in range(3):
        h.seq += 1
        lines.append(json.dumps({"protocol": PROTOCOL, "version": 3, "op": "frame", "seq": h.seq, "session": h.session,
                                 "scene_key": h.scene_key, "transforms": [transform(0, 0.1 * h.seq)]}).encode())
    h.send_raw(b"\n".join(lines) + b"\n")
    for seq in range(h.seq - 2, h.seq + 1):
        h.expect(seq, "rendered")
    # What the renderer refuses goes back with its text; a move alone as well as an edit.
    s = h.request("frame", transforms=[transform(1000000)])
    check(h.answer()["status"] == "rejected", "an unknown instance was moved")
    s = h.request("update", lights=[{"id": 100000, "enabled": False}])
    refusal = h.answer()
    check(refusal["seq"] == s and refusal["status"] == "rejected" and refusal["error"], "light refusal %r" % refusal)
    # An addition reports where its objects went and the layers it made.
    s = h.request("update", add=[{"bundle": bundle}])
    added = h.expect(s, "rendered")
    check(len(added["added"]) == 2 and added["added"][1] == 1 and added["layers"] == {"Brick": added["layers"]["Brick"]},
          "addition %r" % added)
    # A host frame state is applied and answered after its frame.
    s = h.request("animation", frameState={"frame": 12, "id": 5, "transforms": [transform(0)]})
    h.expect(s, "rendered")
    # A switch that cannot be read keeps the scene and the connection.
    s = h.request("switch", project="/nonexistent/halcyte/missing.pstudio")
    answer = h.answer()
    check(answer["seq"] == s and answer["status"] == "rejected" and
          answer["error"].startswith("Scene switch failed: "), "failed switch %r" % answer)
    s = h.request("frame", transforms=[transform(0)])
    h.expect(s, "rendered")
    # A good switch: answered, the connection closes, and the next scene links again.
    s = h.request("switch", project=project)
    h.expect(s, "switching")
    check(h.closed(), "the connection stays open after a switch")
    # The new scene has not been moved yet: the legacy tree message gets exactly its short answer.
    legacy = Host(port)
    legacy.send_raw(b'{"name":"PentraxBenchmarkTree","delta_m":[0,0,0],"seq":41}\n')
    check(legacy.line() == b'{"seq":41}', "legacy answer")
    legacy.sock.close()
    again = linked_host(port)
    s = again.request("frame", transforms=[transform(0)])
    again.expect(s, "rendered")
    # The host's environment values, cameras and clippers join the studio's own.
    s = again.request("update", environment={"sunIntensity": 2.5, "exposure": 3}, cameras=[HOST_CAMERA],
                      clippers=[{"name": "Cut", "origin": [0, 0, 1], "normal": [0, 0, -1]}])
    again.expect(s, "rendered")


def scenario_environment(port, count="3", hold=""):
    """Sun and sky deltas, each answered after its frame: the studio applies or keeps them aside.

    With "hold" the host stays linked: it says "KEPT <count>", and on each line of its input
    sends the next of its object visibility changes (two updates, three entries) and says
    "SENT <n>"; it ends when its input ends."""
    h = linked_host(port)
    for i in range(int(count)):
        s = h.request("update", environment={"sunAzimuth": 100 + i, "exposure": 1})
        h.expect(s, "rendered")
    if hold != "hold":
        return
    print("KEPT %s" % count, flush=True)
    changes = [[{"instance": 1, "visible": False}], [{"instance": 0, "visible": False}, {"instance": 1, "visible": False}]]
    for n, visibility in enumerate(changes, 1):
        if not sys.stdin.readline():
            return
        s = h.request("update", visibility=visibility)
        h.expect(s, "rendered")
        print("SENT %d" % n, flush=True)
    sys.stdin.read()


def scenario_journal(port):
    h = linked_host(port)
    # A move and a hidden object: the studio's journal keeps both for a recovery.
    s = h.request("update", transforms=[transform(0, 0.25)], visibility=[{"instance": 1, "visible": False}])
    h.expect(s, "rendered")


def scenario_idle(port, stop_file, host="blender"):
    import os
    h = linked_host(port, host=host)
    while not os.path.exists(stop_file):
        time.sleep(0.1)
    h.sock.close()


def scenario_hide(port, *instances):
    """Hides the instances in one update."""
    h = linked_host(port)
    s = h.request("update", visibility=[{"instance": int(i), "visible": False} for i in instances])
    h.expect(s, "rendered")


def scenario_direct(port, producer, folder, project, *producer_args):
    """An empty studio shows a streamed scene, then switches to the prepared project; with
    --host-cameras first the host's cameras reach the streamed session before the switch."""
    host_cameras = producer_args[:1] == ("--host-cameras",)
    if host_cameras:
        producer_args = producer_args[1:]
    h = linked_host(port)
    if producer_args[:1] == ("--pending",):
        s = h.request("pending", status=producer_args[1])
        h.expect(s, "pending")
        producer_args = producer_args[2:]
    s = h.request("ingest", stream="room", format=1)
    opened = h.expect(s, "open", max_record=4194304)
    run = subprocess.run([sys.executable, producer, "stream", opened["pipe"], "room", folder] + list(producer_args),
                         capture_output=True, text=True, timeout=900)
    check(run.returncode == 0, "producer: %s" % run.stderr)
    kinds = [json.loads(line)["kind"] for line in run.stdout.splitlines()]
    check(kinds.count("FIRST_FRAME") == 1 and "FAILED" not in kinds, "producer replies %r" % kinds)
    # The empty studio closed the connection that opened the stream; the host links again.
    again = linked_host(port)
    if host_cameras:
        s = again.request("update", cameras=HOST_CAMERAS)
        again.expect(s, "rendered")
    s = again.request("switch", project=project)
    again.expect(s, "switching")
    check(again.closed(), "the connection stays open after a switch")


def scenario_pending(port, status):
    """An empty studio takes the host's status file and shows its progress."""
    h = linked_host(port)
    check(h.scene_key == "empty", "the studio is not empty: %r" % h.scene_key)
    s = h.request("pending", status="export/status.json")
    h.rejected(s, "Pending needs an absolute status file path")
    s = h.request("pending", status=status)
    h.expect(s, "pending")


def compose(a, b):
    """a x b for 3 x 4 row-major affine transforms (b applied first)."""
    out = []
    for row in range(3):
        for col in range(4):
            v = a[row * 4 + 3] if col == 3 else 0.0
            for k in range(3):
                v += a[row * 4 + k] * b[k * 4 + col]
            out.append(v)
    return out


def scenario_writeback(port):
    h = Host(port)
    h.hello()
    world = {0: list(IDENTITY), 1: list(IDENTITY)}
    ids, moves, results = [], [], []
    while len(ids) < 3:
        s = h.request("outbox", results=results)
        items = h.expect(s, "outbox")["items"]
        results = []
        for item in items:
            check(item["kind"] == "transform" and item["target"] == "object" and item["key"] == "chair" and
                  item["name"] == "chair name" and item["instance"] == 0 and item["instances"] == 2, "request %r" % item)
            check(item["id"] >= 2000000000000 and all(item["id"] > seen for seen in ids), "id %r after %r" % (item["id"], ids))
            delta = item["delta"]
            check(len(delta) == 12 and all(isinstance(v, (int, float)) for v in delta), "delta %r" % delta)
            ids.append(item["id"])
            moves.append(round(delta[3], 6))
            if len(ids) == 3:
                results.append({"id": item["id"], "status": "refused", "message": "Locked in the host"})
                continue
            for instance in world:
                world[instance] = compose(delta, world[instance])
            echoed = [0, 1] if len(ids) == 1 else [0]
            s = h.request("transforms", transforms=[{"instance": i, "worldFromObject": world[i]} for i in echoed])
            h.expect(s, "rendered")
            results.append({"id": item["id"], "status": "applied"})
    s = h.request("outbox", results=results)
    h.expect(s, "outbox")
    check(moves == [0.3, 0.5, 1.0], "the moves the host was asked for: %r" % moves)


HOST_ANSWERS = {
    "kept": {"status": "kept", "message": "The material is a multi-material"},
    "failed": {"status": "failed", "message": "The material is locked"},
    "none": {"message": "No status here"},
}


def linked_3dsmax(port):
    """A host linked as 3ds Max once the studio takes its hello."""
    deadline = time.monotonic() + 60
    while True:
        try:
            h = Host(port)
            if h.hello(host="3dsmax").get("status") != "rejected":
                return h
        except (EOFError, ConnectionError, KeyError):
            pass
        check(time.monotonic() < deadline, "the studio never took the hello")
        time.sleep(0.2)


def scenario_materials(port, stop_file, bundle="", answers="applied"):
    """The host side of material write-back: answers, then echoes, every materialEdit. With a
    bundle it first adds its objects (a new material layer). `answers` names the answer to
    each materialEdit in turn ("applied", "kept", "failed", "none": no status, "keptcolor":
    applied with the emission colour kept); only applied edits are echoed."""
    import os
    h = linked_3dsmax(port)
    if bundle:
        s = h.request("update", add=[{"bundle": bundle}])
        added = h.expect(s, "rendered")
        check(len(added["layers"]) == 1, "addition %r" % added)
    results, edits = [], 0
    while not os.path.exists(stop_file):
        s = h.request("outbox", results=results)
        items = h.expect(s, "outbox")["items"]
        results = []
        for item in items:
            check(item["id"] >= 1000000000000, "request id %r" % item)
            if item["kind"] == "materialQuery":
                results.append({"id": item["id"], "status": "ok", "host": {
                    "class": "PhysicalMaterial", "name": item["material"], "application": "3ds Max", "objects": 2,
                    "values": {"roughness": 0.5}}})
                continue
            if item["kind"] == "transform":
                # The gizmo's write-back: applied and echoed for the object's first instance,
                # taken to stand at the origin (the tests move the cube that does).
                check(item["id"] >= 2000000000000 and item["target"] == "object", "transform %r" % item)
                print("TRANSFORM %s" % json.dumps(item["delta"]), flush=True)
                s = h.request("transforms", transforms=[{"instance": item["instance"],
                                                         "worldFromObject": compose(item["delta"], IDENTITY)}])
                h.expect(s, "rendered")
                results.append({"id": item["id"], "status": "applied"})
                continue
            if item["kind"] == "materialAssign":
                # Applied, then echoed for a scene material: the objects' first instances now
                # carry the target layer.
                print("ASSIGN %s" % json.dumps(item, sort_keys=True), flush=True)
                s = h.request("outbox", results=[{"id": item["id"], "status": "applied", "message": "Assigned on 1 object"}])
                h.expect(s, "outbox")
                if "layer" in item["to"]:
                    assign = [{"instance": o["first"], "from": item["from"]["layer"], "layer": item["to"]["layer"]}
                              for o in item.get("objects", [])]
                    if assign:
                        s = h.request("update", assign=assign)
                        h.expect(s, "rendered")
                continue
            if item["kind"] == "materialConvert":
                print("CONVERT %s" % json.dumps(item, sort_keys=True), flush=True)
                results.append({"id": item["id"], "status": "applied", "message": "%s is a Halcyte Material now" % item["name"]})
                continue
            check(item["kind"] == "materialEdit", "item %r" % item)
            edits += 1
            values = item["values"]
            print("EDIT %d %s" % (edits, json.dumps(values, sort_keys=True)), flush=True)
            answer = answers.split(",")[min(edits, len(answers.split(","))) - 1]
            if answer == "keptcolor":
                # Applied, but the emission colour comes from a texture of the host's: it
                # keeps its own colour and echoes the intensity part of the emission.
                s = h.request("outbox", results=[{"id": item["id"], "status": "applied", "message": "Set on 1 material",
                                                  "keptValues": ["emissionColor"]}])
                h.expect(s, "outbox")
                s = h.request("update", materials=[{"layer": item["layer"], "emission": values["emission"]}])
                h.expect(s, "rendered")
                continue
            if answer != "applied":
                results.append(dict(HOST_ANSWERS[answer], id=item["id"]))
                continue
            s = h.request("outbox", results=[{"id": item["id"], "status": "applied", "message": "Set on 1 material"}])
            h.expect(s, "outbox")
            echo = {"layer": item["layer"]}
            if "roughness" in values:
                echo["roughness"] = values["roughness"]
            s = h.request("update", materials=[echo])
            h.expect(s, "rendered")
        time.sleep(0.1)
    check(edits == len([a for a in answers.split(",") if a]), "the studio sent %d materialEdit requests" % edits)


def scenario_hostwins(port, stop_file, go_file):
    """Polls its outbox until the go file exists, then changes the roughness of materials 1
    and 2 in one update, and polls on until the stop file exists."""
    import os
    h = linked_3dsmax(port)
    sent = False
    while not os.path.exists(stop_file):
        if not sent and os.path.exists(go_file):
            s = h.request("update", materials=[{"layer": 1, "roughness": 0.3}, {"layer": 2, "roughness": 0.35}])
            h.expect(s, "rendered")
            sent = True
        s = h.request("outbox", results=[])
        h.expect(s, "outbox")
        time.sleep(0.1)
    check(sent, "the go file never came")


def moved(x):
    m = list(IDENTITY)
    m[3] = x
    return m


def host_walk(part):
    """Part 0 or 1 of a two-part host animation of frames 0..48 at 24 fps."""
    body = {"format": "K4HostAnimation", "version": 1, "fps": 24, "start": 0, "end": 48, "id": "walk",
            "parts": 2, "part": part}
    if part == 0:
        body["instances"] = [{"instance": 0, "samples": [moved(3.0 * f / 48) for f in range(49)]},
                             {"instance": 1, "samples": [moved(-1.0 * f / 48) for f in range(49)]}]
        body["cameras"] = [{"source": "blender:cam", "name": "Cam", "samples": [
            {"eye": [3, 1.5, 4.6], "forward": [0, -0.2, -1], "up": [0, 1, 0], "fieldOfView": 70}]}]
    else:
        body["lights"] = [{"id": 0, "samples": [{"intensityScale": 1}, {"intensityScale": 1}]}]
    return body


def pump(h, seconds):
    """Reads what arrives within a while: frame requests are kept aside, answers dropped."""
    h.sock.settimeout(seconds)
    try:
        chunk = h.sock.recv(65536)
        if not chunk:
            raise EOFError("the studio closed the connection")
        h.buffer += chunk
    except socket.timeout:
        pass
    finally:
        h.sock.settimeout(30)
    while b"\n" in h.buffer:
        raw, h.buffer = h.buffer.split(b"\n", 1)
        match = FRAME_REQUEST.match(raw)
        if match:
            h.frame_requests.append((int(match[1]), match[2].decode(), int(match[3]), match[4] == b"true"))


def scenario_animation(port):
    h = linked_host(port)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "walk":
            for part in (0, 1):
                s = h.request("animation", animation=host_walk(part))
                h.expect(s, "rendered")
        elif words[0] == "exposure":
            s = h.request("update", environment={"exposure": float(words[1])})
            h.expect(s, "rendered")
        elif words[0] == "ondemand":
            wanted = int(words[1])
            h.frame_requests.clear()
            s = h.request("animation", animation={"format": "K4HostAnimation", "version": 1, "fps": 24, "start": 0,
                                                  "end": 48, "onDemand": True})
            h.expect(s, "rendered")
            answered, deadline = 0, time.monotonic() + 90
            while answered < wanted:
                check(time.monotonic() < deadline, "only %d frame requests came" % answered)
                for _version, frame, rid, full in h.frame_requests[answered:]:
                    check(not full, "a playback request asks for a full frame")
                    h.request("animation", frameState={"frame": float(frame), "id": rid,
                                                        "transforms": [transform(1, 0.01 * answered)]})
                    answered += 1
                pump(h, 0.2)
        elif words[0] == "collect":
            # A render's collection: the first <n> full frame requests answered in turn (playback
            # requests stay unanswered); with a second number the host goes away after that many.
            wanted = int(words[1])
            leave = int(words[2]) if len(words) > 2 else None
            asked, seen, deadline = [], 0, time.monotonic() + 120
            while len(asked) < wanted and (leave is None or len(asked) < leave):
                check(time.monotonic() < deadline, "only %d full frame requests came" % len(asked))
                for _version, frame, rid, full in h.frame_requests[seen:]:
                    seen += 1
                    if not full or len(asked) == wanted or len(asked) == leave:
                        continue
                    h.request("animation", frameState={"frame": float(frame), "id": rid,
                                                        "transforms": [transform(1, 0.01 * float(frame))]})
                    asked.append(frame)
                if len(asked) < wanted and (leave is None or len(asked) < leave):
                    pump(h, 0.2)
            if leave is not None:
                h.sock.close()
            print("DONE collect " + " ".join(asked), flush=True)
            if leave is not None:
                return
            continue
        print("DONE " + words[0], flush=True)


def scenario_hostframes(port, count="300", kib="64"):
    """Answers the studio's first <count> frame requests with frame states of about <kib> KiB
    (a deforming mesh's positions, computed per frame); prints the time spent producing them:
    host_ms, each frame state and the text of its message, and state_ms, the frame states alone."""
    import base64
    import math
    import struct
    h = Host(port)
    h.hello()
    wanted, floats = int(count), int(kib) * 1024 * 3 // 4 // 4
    answered, produce, states, deadline = 0, 0.0, 0.0, time.monotonic() + 300
    while answered < wanted:
        check(time.monotonic() < deadline, "only %d frame requests came" % answered)
        for _version, frame, rid, _full in h.frame_requests[answered:]:
            start = time.perf_counter()
            f = float(frame)
            positions = struct.pack("<%df" % floats, *(math.sin(f * 0.1 + i * 0.001) for i in range(floats)))
            state = {"frame": f, "id": rid, "positions": base64.b64encode(positions).decode()}
            built = time.perf_counter()
            h.seq += 1
            line = h.line_of("animation", h.seq, frameState=state)
            states += built - start
            produce += time.perf_counter() - start
            h.send_raw(line)
            answered += 1
        pump(h, 0.05)
    print("HOST FRAMES produced=%d host_ms=%.1f state_ms=%.1f" % (answered, produce * 1000, states * 1000), flush=True)


def scenario_switches(port, *projects):
    for project in projects:
        h = linked_host(port)
        s = h.request("switch", project=project)
        h.expect(s, "switching")
        check(h.closed(), "the connection stays open after a switch")


VIEWPORT = {"azimuth": 0.5, "elevation": 0.2, "distance": 10, "fieldOfView": 45, "focus": [0, 0, 1],
            "view": {"eye": [1, 2, 3], "forward": [0, 0.8, 0.6], "up": [0, -0.6, 0.8], "fieldOfView": 50,
                     "clipNear": 0.25, "clipFar": 900, "source": "max:viewport"}}
HOST_CAMERAS = [
    {"name": "Host A", "source": "max:cam-a", "fieldOfView": 50,
     "view": {"azimuth": 0.5, "elevation": 0.2, "distance": 10, "focus": [0, 0, 1]}},
    {"name": "Host B", "source": "max:cam-b", "fieldOfView": 62,
     "view": {"azimuth": 1.5, "elevation": 0.1, "distance": 12, "focus": [0, 0, 1]}},
]


def scenario_cameras(port, host="3dsmax"):
    h = linked_host(port, host=host)
    for line in sys.stdin:
        words = line.split(" ", 1)
        command = words[0].strip()
        answer = None
        if command == "view":
            s = h.request("frame", transforms=[], camera=VIEWPORT)
            h.expect(s, "rendered")
        elif command == "cameras":
            s = h.request("update", cameras=HOST_CAMERAS)
            h.expect(s, "rendered")
        elif command == "camera-list":
            s = h.request("update", cameras=json.loads(words[1]))
            h.expect(s, "rendered")
        elif command == "sun":
            s = h.request("update", environment={"sunElevation": 33})
            h.expect(s, "rendered")
        elif command == "switch":
            s = h.request("switch", project=words[1].strip())
            h.expect(s, "switching")
            check(h.closed(), "the connection stays open after a switch")
        elif command == "render":
            render = json.loads(words[1])
            if render.get("camera") == "viewport":
                render["camera"] = VIEWPORT
            s = h.request("render", render=render)
            answer = h.expect(s, "render")
        elif command in ("poll", "result"):
            results = json.loads(words[1]) if command == "result" else []
            s = h.request("outbox", results=results)
            answer = h.expect(s, "outbox")["items"]
        else:
            raise Failure("unknown command %r" % command)
        print("DONE %s %s" % (command, json.dumps(answer)), flush=True)


ITEM_MEMBERS = {
    "light": ({"id", "kind", "light"}, {"source", "enabled", "multiplier", "tint"}),
    "createLight": ({"id", "kind", "name", "type", "position", "direction", "power", "color", "temperature", "size",
                     "sizeV", "cone", "blend", "enabled", "shadows"}, set()),
    "material": ({"id", "kind", "layer"}, {"material", "tint", "roughness", "normalStrength"}),
}


def check_item(item):
    check(isinstance(item, dict) and item.get("kind") in ITEM_MEMBERS, "an outbox item of no kind: %r" % item)
    needed, optional = ITEM_MEMBERS[item["kind"]]
    keys = set(item)
    check(needed <= keys and keys <= needed | optional, "outbox item members %r" % sorted(keys))
    check(isinstance(item["id"], int) and 0 < item["id"] < 10 ** 12, "outbox item id %r" % item["id"])
    for key in ("position", "direction", "color", "tint"):
        if key in item:
            check(len(item[key]) == 3 and all(isinstance(v, (int, float)) for v in item[key]), "%s %r" % (key, item))


def scenario_merge(port):
    h = linked_host(port, host="3dsmax")
    for line in sys.stdin:
        words = line.split(" ", 1)
        command = words[0].strip()
        answer = None
        if command in ("poll", "result"):
            results = json.loads(words[1]) if command == "result" else []
            s = h.request("outbox", results=results)
            answer = h.expect(s, "outbox")["items"]
            for item in answer:
                check_item(item)
        elif command in ("lights", "visibility"):
            s = h.request("update", **{command: json.loads(words[1])})
            h.expect(s, "rendered")
        else:
            raise Failure("unknown command %r" % command)
        print("DONE %s %s" % (command, json.dumps(answer)), flush=True)


def scenario_material(port, layer, r, g, b):
    h = linked_host(port)
    s = h.request("update", materials=[{"layer": int(layer), "color": [float(r), float(g), float(b)]}])
    h.expect(s, "rendered")


def main():
    port, scenario = int(sys.argv[1]), sys.argv[2]
    try:
        globals()["scenario_" + scenario](port, *sys.argv[3:])
    except (Failure, EOFError, OSError, ValueError, KeyError) as error:
        line = [f.lineno for f in traceback.extract_tb(error.__traceback__) if f.name.startswith("scenario_")][-1]
        print("FAILED %s (line %d): %s: %s" % (scenario, line, type(error).__name__, error))
        return 1
    print("OK " + scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
