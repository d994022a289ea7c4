#!/usr/bin/env python3
"""Builds every fuzz target with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
and runs each for a while (scripts/fuzz.sh is the way in).

The code under test is compiled with clang, instrumented for coverage and both sanitizers, with the
include folders and definitions the ordinary build gives each file; whatever else a target calls
comes from the ordinary build's libraries (the link line of the ordinary executable named in the
table), which the script builds first. A unity batch of those libraries that compiles one of a
target's own files with its neighbours is left out of that target's copy of the library, and the
batch's other files are compiled one by one in its place, so that no function comes twice. Each
target starts from its seeds (written by the ordinary executable), the inputs kept in
tests/fuzz/corpus/<target> and a corpus of its own from earlier runs, and runs in a working and
temporary folder of its own. An input that makes a target fail is copied into
tests/fuzz/corpus/<target>, where the ordinary test build replays it, and the script ends with
status 1.
  scripts/fuzz.sh [seconds per target, default 60] [build folder, default build]
Environment: FUZZ_JOBS (parallel compiles and runs, default 4), FUZZ_ONLY (a comma-separated
list of target names).
"""

import concurrent.futures
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

CODECS = ["image/float_image.cpp", "image/half_float.cpp", "image/deflate.cpp", "image/inflate.cpp",
          "image/exr_reader.cpp", "image/exr_writer.cpp", "image/radiance_hdr.cpp", "image/pfm.cpp",
          "image/tga.cpp", "image/texture_source.cpp", "platform/imaging/imaging_decode.cpp",
          "platform/imaging/imaging_bmp.cpp"]
SCENE = ["scene/*.cpp", "tests/fuzz/scene/fuzz_targets.cpp", "tests/support/scene_writer.cpp",
         "tests/support/bc_cache_writer.cpp"]
# The readers each live target is about; the rest of live/ comes from the ordinary build.
LIVE = {
    "live_link": ["live/link/*.cpp"],
    "ingest_records": ["live/ingest/*.cpp"],
    "deform_payload": ["live/host_frame_state.cpp"],
    "live_snapshot": ["live/snapshot_*.cpp"],
}


def codec(name):
    return {"name": name, "entry": f"tests/fuzz/fuzz_{name}.cpp", "sources": CODECS, "libs": f"fuzz_{name}",
            "seeds": ("write", f"fuzz_{name}")}


# name, entry file, instrumented sources, the ordinary executable whose libraries it links, and
# where its seeds come from: the ordinary executable's -write-seeds, or a folder of files.
TARGETS = [codec(n) for n in ("inflate", "exr", "hdr", "pfm", "tga", "tga_texture", "bmp")] + [
    {"name": "control_request", "entry": "tests/fuzz/cli/fuzz_control_request.cpp",
     "sources": ["cli/control_request.cpp", "cli/cli_json.cpp"], "libs": "fuzz_control_request",
     "seeds": ("write", "fuzz_control_request")},
    {"name": "http_request", "entry": "tests/fuzz/cli/fuzz_http_request.cpp",
     "sources": ["cli/http_routes.cpp", "cli/http_api_state.cpp", "cli/flat_json.cpp", "cli/cli_json.cpp"],
     "libs": "fuzz_http_request", "seeds": ("write", "fuzz_http_request")},
] + [
    {"name": n, "entry": f"tests/fuzz/scene/libfuzzer_{n}.cpp", "sources": SCENE, "libs": "scene_fuzz_driver",
     "seeds": ("write", f"fuzz_{n}")} for n in ("packed_scene", "material_records", "bc_cache")
] + [
    {"name": "project_reader", "entry": "tests/storage/fuzz/project_reader_fuzz.cpp", "sources": ["storage/*.cpp"],
     "libs": "fuzz_project_reader", "seeds": ("folder", "tests/storage/fuzz/corpus"), "libfuzzer_define": True},
    {"name": "host_animation", "entry": "tests/animation/fuzz/host_animation_fuzz.cpp",
     "sources": ["animation/*.cpp"], "libs": "fuzz_host_animation",
     "seeds": ("folder", "tests/animation/fuzz/corpus/host"), "libfuzzer_define": True},
    {"name": "timeline", "entry": "tests/animation/fuzz/timeline_fuzz.cpp", "sources": ["animation/*.cpp"],
     "libs": "fuzz_timeline", "seeds": ("folder", "tests/animation/fuzz/corpus/timeline"),
     "libfuzzer_define": True},
] + [
    {"name": n, "entry": f"tests/fuzz/live/libfuzzer_{n}.cpp",
     "sources": LIVE[n] + ["tests/fuzz/live/live_fuzz_targets.cpp"], "libs": f"fuzz_{n}",
     "seeds": ("write", f"fuzz_{n}")} for n in ("live_link", "ingest_records", "deform_payload", "live_snapshot")
] + [
    {"name": "add_bundle", "entry": "tests/fuzz/add_bundle/libfuzzer_add_bundle.cpp",
     "sources": ["tests/fuzz/add_bundle/add_bundle_fuzz_target.cpp", "renderer/live/add_bundle.cpp",
                 "renderer/live/add_bundle_geometry.cpp", "scene/material_records.cpp"],
     "libs": "fuzz_add_bundle", "seeds": ("write", "fuzz_add_bundle")},
    {"name": "package_unpack", "entry": "tests/fuzz/package/libfuzzer_package_unpack.cpp",
     "sources": "tests/fuzz/package/sources.txt", "libs": "fuzz_package_unpack",
     "seeds": ("write", "fuzz_package_unpack")},
]

SANITIZE = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined", "-fno-omit-frame-pointer"]
FLAGS = ["-std=c++20", "-O1", "-g", "-ffp-contract=off", "-fsanitize=fuzzer-no-link"] + SANITIZE
# Run settings: the same sanitizer options as the test suite's fuzz runs.
ENVIRONMENT = {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:allocator_may_return_null=1",
               "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1"}


def say(text):
    print(text, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def sources_of(patterns):
    if isinstance(patterns, str):
        # A list file of the test build's own: one path a line, "#" lines aside.
        with open(os.path.join(ROOT, patterns)) as f:
            patterns = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    files = []
    for pattern in patterns:
        found = sorted(glob.glob(os.path.join(ROOT, pattern)))
        if not found:
            sys.exit(f"fuzz: nothing matches {pattern}")
        files += [os.path.relpath(f, ROOT) for f in found]
    return list(dict.fromkeys(files))


class Ninja:
    """The ordinary build's own record of how each file is compiled and each program linked."""

    def __init__(self, build):
        self.build = build
        with open(os.path.join(build, "build.ninja")) as f:
            text = f.read()
        self.compiles = {}  # source -> (defines, includes), from a library of the program
        self.links = {}     # executable -> link libraries
        self.archives = {}  # static library -> its objects (absolute paths)
        self.objects = {}   # object -> the source it compiles
        self.batches = {}   # unity batch source -> the files it compiles together
        self.compilers = {} # source -> the ordinary build's compile rule and its values (a
                            # file of a unity batch: its batch's)
        with open(os.path.join(build, "CMakeFiles", "rules.ninja")) as f:
            self.rules = dict(re.findall(r"^rule (\S+)\n(?:  .*\n)*?  command = (.*)$", f.read(), re.M))
        for block in text.split("\nbuild ")[1:]:
            head, _, rest = block.partition("\n")
            values = dict(re.findall(r"^  (\w+) = (.*)$", rest, re.M))
            compile_rule = re.match(r"(\S+\.o): CXX_COMPILER__(\S+) (\S+)", head)
            if compile_rule:
                target, source = compile_rule.group(2), compile_rule.group(3)
                source = os.path.relpath(os.path.join(build, source), ROOT) if not os.path.isabs(source) \
                    else os.path.relpath(source, ROOT)
                plain = "fuzz" not in target and "test" not in target
                if source not in self.compiles or plain:
                    self.compiles[source] = (values.get("DEFINES", ""), values.get("INCLUDES", ""))
                self.objects[self.path(compile_rule.group(1))] = source
                self.compilers.setdefault(source, ("CXX_COMPILER__" + target, values))
                continue
            archive_rule = re.match(r"(\S+\.a): CXX_STATIC_LIBRARY_LINKER__\S+ (.*)$", head)
            if archive_rule:
                inputs = re.split(r" \|\|? ", archive_rule.group(2))[0].split()
                self.archives[self.path(archive_rule.group(1))] = [self.path(o) for o in inputs]
                continue
            link_rule = re.match(r"bin/(\S+): CXX_EXECUTABLE_LINKER", head)
            if link_rule:
                self.links[link_rule.group(1)] = values.get("LINK_LIBRARIES", "")

        # A file of a unity batch compiles with its batch's flags.
        for source in [s for s in self.compiles if "/Unity/" in s]:
            with open(os.path.join(ROOT, source)) as f:
                members = [os.path.relpath(m, ROOT) for m in re.findall(r'^#include "(.+)"$', f.read(), re.M)]
            self.batches[source] = members
            for member in members:
                self.compiles.setdefault(member, self.compiles[source])
                self.compilers[member] = self.compilers[source]

    def path(self, name):
        return os.path.normpath(name if os.path.isabs(name) else os.path.join(self.build, name))

    def flags(self, source):
        defines, includes = self.compiles.get(source, ("", ""))
        return defines, includes

    def clashing_batches(self, library, sources):
        """The unity batch objects of a static library that compile one of the given files."""
        return [o for o in self.archives.get(self.path(library), [])
                if set(self.batches.get(self.objects.get(o, ""), ())) & sources]

    def libraries(self, executable):
        if executable not in self.links:
            sys.exit(f"fuzz: the build has no program {executable}")
        # The ordinary build's own sanitized copies of the code under test stay out: it is
        # compiled here.
        words = self.links[executable].split()
        kept = [w for w in words if not re.search(r"libhalcyte_fuzz_\w+\.a$", w)]
        return [w if w.startswith("-") or os.path.isabs(w) else os.path.join(self.build, w) for w in kept]


def compile_one(clang, ninja, source, objects, extra=()):
    defines, includes = ninja.flags(source)
    obj = os.path.join(objects, source.replace("/", "_") + (".lf" if extra else "") + ".o")
    command = [clang] + FLAGS + list(extra) + ["-I" + ROOT, "-I" + os.path.join(ROOT, "tests"),
                                               "-I" + os.path.join(ROOT, "tests", "fuzz")]
    command += [w.replace("\\\"", "\"") for w in re.findall(r'(?:[^\s"]|"[^"]*")+', defines)]
    command += includes.split()
    command += ["-c", os.path.join(ROOT, source), "-o", obj]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"fuzz: cannot compile {source}:\n{result.stderr[-4000:]}")
    return obj


def compile_ordinary(ninja, source, objects):
    """Compiles a file of a unity batch alone, with the command the ordinary build gives its batch."""
    rule, values = ninja.compilers[source]
    obj = os.path.join(objects, source.replace("/", "_") + ".ordinary.o")
    command = ninja.rules[rule].replace("-MD -MT $out -MF $DEP_FILE", "")
    for name in ("DEFINES", "INCLUDES", "FLAGS"):
        command = command.replace("$" + name, values.get(name, ""))
    command = command.replace("$out", shlex.quote(obj)).replace("$in", shlex.quote(os.path.join(ROOT, source)))
    result = subprocess.run(command, shell=True, cwd=ninja.build, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"fuzz: cannot compile {source} as the ordinary build does:\n{result.stderr[-4000:]}")
    return obj


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build"))
    jobs = int(os.environ.get("FUZZ_JOBS", "4"))
    only = [n for n in os.environ.get("FUZZ_ONLY", "").split(",") if n]
    targets = [t for t in TARGETS if not only or t["name"] in only]
    clang = shutil.which("clang++")
    if not clang:
        sys.exit("fuzz: clang++ is not installed (scripts/install.sh installs it)")
    out = os.path.join(build, "libfuzzer")
    objects = os.path.join(out, "objects")
    os.makedirs(objects, exist_ok=True)

    # The ordinary build: the libraries the targets link and the programs that write seeds.
    if not os.path.exists(os.path.join(build, "build.ninja")):
        run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja"], stdout=subprocess.DEVNULL)
    programs = sorted({t["libs"] for t in targets} | {t["seeds"][1] for t in targets if t["seeds"][0] == "write"})
    say(f"FUZZ BUILD ordinary programs={len(programs)}")
    run(["cmake", "--build", build, "-j", str(jobs), "--target"] + programs, stdout=subprocess.DEVNULL)
    ninja = Ninja(build)

    # The code under test, each file once, then each target's entry and link.
    shared = sorted({s for t in targets for s in sources_of(t["sources"])})
    say(f"FUZZ BUILD sources={len(shared)} clang={clang}")
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        built = dict(zip(shared, pool.map(lambda s: compile_one(clang, ninja, s, objects), shared)))

    # A library's unity batch that compiles one of a target's files with others goes: the
    # target links a copy of the library without it, and the batch's other files, compiled
    # here one by one as the ordinary build compiles them (they are not under test).
    unbatched = {}  # target -> (libraries, batch files compiled here)
    for t in targets:
        own = set(sources_of(t["sources"]))
        libraries, others = [], []
        for library in ninja.libraries(t["libs"]):
            clashing = [] if library.startswith("-") else ninja.clashing_batches(library, own)
            if not clashing:
                libraries.append(library)
                continue
            copy = os.path.join(out, "libraries", t["name"], os.path.basename(library))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copy(library, copy)
            run(["ar", "d", copy] + [os.path.basename(o) for o in clashing])
            libraries.append(copy)
            others += [m for o in clashing for m in ninja.batches[ninja.objects[o]] if m not in own]
        unbatched[t["name"]] = (libraries, list(dict.fromkeys(others)))
    plain = sorted({s for libraries, others in unbatched.values() for s in others})
    say(f"FUZZ BUILD batch_files={len(plain)}")
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        unbatched_objects = dict(zip(plain, pool.map(lambda s: compile_ordinary(ninja, s, objects), plain)))

    def link(t):
        entry = compile_one(clang, ninja, t["entry"], objects, ["-DHALCYTE_LIBFUZZER"] if t.get("libfuzzer_define") else [])
        program = os.path.join(out, "fuzz_" + t["name"])
        mine = [built[s] for s in sources_of(t["sources"])]
        libraries, others = unbatched[t["name"]]
        command = [clang, "-fuse-ld=lld", "-fsanitize=fuzzer"] + SANITIZE + [entry] + mine + \
            [unbatched_objects[s] for s in others] + libraries
        result = subprocess.run(command + ["-o", program], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"fuzz: cannot link {t['name']}:\n{result.stderr[-4000:]}")
        return program

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        programs = dict(zip([t["name"] for t in targets], pool.map(link, targets)))
    say(f"FUZZ BUILD targets={len(programs)}")

    def fuzz(t):
        name = t["name"]
        work = os.path.join(out, "run", name)
        corpus = os.path.join(out, "corpus", name)
        artifacts = os.path.join(out, "artifacts", name)
        kept = os.path.join(ROOT, "tests", "fuzz", "corpus", name)
        for folder in (work, corpus):
            os.makedirs(folder, exist_ok=True)
        shutil.rmtree(artifacts, ignore_errors=True)
        os.makedirs(artifacts)
        kind, where = t["seeds"]
        if kind == "write":
            run([os.path.join(build, "bin", where), "-write-seeds=" + corpus], stdout=subprocess.DEVNULL,
                cwd=work)
        else:
            for f in glob.glob(os.path.join(ROOT, where, "*")):
                shutil.copy(f, corpus)
        for f in glob.glob(os.path.join(kept, "*")):
            if os.path.isfile(f) and not f.endswith(".md"):
                shutil.copy(f, corpus)
        environment = dict(os.environ, TMPDIR=work, **ENVIRONMENT)
        with open(os.path.join(out, f"run-{name}.log"), "w") as log:
            code = subprocess.run([programs[name], f"-max_total_time={seconds}", "-rss_limit_mb=2048",
                                   "-malloc_limit_mb=1024", "-timeout=30", "-print_final_stats=1",
                                   "-artifact_prefix=" + artifacts + "/", corpus],
                                  cwd=work, env=environment, stdout=log, stderr=subprocess.STDOUT).returncode
        found = sorted(os.listdir(artifacts))
        if found:
            os.makedirs(kept, exist_ok=True)
            for f in found:
                shutil.copy(os.path.join(artifacts, f), os.path.join(kept, f))
        status = "clean" if code == 0 and not found else "found"
        say(f"FUZZ RUN target={name} seconds={seconds} status={status} exit={code} inputs={len(found)}")
        return status == "clean"

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        clean = list(pool.map(fuzz, targets))
    failed = [t["name"] for t, ok in zip(targets, clean) if not ok]
    say(f"FUZZ DONE targets={len(targets)} clean={len(targets) - len(failed)}" +
        (f" found={','.join(failed)} logs={out}" if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
